// rawValue: the number an enumeration field of a libav structure holds, read as the integer
// libav stores. A damaged stream can put there a value that no enumerator names, which C++ may
// not load as the enumeration itself. Any thread.
#pragma once

#include <cstring>

namespace reelkeep {

template <typename Enumeration>
int rawValue(const Enumeration& field) {
    static_assert(sizeof(Enumeration) == sizeof(int));
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

}  // namespace reelkeep
