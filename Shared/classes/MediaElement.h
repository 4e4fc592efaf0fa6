// MediaElement: the catalogue record of one video file, the unit of work of every importer
// operation and the payload of every delivery.
//
// The record travels between the programs in its archived form (class "MediaElement", its keys
// in declared order, `error` by boolean encoding, `library` never archived). Its fields are
// Values: strings, numbers, data and dates are immutable, so a setter keeps its own copy in
// effect; `imageMetrics`, `userKeywords` and `userFields` are shared collections, so a change
// made through any holder is seen by all. Every field may be absent except `error`.
//
// Ownership: the element is held by std::shared_ptr; it refers to its library weakly.
// Threads: every field accessor may be called from any thread (fields are read and set whole,
// under the element's own lock); the collections it shares are not synchronised, and the
// element is worked on by one operation at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/ModelProperty.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"

namespace reelkeep {

class MediaLibrary;

// The asset bits of MediaElement::assets.
inline constexpr std::int64_t MediaAssetProperties = 1;
inline constexpr std::int64_t MediaAssetThumbnail = 2;
inline constexpr std::int64_t MediaAssetStoryboard = 4;
inline constexpr std::int64_t MediaAssetAll = 7;

class MediaElement : public platform::Object {
  public:
    using Value = platform::Value;

    // A blank element: every field absent, `error` false.
    static std::shared_ptr<MediaElement> make();
    // Decodes an element from the unarchiver's current object: a blank element whose fields are
    // set through their setters in declared order.
    static std::shared_ptr<MediaElement> initWithCoder(platform::KeyedUnarchiver& coder);
    // Adds the class to an unarchiver's allow-list.
    static void allowInArchive(platform::KeyedUnarchiver::Classes& classes);

    std::string className() const override { return "MediaElement"; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;

    // The fields, in declared order.
    std::shared_ptr<MediaLibrary> library() const;
    void setLibrary(const std::shared_ptr<MediaLibrary>& library);
    Value owner() const { return get(Field::owner); }
    void setOwner(const Value& value) { set(Field::owner, value); }
    Value identifier() const { return get(Field::identifier); }
    void setIdentifier(const Value& value) { set(Field::identifier, value); }
    Value assets() const { return get(Field::assets); }
    void setAssets(const Value& value) { set(Field::assets, value); }
    Value tool() const { return get(Field::tool); }
    void setTool(const Value& value) { set(Field::tool, value); }
    Value batch() const { return get(Field::batch); }
    void setBatch(const Value& value) { set(Field::batch, value); }
    bool error() const { return error_.load(); }
    void setError(bool error) { error_.store(error); }
    Value path() const { return get(Field::path); }
    void setPath(const Value& value) { set(Field::path, value); }
    Value bookmark() const { return get(Field::bookmark); }
    void setBookmark(const Value& value) { set(Field::bookmark, value); }
    Value checksum() const { return get(Field::checksum); }
    void setChecksum(const Value& value) { set(Field::checksum, value); }
    Value size() const { return get(Field::size); }
    void setSize(const Value& value) { set(Field::size, value); }
    Value duration() const { return get(Field::duration); }
    void setDuration(const Value& value) { set(Field::duration, value); }
    Value pixelsWide() const { return get(Field::pixelsWide); }
    void setPixelsWide(const Value& value) { set(Field::pixelsWide, value); }
    Value pixelsHigh() const { return get(Field::pixelsHigh); }
    void setPixelsHigh(const Value& value) { set(Field::pixelsHigh, value); }
    Value frameRate() const { return get(Field::frameRate); }
    void setFrameRate(const Value& value) { set(Field::frameRate, value); }
    Value videoCodec() const { return get(Field::videoCodec); }
    void setVideoCodec(const Value& value) { set(Field::videoCodec, value); }
    Value audioCodec() const { return get(Field::audioCodec); }
    void setAudioCodec(const Value& value) { set(Field::audioCodec, value); }
    Value creationDate() const { return get(Field::creationDate); }
    void setCreationDate(const Value& value) { set(Field::creationDate, value); }
    Value modifiedDate() const { return get(Field::modifiedDate); }
    void setModifiedDate(const Value& value) { set(Field::modifiedDate, value); }
    Value importedDate() const { return get(Field::importedDate); }
    void setImportedDate(const Value& value) { set(Field::importedDate, value); }
    Value playCount() const { return get(Field::playCount); }
    void setPlayCount(const Value& value) { set(Field::playCount, value); }
    Value rating() const { return get(Field::rating); }
    void setRating(const Value& value) { set(Field::rating, value); }
    // The shared collections: null when absent.
    std::shared_ptr<platform::Dictionary> imageMetrics() const;
    void setImageMetrics(const std::shared_ptr<platform::Dictionary>& metrics);
    std::shared_ptr<platform::Array> userKeywords() const;
    void setUserKeywords(const std::shared_ptr<platform::Array>& keywords);
    std::shared_ptr<platform::Dictionary> userFields() const;
    void setUserFields(const std::shared_ptr<platform::Dictionary>& fields);

    // Asset bits: `assets` becomes a new integer holding assets | mask, or assets & ~mask.
    void addAssets(std::int64_t mask);
    void removeAssets(std::int64_t mask);
    // True when none of the mask's bits is set; an absent `assets` counts as 0.
    bool requiresAssets(std::int64_t mask) const;

    // The 24 archived keys in declared order, absent values left out, `error` as a boolean;
    // each value is the element's own object (the collections are the live ones).
    std::shared_ptr<platform::Dictionary> dictionaryRepresentation() const;
    std::string description() const override;

    // Keyed access to the fields by name; other keys read as absent and are ignored on write.
    Value valueForKey(std::string_view key) const override;
    void setValueForKey(const Value& value, std::string_view key) override;

    // A new random UUID in its 36-character upper-case text form.
    static std::string generateUUID();
    // Bookmark data for the file at path, or absent when none can be made.
    static Value bookmarkDataWithPath(const std::string& path);
    // The current path of the file that bookmark data lead to, or nothing.
    static std::optional<std::string> pathWithBookmarkData(const Value& bookmark);

  private:
    enum class Field : std::size_t {
        owner,
        identifier,
        assets,
        tool,
        batch,
        path,
        bookmark,
        checksum,
        size,
        duration,
        pixelsWide,
        pixelsHigh,
        frameRate,
        videoCodec,
        audioCodec,
        creationDate,
        modifiedDate,
        importedDate,
        playCount,
        rating,
        imageMetrics,
        userKeywords,
        userFields,
        count
    };
    using Property = platform::ModelProperty<MediaElement>;
    static const std::array<Property, 24> kProperties;

    MediaElement() = default;
    Value get(Field field) const;
    void set(Field field, const Value& value);
    // Table adapters for the fields that are not plain Values.
    Value errorValue() const { return Value::boolean(error()); }
    void setErrorValue(const Value& value) { setError(value.boolValue()); }
    Value imageMetricsValue() const { return get(Field::imageMetrics); }
    void setImageMetricsValue(const Value& value) { set(Field::imageMetrics, value); }
    Value userKeywordsValue() const { return get(Field::userKeywords); }
    void setUserKeywordsValue(const Value& value) { set(Field::userKeywords, value); }
    Value userFieldsValue() const { return get(Field::userFields); }
    void setUserFieldsValue(const Value& value) { set(Field::userFields, value); }
    template <Field F>
    Value getField() const {
        return get(F);
    }
    template <Field F>
    void setField(const Value& value) {
        set(F, value);
    }

    // Guarded by mutex_: every Value field; each is read and replaced whole.
    mutable std::mutex mutex_;
    std::array<Value, static_cast<std::size_t>(Field::count)> fields_;
    std::weak_ptr<MediaLibrary> library_;
    std::atomic<bool> error_{false};
};

}  // namespace reelkeep
