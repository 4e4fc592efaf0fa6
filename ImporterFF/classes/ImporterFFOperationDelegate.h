// ImporterFFOperationDelegate: how the FF importer's operations report back to the dispatcher:
// the three completion methods of ImporterOperationDelegate, called on the reporting
// operation's worker thread.
#pragma once

#include "ImporterCore/classes/ImporterOperationDelegate.h"

namespace reelkeep {

class ImporterFFOperationDelegate : public virtual ImporterOperationDelegate {};

}  // namespace reelkeep
