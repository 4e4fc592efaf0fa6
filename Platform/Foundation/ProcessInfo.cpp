/*
 * Works out how many processors this process may keep busy by combining two limits.
 * activeProcessorCount starts from the scheduler's affinity mask, then looks up the cgroup v2
 * mount and the process's own path under /proc, and lowers the count to the tightest quota found
 * between that path and the root. The helpers return nothing when a source is unreadable or
 * malformed, and the caller then carries on with the number it has.
 */
#include "Platform/Foundation/ProcessInfo.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace reelkeep::platform {

namespace {

// Masks are read for up to this many CPUs; the kernel refuses a smaller set on a larger
// machine, so the size doubles until it fits.
constexpr int kMostCPUs = 1 << 16;

// CPU_ALLOC memory has to go back through CPU_FREE, not through the delete that unique_ptr would
// use by default.
struct CPUSetFree {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// Gives an empty string both for an empty file and for one that cannot be opened; the parsers here
// find nothing in either. The stream is drained to its end because files under /proc report a size
// of zero.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Undoes mountinfo's octal escapes of space, tab, newline and backslash.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Four characters must remain: the backslash and three digits. In "a\040b" the digits give
        // 32, a space, and i skips them so that the loop goes on at b.
        if (field[i] == '\\' && field.size() - i >= 4) {
            const std::string_view digits = field.substr(i + 1, 3);
            int value = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value, 8);
            // A sequence that is not wholly octal, such as \09x, is copied as it stands.
            if (error == std::errc() && end == digits.data() + digits.size()) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The cgroup v2 hierarchy's mount point and the root of the tree mounted there, from
// /proc/self/mountinfo.
std::optional<std::pair<std::filesystem::path, std::string>> cgroup2Mount() {
    std::istringstream lines(readFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        // Optional fields make the part before the separator vary in length, so the type is taken
        // as the first word after it.
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream after(line.substr(separator + 3));
        std::string type;
        after >> type;
        if (type != "cgroup2") continue;
        // Splitting on blanks works because blanks inside a path are still escaped here;
        // unescaping has to wait until the fields are apart.
        std::istringstream before(line.substr(0, separator));
        std::string id, parent, device, root, mountPoint;
        if (before >> id >> parent >> device >> root >> mountPoint)
            return std::pair{std::filesystem::path(unescapeMountField(mountPoint)),
                             unescapeMountField(root)};
    }
    return std::nullopt;
}

// The process's cgroup v2 path ("0::/a/b" in /proc/self/cgroup).
std::optional<std::string> cgroup2Path() {
    std::istringstream lines(readFile("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    return std::nullopt;
}

}  // namespace

std::optional<int> ProcessInfo::affinityProcessorCount() {
    for (int cpus = 1024; cpus <= kMostCPUs; cpus *= 2) {
        const std::unique_ptr<cpu_set_t, CPUSetFree> set(CPU_ALLOC(cpus));
        if (!set) return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) return CPU_COUNT_S(size, set.get());
        // EINVAL means the set was too small, so a doubled one is tried; another error would not
        // go away with size.
        if (errno != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

// "150000 100000" gives 1.5, while "max 100000" gives nothing.
std::optional<double> ProcessInfo::parseCPUMax(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view quotaText = text.substr(0, space);
    const std::string_view periodText = text.substr(space + 1);
    if (quotaText == "max") return std::nullopt;
    long long quota = 0, period = 0;
    // Demands a whole, positive number, so overflow and trailing text are refused and the period
    // cannot be a zero divisor.
    const auto parse = [](std::string_view field, long long& value) {
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        return error == std::errc() && end == field.data() + field.size() && value > 0;
    };
    if (!parse(quotaText, quota) || !parse(periodText, period)) return std::nullopt;
    return static_cast<double>(quota) / static_cast<double>(period);
}

// relative_path drops the leading slash of cgroupPath; joining an absolute path to mountPoint
// would discard mountPoint.
std::optional<double> ProcessInfo::cgroupProcessorQuota(const std::filesystem::path& mountPoint,
                                                        std::string_view cgroupPath) {
    std::optional<double> tightest;
    // From the process's own cgroup up to the hierarchy's root: a parent's quota holds for
    // every cgroup below it.
    std::filesystem::path relative = std::filesystem::path(cgroupPath).relative_path();
    // For "/a/b" this reads a/b, then a, and finally the mount point itself, where relative is
    // empty. A folder without a quota adds nothing and does not stop the climb.
    for (;;) {
        const std::filesystem::path folder = relative.empty() ? mountPoint : mountPoint / relative;
        if (const auto quota = parseCPUMax(readFile(folder / "cpu.max")))
            tightest = tightest ? std::min(*tightest, *quota) : *quota;
        if (relative.empty()) break;
        relative = relative.parent_path();
    }
    return tightest;
}

int ProcessInfo::activeProcessorCount() {
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
    int count = affinityProcessorCount().value_or(
        std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
    if (const auto mount = cgroup2Mount()) {
        if (auto path = cgroup2Path()) {
            // Without a cgroup namespace the mounted tree may be a subtree whose root the path
            // still names.
            const std::string& root = mount->second;
            // With root "/a/b", the path "/a/b/c" becomes "/c", and "/a/b" becomes empty, which
            // stands for the mount point. The slash test keeps "/a/bc" from matching.
            if (root != "/" && path->rfind(root, 0) == 0 &&
                (path->size() == root.size() || (*path)[root.size()] == '/'))
                path = path->substr(root.size());
            // Rounding up turns 1.5 into 2 and 0.5 into 1; min keeps a generous quota from raising
            // the count.
            if (const auto quota = cgroupProcessorQuota(mount->first, *path))
                count = std::min(count, static_cast<int>(std::ceil(*quota)));
        }
    }
    return std::max(1, count);
}

}  // namespace reelkeep::platform
