/*
 * Admits frame memory against one capacity: a caller sizes pictures with frameBytes and takes a
 * Reservation from reserve, which waits, or tryReserve, which does not. Letting the Reservation go
 * leads to giveBack, which wakes the waiters. One mutex guards the counters, and each admission
 * tests and updates them under a single hold of it.
 */
#include "ImporterAV/classes/FrameMemoryBudget.h"

#include <unistd.h>

#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

namespace reelkeep {

namespace {

// libavcodec's frame buffers: rows aligned for its vector code, and room around the picture.
constexpr int kLineAlignment = 64;

}  // namespace

std::shared_ptr<FrameMemoryBudget> FrameMemoryBudget::make(std::size_t bytes) {
    return std::shared_ptr<FrameMemoryBudget>(
        new FrameMemoryBudget(std::max<std::size_t>(1, bytes)));
}

std::size_t FrameMemoryBudget::defaultBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kDefaultBytes;
    // The quarter is the smaller one below 2560 MiB of memory: a machine with 2 GiB gets 512 MiB.
    const std::size_t quarter =
        static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 4;
    return std::min(kDefaultBytes, quarter);
}

// Without a known format, 1.5 samples of 2 bytes make 3 bytes a pixel: 1920 x 1080 counts as
// 6220800 bytes.
std::size_t FrameMemoryBudget::frameBytes(int width, int height, int pixelFormat) {
    if (width <= 0 || height <= 0) return 0;
    const auto format = static_cast<AVPixelFormat>(pixelFormat);
    const int size = av_pix_fmt_desc_get(format)
                         ? av_image_get_buffer_size(format, width, height, kLineAlignment)
                         : -1;
    if (size > 0) return static_cast<std::size_t>(size);
    // Not stated (containers that leave it to the decoder): 4:2:0 at 16 bits a sample, the
    // most that common video takes.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

FrameMemoryBudget::Reservation FrameMemoryBudget::reserve(std::size_t bytes) {
    if (bytes == 0) return {};
    std::unique_lock lock(mutex_);
    const bool alone = bytes > capacity_;
    if (alone) ++aloneWaiting_;
    // An oversized request needs held_ at 0, so while one waits no smaller one is admitted;
    // otherwise a steady run of small ones could hold it off forever.
    released_.wait(lock, [&] {
        if (aloneRuns_) return false;
        return alone ? held_ == 0 : aloneWaiting_ == 0 && held_ + bytes <= capacity_;
    });
    // Nobody needs waking here: aloneRuns_, set under the same lock, keeps the others out until
    // giveBack.
    if (alone) --aloneWaiting_;
    held_ += bytes;
    mostHeld_ = std::max(mostHeld_, held_);
    aloneRuns_ = alone;
    return Reservation(shared_from_this(), bytes, alone);
}

FrameMemoryBudget::Reservation FrameMemoryBudget::tryReserve(std::size_t bytes) {
    if (bytes == 0) return {};
    std::lock_guard lock(mutex_);
    if (aloneRuns_ || aloneWaiting_ > 0 || held_ + bytes > capacity_) return {};
    held_ += bytes;
    mostHeld_ = std::max(mostHeld_, held_);
    return Reservation(shared_from_this(), bytes, false);
}

std::size_t FrameMemoryBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t FrameMemoryBudget::mostHeld() const {
    std::lock_guard lock(mutex_);
    return mostHeld_;
}

void FrameMemoryBudget::giveBack(std::size_t bytes, bool alone) {
    {
        std::lock_guard lock(mutex_);
        held_ -= std::min(held_, bytes);
        if (alone) aloneRuns_ = false;
    }
    // The waiters' conditions differ, so waking only one could pick one that still cannot go on.
    released_.notify_all();
}

FrameMemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(other.bytes_), alone_(other.alone_) {
    other.bytes_ = 0;
    other.alone_ = false;
}

FrameMemoryBudget::Reservation& FrameMemoryBudget::Reservation::operator=(
    Reservation&& other) noexcept {
    if (this != &other) {
        // In r = budget->reserve(n) the wait is over before this runs, so it counts r's old bytes
        // as held; release r first where both would not fit.
        release();
        budget_ = std::move(other.budget_);
        bytes_ = other.bytes_;
        alone_ = other.alone_;
        other.bytes_ = 0;
        other.alone_ = false;
    }
    return *this;
}

FrameMemoryBudget::Reservation::~Reservation() { release(); }

void FrameMemoryBudget::Reservation::release() {
    // The budget is let go only after giveBack, since this may be its last owner.
    if (budget_ && bytes_ > 0) budget_->giveBack(bytes_, alone_);
    budget_.reset();
    bytes_ = 0;
    alone_ = false;
}

}  // namespace reelkeep
