/*
 * Releases each C handle with its own library's function; unique_ptr calls these deleters only for
 * a pointer that is not null.
 */
#include "ImporterFF/classes/ImageHandles.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <turbojpeg.h>

namespace reelkeep {

void TjHandleDeleter::operator()(void* handle) const { tjDestroy(handle); }

void TjBufferDeleter::operator()(unsigned char* buffer) const { tjFree(buffer); }

void SwsContextDeleter::operator()(SwsContext* context) const { sws_freeContext(context); }

}  // namespace reelkeep
