// Helpers of the model tests: a temporary folder with files in it, a home folder of the test
// process's own for the user's trash, a Document that records what the library asks of it, and
// an archived object with keys of the test's choosing.
//
// Header-only; each test uses its own instances on its own thread.
#pragma once

#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"
#include "Shared/classes/Document.h"
#include "Shared/classes/MediaLibrary.h"

namespace reelkeep::test {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::error_code error;
        std::string pattern =
            (std::filesystem::temp_directory_path(error) / "reelkeep-model-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Makes a file holding text; answers its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path_, error))
            result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

  private:
    std::string path_;
};

// The test process's own home folder, whose data folder holds the user's trash
// (<home>/data/Trash): HOME and XDG_DATA_HOME point into it from the first call on, for the rest
// of the process. Empty when GLib had fixed its folders before (then nothing may be trashed, or
// it would reach the real user's trash).
inline std::string trashTestHome() {
    static const TemporaryFolder home;
    static const bool ours = [] {
        if (home.path().empty()) return false;
        const std::string data = home.path() + "/data";
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        return home.path() == g_get_home_dir() && data == g_get_user_data_dir();
    }();
    return ours ? home.path() : std::string();
}

// A Document that answers from its own stores and records every call, "operation identifier".
class RecordingDocument : public Document {
  public:
    std::vector<std::string> calls;
    std::map<std::string, platform::Value> icons, thumbnails, storyboards;

    void updateChangeCount(ChangeType change) override {
        calls.push_back("updateChangeCount " + std::to_string(static_cast<int>(change)));
    }
    platform::Value iconDataForPlaylistWithIdentifier(const std::string& identifier) override {
        return lookup("iconData", icons, identifier);
    }
    platform::Value thumbnailDataForElementWithIdentifier(const std::string& identifier) override {
        return lookup("thumbnailData", thumbnails, identifier);
    }
    platform::Value storyboardDataForElementWithIdentifier(const std::string& identifier) override {
        return lookup("storyboardData", storyboards, identifier);
    }
    void removeIconDataForPlaylistWithIdentifier(const std::string& identifier) override {
        calls.push_back("removeIconData " + identifier);
        icons.erase(identifier);
    }
    void removeThumbnailDataForElementWithIdentifier(const std::string& identifier) override {
        calls.push_back("removeThumbnailData " + identifier);
        thumbnails.erase(identifier);
    }
    void removeStoryboardDataForElementWithIdentifier(const std::string& identifier) override {
        calls.push_back("removeStoryboardData " + identifier);
        storyboards.erase(identifier);
    }

  private:
    platform::Value lookup(const std::string& operation,
                           const std::map<std::string, platform::Value>& store,
                           const std::string& identifier) {
        calls.push_back(operation + " " + identifier);
        const auto found = store.find(identifier);
        return found == store.end() ? platform::Value() : found->second;
    }
};

// A document double with its library, made as a host makes them, and the centre that the
// library's notifications go to.
struct LibraryWithDocument {
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
    std::shared_ptr<platform::NotificationCenter> center =
        std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<MediaLibrary> library = MediaLibrary::initWithDocument(document, center);
};

// An archived object of any class name with just the given keys, as another writer might make.
class PartialRecord : public platform::Object {
  public:
    PartialRecord(std::string name, std::vector<platform::Dictionary::Entry> keys)
        : name_(std::move(name)), keys_(std::move(keys)) {}
    std::string className() const override { return name_; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        for (const auto& [key, value] : keys_) coder.encodeObject(value, key);
    }

  private:
    std::string name_;
    std::vector<platform::Dictionary::Entry> keys_;
};

}  // namespace reelkeep::test
