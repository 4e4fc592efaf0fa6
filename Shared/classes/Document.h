// Document: what a library needs of the host document that owns it: the picture data that the
// document has stored for elements and playlists, their removal, and marking the document as
// changed. The document is the host's own class, derived from this one; this is its interface
// as the library sees it, and the ownership of its library.
//
// Ownership: the document owns its library; the library refers back to it weakly, so the pair
// forms no cycle. MediaLibrary::initWithDocument makes a document's library and makes the pair
// one: the library pointers it and library() hand out share the ownership of the document, so
// that a host holding either the document or its library keeps both alive, and the pair goes
// when neither is held. A document must itself be held by std::shared_ptr for that (a library
// whose document has gone skips the document's calls, as one without a document does).
// Threads: called on the thread that uses the library, one call at a time.
#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/Value.h"

namespace reelkeep {

class MediaLibrary;

class Document : public std::enable_shared_from_this<Document> {
  public:
    // The kinds of change a document is told about; NSChangeDone marks it as edited.
    enum class ChangeType { NSChangeDone = 0 };

    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    virtual ~Document() = default;

    // The library that initWithDocument made for this document, sharing the document's
    // ownership; null before.
    std::shared_ptr<MediaLibrary> library() const {
        const auto self = weak_from_this().lock();
        if (!self || !library_) return library_;
        return std::shared_ptr<MediaLibrary>(self, library_.get());
    }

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

  private:
    friend class MediaLibrary;
    // Owned; set by MediaLibrary::initWithDocument.
    std::shared_ptr<MediaLibrary> library_;
};

}  // namespace reelkeep
