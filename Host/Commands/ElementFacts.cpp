/*
 * Describes an element by combining a look at its file, the element's own values and the pictures
 * its library's document holds. fileStatus does the looking, and its result is passed on to
 * statusName so that one look serves both the status number and its name. summary gathers the
 * short facts and details builds on that summary, adding dates, keywords, fields and playlists.
 * Picture questions go to the document by identifier when it is a Catalogue, and otherwise to the
 * data of the element itself. Nothing is remembered between calls, so each call tells the state at
 * that moment.
 */
#include "Host/Commands/ElementFacts.h"

#include "Host/Catalogue/Catalogue.h"
#include "Host/Commands/ElementView.h"
#include "Host/Commands/ParallelLoop.h"
#include "Host/Pages/IndexWriter.h"
#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/FileAttributes.h"
#include "Platform/Foundation/FileManager.h"
#include "Reelkeep/classes/DurationFormatter.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "Shared/classes/MediaPlaylist.h"
#include "Shared/classes/MediaUserField.h"
#include "Shared/classes/MediaUserKeyword.h"

namespace reelkeep {

using platform::Value;

namespace {

std::string text(const Value& value) { return value.isString() ? value.stringValue() : ""; }

// The kind is tested before dataValue is called, so a value of another kind simply counts as no
// picture.
bool hasPicture(const Value& data) {
    return data.kind() == Value::Kind::Data && !data.dataValue().empty();
}

}  // namespace

// Each early return of {} relies on the defaults of FileStatus, status 5 and unchanged, which is
// how an element without a path or without a file comes out as missing.
ElementFacts::FileStatus ElementFacts::fileStatus(MediaElement& element) {
    const Value path = element.path();
    if (!path.isString()) return {};
    const std::string& here = path.stringValue();
    const auto attributes = platform::FileAttributes::ofItemAtPath(here);
    if (!attributes) return {};
    if (attributes->isSymbolicLink()) {
        // What the link leads to is the file.
        if (!platform::FileManager::fileExistsAtPath(here)) return {};
        // The attributes read above belong to the link itself, so they are not handed to the
        // element here. fileChanged is asked only when the status is not 5, which keeps a missing
        // file from ever being told as changed.
        const std::int64_t status = element.status();
        return {status, status != 5 && element.fileChanged()};
    }
    // The attributes already in hand are passed along, so that the comparison uses the same look
    // that found the file.
    return {element.assetStatus(), element.fileChanged(here, attributes)};
}

std::vector<ElementFacts::FileStatus> ElementFacts::fileStatuses(
    const std::vector<std::shared_ptr<MediaElement>>& elements) {
    // Sized before the loop starts, so each step writes only its own slot: no lock is needed, and
    // results keep the order of elements whichever thread ends first.
    std::vector<FileStatus> statuses(elements.size());
    // The looks only read the elements, whose fields are safe from any thread.
    ParallelLoop::run(elements.size(), 2000, [&](std::size_t i) {
        // A null element keeps the default and is told as missing.
        if (elements[i]) statuses[i] = fileStatus(*elements[i]);
    });
    return statuses;
}

std::int64_t ElementFacts::status(MediaElement& element) { return fileStatus(element).status; }

std::string ElementFacts::statusName(std::int64_t status) {
    // The position in the table is the status value, so the order matters, and a name added here
    // needs the upper bound below raised as well. 0 gives "complete", 5 gives "missing", and -1 or
    // 6 gives "unknown".
    static const char* const kNames[] = {"complete", "partial",    "properties only",
                                         "pending",  "unreadable", "missing"};
    return status >= 0 && status <= 5 ? kNames[status] : "unknown";
}

const std::vector<std::string>& ElementFacts::statusNames() {
    // The first six repeat the table above and the last four come from the overload below; a name
    // added to either belongs here too.
    static const std::vector<std::string> kNames = {
        "complete", "partial",      "properties only", "pending",     "unreadable",
        "missing",  "no thumbnail", "no storyboard",   "no pictures", "changed"};
    return kNames;
}

std::string ElementFacts::statusName(MediaElement& element, MediaLibrary& library,
                                     const FileStatus& file) {
    // A file changed since it was read is told as such until it is read again.
    if (file.status != 5 && file.changed) return "changed";
    // Pictures matter only for status 0, so other statuses return before any lookup. An unchanged
    // file with status 1 is "partial" even without a thumbnail, while status 0 with a thumbnail
    // but no storyboard gives "no storyboard".
    const std::int64_t status = file.status;
    if (status != 0) return statusName(status);
    const bool thumbnail = hasThumbnail(element, library);
    const bool storyboard = hasStoryboard(element, library);
    if (!thumbnail && !storyboard) return "no pictures";
    if (!thumbnail) return "no thumbnail";
    if (!storyboard) return "no storyboard";
    return statusName(status);
}

bool ElementFacts::hasPictureSize(const MediaElement& element) {
    // Both sides have to be numbers above zero, so 1920 x 0 counts as no picture size.
    return element.pixelsWide().isNumber() && element.pixelsWide().longLongValue() > 0 &&
           element.pixelsHigh().isNumber() && element.pixelsHigh().longLongValue() > 0;
}

bool ElementFacts::hasThumbnail(MediaElement& element, MediaLibrary& library) {
    // The cast gives null for a library without a document as well as for a document of another
    // type; both fall back to the element's own data.
    if (const auto catalogue = std::dynamic_pointer_cast<Catalogue>(library.document()))
        return catalogue->hasThumbnailForElementWithIdentifier(text(element.identifier()));
    return hasPicture(element.thumbnailData());
}

bool ElementFacts::hasStoryboard(MediaElement& element, MediaLibrary& library) {
    // Tested first, so neither the catalogue nor the element's data is consulted for an element
    // without a picture size.
    if (!hasPictureSize(element)) return false;
    if (const auto catalogue = std::dynamic_pointer_cast<Catalogue>(library.document()))
        return catalogue->hasStoryboardForElementWithIdentifier(text(element.identifier()));
    return hasPicture(element.storyboardData());
}

std::string ElementFacts::shownResolution(MediaElement& element) {
    return hasPictureSize(element) ? element.resolution() : "-";
}

std::string ElementFacts::shownAspectRatio(MediaElement& element) {
    return hasPictureSize(element) ? element.aspectRatio() : "-";
}

std::string ElementFacts::runningTime(const Value& duration) {
    if (!duration.isNumber()) return "";
    // A number the formatter gives no text for ends as "", just like a value that is not a number.
    return DurationFormatter().stringForObjectValue(duration).value_or("");
}

std::string ElementFacts::collection(const MediaLibrary& library, const MediaElement& element) {
    const std::string identifier = text(element.identifier());
    // The table holds addresses of the library's own dictionary pointers, so nothing is copied.
    // Its order decides the answer: an identifier in both "elements" and "queue" is told as
    // "elements".
    const std::pair<const char*, const std::shared_ptr<platform::Dictionary>*> places[] = {
        {"elements", &library.elements()},
        {"trash", &library.trash()},
        {"error", &library.error()},
        {"queue", &library.queue()}};
    // A dictionary that is null is passed over, and an identifier found in none of them gives "".
    for (const auto& [name, dictionary] : places)
        if (*dictionary && (*dictionary)->contains(identifier)) return name;
    return "";
}

std::optional<PictureSize::Size> ElementFacts::displaySize(MediaElement& element,
                                                           MediaLibrary& library) {
    const auto metrics = element.imageMetrics();
    const Value displayed =
        metrics ? metrics->valueForKey("PicturesAsDisplayed") : platform::Value();
    // Missing metrics were turned into an empty Value above, so they end here together with a flag
    // that is absent or false.
    if (!displayed.isNumber() || !displayed.boolValue()) return std::nullopt;
    const std::string identifier = text(element.identifier());
    // A picture saved in the catalogue is read from its first bytes alone.
    const auto catalogue = std::dynamic_pointer_cast<Catalogue>(library.document());
    // The catalogue is asked only when the library's thumbnails have no entry for this identifier.
    // With an entry, or with another kind of document, the size is taken from the element's
    // thumbnail data below.
    if (catalogue && !(library.thumbnails() && library.thumbnails()->contains(identifier)))
        return catalogue->thumbnailSize(identifier);
    const Value data = element.thumbnailData();
    if (data.kind() != Value::Kind::Data) return std::nullopt;
    return PictureSize::ofJPEG(data.dataValue());
}

std::string ElementFacts::orientation(const std::optional<PictureSize::Size>& size) {
    if (!size) return "";
    // Only exactly equal sides are square: 1080 x 1080 is "square" and 1081 x 1080 is already
    // "landscape".
    if (size->width == size->height) return "square";
    return size->width > size->height ? "landscape" : "portrait";
}

nlohmann::ordered_json ElementFacts::summary(MediaElement& element, MediaLibrary& library) {
    // Looked at once and used for both status keys, so they speak of the same moment. They can
    // still differ in meaning: status may be 0 while statusName says "changed" or "no thumbnail".
    const FileStatus file = fileStatus(element);
    nlohmann::ordered_json json;
    json["identifier"] = text(element.identifier());
    json["name"] = text(element.name());
    json["path"] = text(element.path());
    json["duration"] = IndexWriter::number(element.duration());
    json["runningTime"] = runningTime(element.duration());
    json["pixelsWide"] = IndexWriter::number(element.pixelsWide());
    json["pixelsHigh"] = IndexWriter::number(element.pixelsHigh());
    json["resolution"] = shownResolution(element);
    json["aspectRatio"] = shownAspectRatio(element);
    json["videoCodec"] = IndexWriter::string(element.videoCodec());
    json["audioCodec"] = IndexWriter::string(element.audioCodec());
    json["status"] = file.status;
    json["statusName"] = statusName(element, library, file);
    json["collection"] = collection(library, element);
    return json;
}

ElementFacts::Membership ElementFacts::playlistsHolding(MediaLibrary& library) {
    Membership membership;
    if (!library.playlists()) return membership;
    // Turns the relation round, from members by playlist to names by element. An element in no
    // playlist gets no entry, so readers have to look it up with find.
    for (const auto& [identifier, value] : *library.playlists()) {
        const auto playlist = value.objectAs<MediaPlaylist>();
        if (!playlist) continue;
        for (const auto& member : ElementView::members(*playlist, library))
            if (member) membership[text(member->identifier())].push_back(text(playlist->name()));
    }
    return membership;
}

nlohmann::ordered_json ElementFacts::details(MediaElement& element, MediaLibrary& library,
                                             Pictures pictures, const Membership* membership) {
    nlohmann::ordered_json json = summary(element, library);
    json["size"] = IndexWriter::number(element.size());
    json["frameRate"] = IndexWriter::number(element.frameRate());
    const auto shown = displaySize(element, library);
    // Wrapping the number gives both branches a JSON type, so an unknown size is written as null
    // instead of the key being left out.
    json["displayWidth"] = shown ? nlohmann::ordered_json(shown->width) : nullptr;
    json["displayHeight"] = shown ? nlohmann::ordered_json(shown->height) : nullptr;
    json["orientation"] = shown ? nlohmann::ordered_json(orientation(shown)) : nullptr;
    json["assets"] = IndexWriter::number(element.assets());
    json["error"] = element.error();
    json["tool"] = IndexWriter::string(element.tool());
    // Why the file could not be read (or has no picture), as the tools said it.
    json["reason"] = nullptr;
    // Only a Catalogue can supply a reason; with another document, or an empty reason, the null
    // set above stays.
    if (const auto catalogue = std::dynamic_pointer_cast<Catalogue>(library.document()))
        if (std::string reason =
                catalogue->reasonForElementWithIdentifier(text(element.identifier()));
            !reason.empty())
            json["reason"] = std::move(reason);
    // Setting null first fixes the place of the three keys and keeps them present when isoDate
    // gives no date.
    json["creationDate"] = nullptr;
    json["modifiedDate"] = nullptr;
    json["importedDate"] = nullptr;
    if (auto date = IndexWriter::isoDate(element.creationDate())) json["creationDate"] = *date;
    if (auto date = IndexWriter::isoDate(element.modifiedDate())) json["modifiedDate"] = *date;
    if (auto date = IndexWriter::isoDate(element.importedDate())) json["importedDate"] = *date;
    json["batch"] = IndexWriter::string(element.batch());
    json["rating"] = IndexWriter::number(element.rating());
    json["playCount"] = IndexWriter::number(element.playCount());

    nlohmann::ordered_json keywords = nlohmann::ordered_json::array();
    if (const auto objects = element.userKeywordObjects()) {
        for (const Value& keyword : *objects)
            if (const auto object = keyword.objectAs<MediaUserKeyword>())
                keywords.push_back(text(object->name()));
    }
    json["keywords"] = keywords;
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    // Fields without text are left out altogether, so an element with none filled in gets an empty
    // object rather than null.
    for (const auto& field : library.activeUserFields()) {
        const Value value = element.valueForUndefinedKey(text(field->identifier()));
        if (value.isString() && !value.stringValue().empty())
            fields[text(field->name())] = value.stringValue();
    }
    json["fields"] = fields;
    nlohmann::ordered_json playlists = nlohmann::ordered_json::array();
    // The playlists are walked here only when the caller passed no membership. When listing many
    // elements, call playlistsHolding once and pass its result, or this walk is repeated for each
    // element. own is a named local because holding may refer to it until the lookup is done.
    const Membership own = membership ? Membership() : playlistsHolding(library);
    const Membership& holding = membership ? *membership : own;
    if (const auto found = holding.find(text(element.identifier())); found != holding.end())
        for (const auto& name : found->second) playlists.push_back(name);
    json["playlists"] = playlists;
    // With Pictures::Left both keys are absent, not false. The summary may still have asked about
    // the pictures, since statusName does so for an unchanged file with status 0.
    if (pictures == Pictures::Told) {
        json["thumbnail"] = hasThumbnail(element, library);
        json["storyboard"] = hasStoryboard(element, library);
    }
    return json;
}

}  // namespace reelkeep
