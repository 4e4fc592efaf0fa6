// Fuzz target: the binary property-list reader on arbitrary bytes, and the writer on whatever the
// reader gives. Whatever was read can be written, and reading what was written gives back a
// value that writes the very same bytes (a property list survives any number of round trips).
#include "Platform/Foundation/PropertyList.h"
#include "tests/fuzz/FuzzTarget.h"

using reelkeep::platform::Bytes;
using reelkeep::platform::PropertyList;
using reelkeep::platform::Value;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Value read = PropertyList::readBinary(data, size);
    if (read.isAbsent()) return 0;

    const Bytes written = PropertyList::writeBinary(read);
    FUZZ_CHECK(!written.empty());
    const Value reread = PropertyList::readBinary(written);
    FUZZ_CHECK(reread.kind() == read.kind());
    FUZZ_CHECK(PropertyList::writeBinary(reread) == written);
    return 0;
}
