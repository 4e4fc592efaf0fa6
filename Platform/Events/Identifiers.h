// The bundle identifiers of the suite: the host's, fixed when the programs are built
// (REELKEEP_HOST_IDENTIFIER), and the two importers', formed from it. Each is also the
// well-known bus name under which that program runs.
#pragma once

#include <string>

#ifndef REELKEEP_HOST_IDENTIFIER
#error "REELKEEP_HOST_IDENTIFIER comes from the build (reelkeep_events)"
#endif

namespace reelkeep::platform {

inline std::string hostApplicationIdentifier() { return REELKEEP_HOST_IDENTIFIER; }
inline std::string ffImporterIdentifier() { return hostApplicationIdentifier() + ".importer.ff"; }
inline std::string avImporterIdentifier() { return hostApplicationIdentifier() + ".importer.av"; }

}  // namespace reelkeep::platform
