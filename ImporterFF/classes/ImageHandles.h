// Owning pointers for the C handles of the image services: TurboJPEG instances and output
// buffers, and libswscale scaling contexts. One alias per handle, each with a stateless
// deleter; the library headers stay in ImageHandles.cpp. A handle belongs to one object and
// is used from one thread at a time.
#pragma once

#include <memory>

struct SwsContext;

namespace reelkeep {

// A TurboJPEG compressor or decompressor instance (a tjhandle), released with tjDestroy.
struct TjHandleDeleter {
    void operator()(void* handle) const;
};
using TjHandlePtr = std::unique_ptr<void, TjHandleDeleter>;

// A buffer allocated by TurboJPEG (compressed output), released with tjFree.
struct TjBufferDeleter {
    void operator()(unsigned char* buffer) const;
};
using TjBufferPtr = std::unique_ptr<unsigned char, TjBufferDeleter>;

// A libswscale scaling context, released with sws_freeContext.
struct SwsContextDeleter {
    void operator()(SwsContext* context) const;
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

}  // namespace reelkeep
