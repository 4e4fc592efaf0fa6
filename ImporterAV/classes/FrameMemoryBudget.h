// FrameMemoryBudget: the bytes that decoded and converted frames may take in one process, shared
// by every frame generator in it, so that memory stays bounded whatever the files: eight
// 8192 x 8192 pictures, or eight 4K decoders at once.
//
// A decoder is admitted with the bytes its frames take at one thread (frameBytes times the
// pictures a decoder holds, plus what the picture converted from them takes) and waits while
// the budget cannot hold them; extra frame threads are admitted only from what is left, never
// waited for. A reservation larger than the whole budget (a picture too big for it) waits until
// nothing else is held and then runs alone, with one thread.
//
// Sizes are counted from the picture sizes, not measured: frameBytes is what libavutil's buffer
// pools allocate for one frame of the format.
//
// Ownership: shared (std::shared_ptr) by the generators that draw on it; a Reservation gives its
// bytes back when it goes, and keeps the budget alive until then. Threads: any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace reelkeep {

class FrameMemoryBudget : public std::enable_shared_from_this<FrameMemoryBudget> {
  public:
    // The budget of an importer process: kDefaultBytes, or a quarter of the machine's memory
    // where that is less.
    static constexpr std::size_t kDefaultBytes = std::size_t{640} << 20;
    // Pictures a decoder holds at one thread: its references, the frame being decoded, the one
    // handed out and the pool's spare (a 4K HEVC decoder of libavcodec peaks at about eight).
    static constexpr int kPicturesPerDecoder = 8;
    // What each extra frame thread adds, in pictures (the frame it decodes and its slack).
    static constexpr double kPicturesPerFrameThread = 1.5;

    static std::shared_ptr<FrameMemoryBudget> make(std::size_t bytes);
    static std::size_t defaultBytes();

    // The bytes of one decoded frame of width x height in the libav pixel format (an
    // AVPixelFormat value; one not stated counts as 4:2:0 at 16 bits); 0 for no picture.
    static std::size_t frameBytes(int width, int height, int pixelFormat);

    // Bytes held until the reservation goes; an empty one holds none.
    class Reservation {
      public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

        std::size_t bytes() const { return bytes_; }
        // Whether it holds more than the whole budget (it then runs alone).
        bool alone() const { return alone_; }
        // Gives the bytes back now.
        void release();

      private:
        friend class FrameMemoryBudget;
        Reservation(std::shared_ptr<FrameMemoryBudget> budget, std::size_t bytes, bool alone)
            : budget_(std::move(budget)), bytes_(bytes), alone_(alone) {}
        std::shared_ptr<FrameMemoryBudget> budget_;
        std::size_t bytes_ = 0;
        bool alone_ = false;
    };

    // Waits until bytes fit beside what is held (or, for more than the whole budget, until
    // nothing is), then holds them.
    Reservation reserve(std::size_t bytes);
    // Holds bytes when they fit now beside what is held; else an empty reservation.
    Reservation tryReserve(std::size_t bytes);

    std::size_t capacity() const { return capacity_; }
    // The bytes held now, and the most held at once so far.
    std::size_t held() const;
    std::size_t mostHeld() const;

    FrameMemoryBudget(const FrameMemoryBudget&) = delete;
    FrameMemoryBudget& operator=(const FrameMemoryBudget&) = delete;

  private:
    explicit FrameMemoryBudget(std::size_t bytes) : capacity_(bytes) {}
    void giveBack(std::size_t bytes, bool alone);

    // Constant after construction.
    const std::size_t capacity_;
    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::size_t held_ = 0;
    std::size_t mostHeld_ = 0;
    bool aloneRuns_ = false;  // a reservation beyond the budget holds it all
    int aloneWaiting_ = 0;    // such reservations waiting: nothing else gets in meanwhile
};

}  // namespace reelkeep
