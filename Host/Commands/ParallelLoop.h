// ParallelLoop: a loop over many independent items shared among a few threads of its own (the
// processors the process may use, 8 at most), for the commands' work on every element of a
// large catalogue: the looks at their files, the keys they are sorted by.
//
// Threads: run returns when every item is done and its threads have ended; body is called from
// them and from the calling thread at once, so it may only read what is shared and write the
// item's own result.
#pragma once

#include <cstddef>
#include <functional>

namespace reelkeep {

class ParallelLoop {
  public:
    // Calls body(i) for every i below count, in batches; fewer than perThread items per thread
    // are not worth one, so a small count runs on the calling thread alone.
    static void run(std::size_t count, std::size_t perThread,
                    const std::function<void(std::size_t)>& body);
};

}  // namespace reelkeep
