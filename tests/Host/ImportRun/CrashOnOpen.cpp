// A library that tests preload into the AV importer to make a file bring it down: when the
// process reelkeep-importer-av opens a path whose name holds "crashes-av-importer", it aborts.
// Every other process and path goes straight on to the C library.
#undef _FORTIFY_SOURCE  // its inline open() would stand in the way of ours
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool shouldCrash(const char* path) {
    return path && strstr(path, "crashes-av-importer") &&
           strcmp(program_invocation_short_name, "reelkeep-importer-av") == 0;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

#define REELKEEP_OPEN(name)                                                   \
    int name(const char* path, int flags, ...) {                              \
        mode_t mode = 0;                                                      \
        if (flags & (O_CREAT | O_TMPFILE)) {                                  \
            va_list arguments;                                                \
            va_start(arguments, flags);                                       \
            mode = va_arg(arguments, mode_t);                                 \
            va_end(arguments);                                                \
        }                                                                     \
        if (shouldCrash(path)) abort();                                       \
        static const auto real = next<int (*)(const char*, int, ...)>(#name); \
        return real(path, flags, mode);                                       \
    }
#define REELKEEP_OPENAT(name)                                                      \
    int name(int folder, const char* path, int flags, ...) {                       \
        mode_t mode = 0;                                                           \
        if (flags & (O_CREAT | O_TMPFILE)) {                                       \
            va_list arguments;                                                     \
            va_start(arguments, flags);                                            \
            mode = va_arg(arguments, mode_t);                                      \
            va_end(arguments);                                                     \
        }                                                                          \
        if (shouldCrash(path)) abort();                                            \
        static const auto real = next<int (*)(int, const char*, int, ...)>(#name); \
        return real(folder, path, flags, mode);                                    \
    }

REELKEEP_OPEN(open)
REELKEEP_OPEN(open64)
REELKEEP_OPENAT(openat)
REELKEEP_OPENAT(openat64)
}
