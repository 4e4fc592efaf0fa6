/*
 * Has libuuid draw random bytes and format them, then drops the terminating zero.
 */
#include "Platform/Foundation/UUID.h"

#include <uuid/uuid.h>

namespace reelkeep::platform {

std::string UUID::generate() {
    uuid_t bytes;
    uuid_generate_random(bytes);
    char text[37];
    uuid_unparse_upper(bytes, text);
    return std::string(text, 36);
}

}  // namespace reelkeep::platform
