// Fuzz target: one received event, as a receiver judges and reads it. The input is the fields of
// the message body followed by the payload (the layout below). The envelope check must accept
// exactly the wire shape addressed to the receiving process; an accepted event's payload is then
// unarchived and read as its receiver does: the importers' RequestAssets (options, picture
// settings, each element's tool and missing assets, the operations made from them, the
// deliveries that go back), RequestCancel and RequestMaxOps, and the host's ImporterReady and
// DeliverAssets. Every element that came in can be delivered, and the delivery reads back. The
// tools' bookmarks are not resolved here: the bookmark target covers that.
//
// Input layout (integers little-endian): event class u32, event id u32, target type u32, target
// length u8 and that many target bytes, return id i16, transaction id i32, entries of the direct
// object u8, keyword u32, parameter type u32, then the payload to the end.
#include <cstring>
#include <span>

#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterFFStoryboardOperation.h"
#include "ImporterFF/classes/ImporterFFThumbnailOperation.h"
#include "Platform/Events/AppleEventManager.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Foundation/Array.h"
#include "Shared/classes/MediaElement.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTarget.h"

using namespace reelkeep;
using platform::AppleEventManager;
using platform::Dictionary;
using platform::fourCharCode;
using platform::Value;

namespace {

// The process id that every input is addressed to (the receiver's own, in the real program).
constexpr std::int32_t kReceiver = 4242;

AppleEventManager::Envelope envelopeOf(fuzz::FuzzInput& input) {
    AppleEventManager::Envelope envelope;
    envelope.eventClass = input.take<std::uint32_t>();
    envelope.eventID = input.take<std::uint32_t>();
    envelope.targetType = input.take<std::uint32_t>();
    envelope.target = input.takeBytes(input.take<std::uint8_t>());
    envelope.returnID = input.take<std::int16_t>();
    envelope.transactionID = input.take<std::int32_t>();
    envelope.entries = input.take<std::uint8_t>();
    envelope.keyword = input.take<std::uint32_t>();
    envelope.parameterType = input.take<std::uint32_t>();
    envelope.payload = input.rest();
    return envelope;
}

bool hasWireShape(const AppleEventManager::Envelope& envelope) {
    std::int32_t target = 0;
    if (envelope.target.size() == sizeof target)
        std::memcpy(&target, envelope.target.data(), sizeof target);
    return envelope.targetType == fourCharCode("kpid") && envelope.target.size() == sizeof target &&
           target == kReceiver && envelope.returnID == -1 && envelope.transactionID == 0 &&
           envelope.entries == 1 && envelope.keyword == fourCharCode("PARA") &&
           envelope.parameterType == fourCharCode("DICT");
}

// The DeliverAssets that an importer sends for element; it must be made, and the host must read
// the element back from it.
void deliver(const std::shared_ptr<MediaElement>& element, const Value& picture) {
    auto delivery = Dictionary::make(Dictionary::Mutability::Immutable);
    delivery->setValue(Value(platform::ffImporterIdentifier()), ImporterEvents::kImporterSignature);
    delivery->setValue(Value(element), ImporterEvents::kMediaElementObject);
    delivery->setValue(picture, ImporterEvents::kMediaElementThumbnailData);
    const platform::Bytes payload = ImporterEvents::archiveRequest(delivery);
    FUZZ_CHECK(!payload.empty());
    const auto received = ImporterEvents::unarchiveRequest(payload);
    FUZZ_CHECK(received);
    FUZZ_CHECK(received->valueForKey(ImporterEvents::kMediaElementObject).objectAs<MediaElement>());
}

void receiveRequestAssets(const Dictionary& request) {
    const auto options = ImporterEvents::optionsForRequest(request);
    (void)ImporterEvents::imageMetrics(*options);
    const auto elements = request.valueForKey(ImporterEvents::kMediaElementObjects).arrayValue();
    if (!elements) return;
    for (const Value& item : *elements) {
        const auto element = item.objectAs<MediaElement>();
        if (!element) continue;
        const Value tool = element->tool();
        const bool belongsHere =
            tool.isString() &&
            (tool.stringValue().empty() || tool.stringValue() == platform::ffImporterIdentifier());
        if (!belongsHere) {
            element->setError(true);  // refused: delivered back at once
            deliver(element, Value());
            continue;
        }
        (void)element->requiresAssets(MediaAssetProperties);
        // The picture operations take their settings from the options and record them.
        const auto thumbnail =
            ImporterFFThumbnailOperation::initWithDelegate(nullptr, element, options);
        thumbnail->applyMetrics();
        const auto storyboard =
            ImporterFFStoryboardOperation::initWithDelegate(nullptr, element, options);
        (void)storyboard->createContext();
        storyboard->applyMetrics();
        element->addAssets(MediaAssetAll);
        deliver(element, Value::data(platform::Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
    }
}

void receivePayload(platform::FourCharCode eventID, const platform::Bytes& payload) {
    const auto request = ImporterEvents::unarchiveRequest(payload);
    if (!request) return;
    switch (eventID) {
        case ImporterEvents::kRequestAssets:
            receiveRequestAssets(*request);
            break;
        case ImporterEvents::kRequestCancel:
            (void)request->valueForKey(ImporterEvents::kMediaLibraryIdentifier).isString();
            break;
        case ImporterEvents::kRequestMaxOps:
            (void)request->valueForKey(ImporterEvents::kImporterMaximumOperations).intValue();
            break;
        case ImporterEvents::kImporterReady:
            (void)request->valueForKey(ImporterEvents::kImporterSignature).stringValue();
            break;
        case ImporterEvents::kDeliverAssets: {
            const auto element =
                request->valueForKey(ImporterEvents::kMediaElementObject).objectAs<MediaElement>();
            if (!element) break;
            (void)element->identifier().stringValue();
            (void)request->valueForKey(ImporterEvents::kMediaElementThumbnailData).dataValue();
            (void)request->valueForKey(ImporterEvents::kMediaElementStoryboardData).dataValue();
            break;
        }
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(std::span(data, size));
    const AppleEventManager::Envelope envelope = envelopeOf(input);
    const bool accepted = AppleEventManager::acceptsEnvelope(envelope, kReceiver);
    FUZZ_CHECK(accepted == hasWireShape(envelope));
    if (accepted && envelope.eventClass == ImporterEvents::kEventClass)
        receivePayload(envelope.eventID, envelope.payload);
    return 0;
}
