// Document: what a library needs of the host document that owns it: the picture data that the
// document has stored for elements and playlists, their removal, and marking the document as
// changed. The document is the host's own class; this is its interface as the library sees it.
//
// Ownership: the document owns its library (std::shared_ptr<MediaLibrary>); the library refers
// back to it weakly (std::weak_ptr<Document>), so the pair forms no cycle, and a library whose
// document has gone simply skips these calls as it does while it has none.
// Threads: called on the thread that uses the library, one call at a time.
#pragma once

#include <string>

#include "Platform/Foundation/Value.h"

namespace reelkeep {

class Document {
  public:
    // The kinds of change a document is told about; NSChangeDone marks it as edited.
    enum class ChangeType { NSChangeDone = 0 };

    virtual ~Document() = default;

    // Marks the document as having unsaved changes.
    virtual void updateChangeCount(ChangeType change) = 0;

    // The stored picture data (data), or absent when the document holds none.
    virtual platform::Value iconDataForPlaylistWithIdentifier(const std::string& identifier) = 0;
    virtual platform::Value thumbnailDataForElementWithIdentifier(
        const std::string& identifier) = 0;
    virtual platform::Value storyboardDataForElementWithIdentifier(
        const std::string& identifier) = 0;

    // Forgets the stored picture data; afterwards the lookups above give absent for it.
    virtual void removeIconDataForPlaylistWithIdentifier(const std::string& identifier) = 0;
    virtual void removeThumbnailDataForElementWithIdentifier(const std::string& identifier) = 0;
    virtual void removeStoryboardDataForElementWithIdentifier(const std::string& identifier) = 0;
};

}  // namespace reelkeep
