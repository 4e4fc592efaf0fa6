// Fuzz target: the predicate parser on arbitrary format text, with arguments, as smart
// collections and the host's command line hand it text typed by a user. A text either parses or
// says where it fails, inside the text; a predicate that parses has a canonical text that reads
// back to an equal predicate with the same text; it survives the keyed archive equal; and it
// evaluates against a record without fault.
//
// Input: the first byte chooses up to three arguments (two bits each: none, a string, an
// integer, a key path text); the next eight bytes are the integer; the rest is the format text,
// of which the arguments' strings are taken from the start.
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/Predicate.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTarget.h"

using reelkeep::fuzz::FuzzInput;
using reelkeep::platform::Dictionary;
using reelkeep::platform::KeyedArchiver;
using reelkeep::platform::KeyedUnarchiver;
using reelkeep::platform::Predicate;
using reelkeep::platform::Value;

namespace {

const KeyedUnarchiver::Classes& predicateClasses() {
    static const KeyedUnarchiver::Classes classes = [] {
        KeyedUnarchiver::Classes list;
        Predicate::allowInArchive(list);
        return list;
    }();
    return classes;
}

// A record with the kinds of values the model's key paths lead to.
Value record() {
    return Value(Dictionary::make(
        {{"name", Value("Holiday 2019.mp4")},
         {"rating", Value::integer(4)},
         {"duration", Value::singleReal(12.5f)},
         {"flag", Value::boolean(true)},
         {"userKeywords", Value(reelkeep::platform::Array::make({Value("K1"), Value("K2")}))},
         {"folder", Value(Dictionary::make({{"name", Value("a")}}))}}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input({data, size});
    const auto choice = input.take<std::uint8_t>();
    const auto integer = input.take<std::int64_t>();
    const std::vector<std::uint8_t> rest = input.rest();
    const std::string text(rest.begin(), rest.end());

    std::vector<Value> arguments;
    for (int i = 0; i < 3; ++i) {
        switch ((choice >> (2 * i)) & 3) {
            case 1:
                arguments.push_back(Value(text.substr(0, static_cast<std::size_t>(i) * 3)));
                break;
            case 2:
                arguments.push_back(Value::integer(integer));
                break;
            case 3:
                arguments.push_back(Value(i == 0 ? "name" : "folder.name"));
                break;
            default:
                break;
        }
    }

    const auto result = Predicate::parse(text, arguments);
    if (!result) {
        FUZZ_CHECK(result.error.offset <= text.size());
        FUZZ_CHECK(result.error.character >= 1 && result.error.character <= text.size() + 1);
        FUZZ_CHECK(!result.error.expected.empty() && !result.error.found.empty());
        return 0;
    }
    const Predicate& predicate = *result.predicate;
    const std::string canonical = predicate.predicateFormat();
    const auto again = Predicate::parse(canonical);
    if (!again) std::fprintf(stderr, "%s\n%s\n", canonical.c_str(), again.error.reason().c_str());
    FUZZ_CHECK(again);
    FUZZ_CHECK(again.predicate->isEqual(predicate));
    FUZZ_CHECK(again.predicate->predicateFormat() == canonical);

    const auto archive =
        KeyedArchiver::archivedDataWithRootObject(Predicate::toValue(result.predicate));
    const auto unarchived =
        Predicate::fromValue(KeyedUnarchiver::unarchivedObject(archive, predicateClasses()));
    FUZZ_CHECK(unarchived && unarchived->isEqual(predicate));

    (void)predicate.evaluateWithObject(record());
    (void)predicate.evaluateWithObject(Value());
    return 0;
}
