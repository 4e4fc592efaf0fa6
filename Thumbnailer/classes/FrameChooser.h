// FrameChooser: which frame of a video becomes its thumbnail.
//
// The first choice is the frame at a third of the running time (or the position the caller
// names). When that picture is nearly black or flat (PictureBrightness), the candidates at
// 1/2, 2/3 and 1/10 are tried in that order and the first that is not answers; those retries
// share kRetryTime of clock time, after which the best picture so far answers. When every
// picture is dark, the brightest (highest mean luma) answers. A position the caller names is
// taken as it stands, dark or not.
//
// The pictures come from a source function (the frame generator in the program, anything in
// tests and the fuzz target), called once per candidate, in order, from the calling thread.
//
// A plain value; one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "ImporterFF/classes/Image.h"

namespace reelkeep {

class FrameChooser {
  public:
    using Clock = std::chrono::steady_clock;

    // The first choice, and the retries in the order they are tried.
    static constexpr double kFirstChoice = 1.0 / 3.0;
    static constexpr double kRetries[] = {1.0 / 2.0, 2.0 / 3.0, 1.0 / 10.0};
    // The clock time that all the retries together may take.
    static constexpr std::chrono::milliseconds kRetryTime{2000};

    // The picture at fraction (0 to 1) of the running time, none when it cannot be had; the
    // deadline is when the source should give up (it may answer none then).
    using Source = std::function<std::optional<Image>(double fraction, Clock::time_point deadline)>;

    struct Choice {
        Image picture;
        double fraction = 0.0;  // where it was taken
    };

    // position: the caller's own fraction, in place of the first choice and the retries.
    explicit FrameChooser(std::optional<double> position = std::nullopt);

    // The fractions tried, first choice first.
    std::vector<double> candidates() const;

    // The chosen picture; none when not even one candidate gave a picture. The first choice
    // gets the whole of the caller's deadline, the retries at most kRetryTime of it.
    std::optional<Choice> choose(const Source& source, Clock::time_point deadline) const;

  private:
    std::optional<double> position_;
};

}  // namespace reelkeep
