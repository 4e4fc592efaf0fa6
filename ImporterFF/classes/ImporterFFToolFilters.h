// ImporterFFToolFilters: which of the filters the pictures as displayed use each ffmpeg program
// has (ImporterFFPictureColours::FilterSupport), asked once per program for the life of the
// object and then remembered: an installed tool's abilities do not change while the importer
// runs, and asking at every picture would cost a process per picture.
//
// Ownership: the FF importer's application delegate makes one at launch and shares it with the
// operations it queues (as it shares the tools' TaskGroup); an operation queued without one has
// its own, and so asks afresh. Threads: any thread; two threads asking about the same program at
// once may both run the question, and only the first answer stored counts.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "ImporterFF/classes/ImporterFFPictureColours.h"

namespace reelkeep {

class ImporterFFToolFilters {
  public:
    using FilterSupport = ImporterFFPictureColours::FilterSupport;

    // The filters of the ffmpeg at program: the remembered answer, or, at the first call for it,
    // what run (which runs `ffmpeg -hide_banner -filters` and gives its output) lists. first,
    // when given, tells whether this call's answer is the one remembered from now on.
    FilterSupport of(const std::string& program, const std::function<std::string()>& run,
                     bool* first = nullptr);

  private:
    std::mutex mutex_;
    std::map<std::string, FilterSupport> known_;  // a few programs at most
};

}  // namespace reelkeep
