/*
 * Supplies the FF-specific steps that the shared dispatcher in ImporterAppDelegate calls: who may
 * send requests, whether the tools can run, which operation serves an asset, and how an element is
 * refused. One task group and one filter memory are created at launch and handed to each operation
 * before it is queued. Termination ends that same group, which is how tools started by different
 * operations are reached together.
 */
#include "ImporterFF/classes/ImporterFFAppDelegate.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "ImporterFF/classes/ImporterEvents.h"
#include "ImporterFF/classes/ImporterFFPropertiesOperation.h"
#include "ImporterFF/classes/ImporterFFStoryboardOperation.h"
#include "ImporterFF/classes/ImporterFFThumbnailOperation.h"
#include "ImporterFF/classes/ImporterFFToolFilters.h"
#include "Platform/Events/Identifiers.h"
#include "Platform/Process/TaskGroup.h"
#include "Shared/classes/MediaElement.h"

namespace reelkeep {

using platform::Dictionary;

namespace {

// The tools' watchdog: the environment's milliseconds when they are a positive number.
std::chrono::milliseconds toolWatchdog() {
    const char* text = std::getenv(ImporterFFAppDelegate::kWatchdogVariable);
    long long milliseconds = 0;
    if (text) {
        const char* end = text + std::strlen(text);
        const auto [stop, error] = std::from_chars(text, end, milliseconds);
        // The whole text must be one number in range: "5000" gives five seconds, while "5000ms"
        // stops early at the "m" and "0", "-1" or an overflowing value fail too, all leaving the
        // default.
        if (error == std::errc() && stop == end && milliseconds > 0)
            return std::chrono::milliseconds(milliseconds);
    }
    return platform::Task::DefaultWatchdog;
}

}  // namespace

ImporterFFAppDelegate::ImporterFFAppDelegate()
    : ImporterAppDelegate(platform::ffImporterIdentifier()) {}
ImporterFFAppDelegate::~ImporterFFAppDelegate() = default;

void ImporterFFAppDelegate::applicationDidFinishLaunching() {
    // Both shared objects must exist before the base class starts, because willQueueOperation
    // passes on whatever these pointers hold at that moment.
    tools_ = std::make_shared<platform::TaskGroup>(toolWatchdog());
    toolFilters_ = std::make_shared<ImporterFFToolFilters>();
    ImporterAppDelegate::applicationDidFinishLaunching();
}

void ImporterFFAppDelegate::applicationWillTerminate() {
    // The operations are abandoned with the process, but the tools they started do not outlive
    // it.
    ImporterAppDelegate::applicationWillTerminate();
    // The group is null if launch never ran.
    if (tools_) tools_->end();
}

std::vector<std::string> ImporterFFAppDelegate::requestAssetsSenders() const {
    return {platform::hostApplicationIdentifier(), platform::avImporterIdentifier()};
}

std::shared_ptr<ImporterOperation> ImporterFFAppDelegate::operationForAsset(
    std::int64_t asset, const std::shared_ptr<MediaElement>& element,
    const std::shared_ptr<Dictionary>& options) {
    // shared_from_this needs a shared_ptr to own this delegate already; otherwise it throws
    // std::bad_weak_ptr.
    const auto self = std::static_pointer_cast<ImporterFFAppDelegate>(shared_from_this());
    if (asset == MediaAssetProperties)
        return ImporterFFPropertiesOperation::initWithDelegate(self, element, options);
    if (asset == MediaAssetThumbnail)
        return ImporterFFThumbnailOperation::initWithDelegate(self, element, options);
    // Any value other than the two tested above ends up here, so a new asset kind needs its own
    // branch.
    return ImporterFFStoryboardOperation::initWithDelegate(self, element, options);
}

void ImporterFFAppDelegate::willQueueOperation(ImporterOperation& operation) {
    // The cast is unchecked and relies on the queued operation being one that operationForAsset
    // made.
    auto& ffOperation = static_cast<ImporterFFOperation&>(operation);
    ffOperation.setTaskGroup(tools_);
    ffOperation.setToolFilters(toolFilters_);
}

bool ImporterFFAppDelegate::canServeRequest(const Dictionary& options) const {
    for (const auto key : {ImporterEvents::kMediaElementFFmpegBookmark,
                           ImporterEvents::kMediaElementFFprobeBookmark}) {
        const auto path = pathWithBookmarkData(options.valueForKey(key));
        // The empty test comes first, since path is dereferenced for access.
        if (!path || access(path->c_str(), X_OK) != 0) return false;
    }
    return true;
}

void ImporterFFAppDelegate::declineElement(const std::shared_ptr<MediaElement>& element,
                                           const std::shared_ptr<Dictionary>&) {
    // The flag is set before delivery so that the element goes out already marked.
    element->setError(true);
    deliverAssetsForElement(element, std::nullopt, std::nullopt);
}

std::optional<std::string> ImporterFFAppDelegate::pathWithBookmarkData(
    const platform::Value& bookmark) const {
    return MediaElement::pathWithBookmarkData(bookmark);
}

}  // namespace reelkeep
