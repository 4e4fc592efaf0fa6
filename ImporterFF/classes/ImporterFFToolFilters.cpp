#include "ImporterFF/classes/ImporterFFToolFilters.h"

namespace reelkeep {

ImporterFFToolFilters::FilterSupport ImporterFFToolFilters::of(
    const std::string& program, const std::function<std::string()>& run, bool* first) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = known_.find(program); found != known_.end()) {
            if (first) *first = false;
            return found->second;
        }
    }
    // Asked without the lock: the run takes a process, and other programs need not wait for it.
    const FilterSupport support = FilterSupport::ofFilterList(run());
    std::lock_guard lock(mutex_);
    const auto [entry, added] = known_.emplace(program, support);
    if (first) *first = added;
    return entry->second;
}

}  // namespace reelkeep
