// DecoderPlan: how one request's groups of pictures are spread over decoders, and how many frame
// threads each decoder gets: the two chosen together, for the most throughput that the request's
// threads and the process's frame memory budget allow.
//
// The model. A decoder's speed grows with its frame threads, but less than in proportion (about
// t^0.6 on a forward pass: on 4K HEVC, 4 threads decode 1.8 to 2.7 times as fast as one, 8 threads
// 3.1 to 3.8 times); decoders side by side add up, but each costs its pictures in the budget, and
// a share is made of whole groups, so shares are seldom equal. For each count of decoders d the
// groups are split into d runs whose largest is as small as it can be; the frame threads t are
// the most that d x t <= threads and d x (base + (t - 1) x perThread) <= capacity allow; the plan
// takes the d whose longest share, at frames / t^0.6, ends first (the fewer decoders on a tie). A
// share that decodes single key frames only (at most kFrameThreadsFrames forward) keeps one
// thread: frame threads help a long forward pass only. So where the budget does not bind (1080p)
// the groups go to as many decoders as the threads allow; where it binds (4K, 10-bit), to fewer
// decoders with more frame threads; and a picture too large for the budget runs alone, by one
// decoder with one thread.
//
// A value: made by make, read by its user. Threads: any.
#pragma once

#include <cstddef>
#include <vector>

namespace reelkeep {

struct DecoderPlan {
    // At most this many decoders for one request: beyond it, opening and memory cost more than
    // the cells gain.
    static constexpr int kMaxDecoders = 8;
    // At most this many frame threads for one decoder (libavcodec's own bound on automatic
    // threads).
    static constexpr int kMaxFrameThreads = 16;
    // A share that decodes more frames than this forward is worth frame threads.
    static constexpr double kFrameThreadsFrames = 48.0;
    // How a decoder's speed grows with its frame threads t: t^kFrameThreadGain.
    static constexpr double kFrameThreadGain = 0.6;

    // What one decoder's frames take of the budget: base at one thread, perThread for each frame
    // thread more; capacity 0 for no bound.
    struct Cost {
        std::size_t capacity = 0;
        std::size_t base = 0;
        std::size_t perThread = 0;
    };
    // A run of groups, in time order, and the threads its decoder gets.
    struct Share {
        std::size_t firstGroup = 0;
        std::size_t groups = 0;
        double frames = 0.0;  // what the share is expected to decode
        int threads = 1;
    };

    // The plan for groups that each decode frames[i] frames (at least 1), with at most threads
    // decoding threads in all; no shares for no groups.
    static DecoderPlan make(const std::vector<double>& frames, int threads, const Cost& cost);

    std::vector<Share> shares;
};

}  // namespace reelkeep
