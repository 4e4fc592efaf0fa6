// ImporterAVOperationDelegate: how the AV importer's operations report back to the dispatcher:
// the three completion methods of ImporterOperationDelegate, called by the properties and
// thumbnail operations on their worker thread, by the storyboard operation on the media
// layer's thread.
#pragma once

#include "ImporterCore/classes/ImporterOperationDelegate.h"

namespace reelkeep {

class ImporterAVOperationDelegate : public virtual ImporterOperationDelegate {};

}  // namespace reelkeep
