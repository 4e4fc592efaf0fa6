// ProcessInfo: what the process may use of the machine: the processors it may run on, which is
// what thread counts and the number of files worked on at once follow. Not the machine's
// count: `taskset` (the scheduler's affinity mask) and a container's cgroup v2 `cpu.max` quota
// both leave the process fewer.
//
// Nothing is cached: a mask or a quota may change while the process runs, and a look costs a
// few reads of /proc and /sys. Threads: any thread (the affinity read is the calling thread's,
// which every thread inherits from the one that made it).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace reelkeep::platform {

class ProcessInfo {
  public:
    // The processors the process may keep busy: the CPUs of the calling thread's affinity mask,
    // lowered to the cgroup's quota (rounded up) where one is set; at least 1.
    static int activeProcessorCount();

    // The CPUs in the calling thread's affinity mask; none when it cannot be read.
    static std::optional<int> affinityProcessorCount();

    // The tightest cgroup v2 quota, in processors, on the cgroup at cgroupPath (as
    // /proc/self/cgroup names it, "/a/b") below the hierarchy mounted at mountPoint and on each
    // of its ancestors; none when no `cpu.max` there sets one.
    static std::optional<double> cgroupProcessorQuota(const std::filesystem::path& mountPoint,
                                                      std::string_view cgroupPath);

    // The processors a `cpu.max` text grants ("QUOTA PERIOD" in microseconds, or "max PERIOD"
    // for none); none for no limit or text that is not such a line.
    static std::optional<double> parseCPUMax(std::string_view text);
};

}  // namespace reelkeep::platform
