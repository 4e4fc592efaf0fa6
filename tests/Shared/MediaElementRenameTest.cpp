/*
 * Exercises renaming a media element against real files in a temporary folder. The tests write a
 * file, build an element for it, set the element's name, then compare the folder listing, file
 * contents and stored path, so a rename that moves the file but leaves the element stale, or the
 * reverse, fails. Refused renames are checked the same way, with the expectation that neither side
 * changes. The fixture supplies the folder and the library, fresh for each test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Foundation/Dictionary.h"
#include "Shared/classes/MediaElement.h"
#include "Shared/classes/MediaLibrary.h"
#include "tests/Shared/ModelTestSupport.h"

using namespace reelkeep;
using platform::Bytes;
using platform::Value;
using test::TemporaryFolder;
using Names = std::vector<std::string>;

namespace {

class MediaElementRenameTest : public ::testing::Test {
  protected:
    // An element of the library for a new file of that name in the folder.
    std::shared_ptr<MediaElement> elementFor(const std::string& name) {
        // The content repeats the original name, so a later read shows which file ended up under a
        // given name.
        return MediaElement::initWithLibrary(library_, Value(folder_.write(name, "video " + name)));
    }

    TemporaryFolder folder_;
    std::shared_ptr<MediaLibrary> library_ = MediaLibrary::make();
};

}  // namespace

TEST_F(MediaElementRenameTest, AnotherNameMovesTheFileAndKeepsTheExtension) {
    const auto element = elementFor("Holiday 2015.mov");
    element->setName(Value("Été à la mer"));
    EXPECT_EQ(folder_.names(), Names{"Été à la mer.mov"});
    // The content still carries the first name, which shows that the file was moved and not
    // written anew.
    EXPECT_EQ(folder_.read("Été à la mer.mov"), "video Holiday 2015.mov");
    EXPECT_EQ(element->path().stringValue(), folder_.file("Été à la mer.mov"));
    EXPECT_EQ(element->name().stringValue(), "Été à la mer");

    element->setValueForKey(Value("Summer"), "name");
    EXPECT_EQ(folder_.names(), Names{"Summer.mov"}) << "keyed writing of name renames too";
    EXPECT_EQ(MediaElement::pathWithBookmarkData(element->bookmark()), folder_.file("Summer.mov"))
        << "the bookmark still finds the file";
}

TEST_F(MediaElementRenameTest, AChangeOfCaseGoesThroughATemporaryName) {
    const auto element = elementFor("clip.mov");
    // Only the first letter differs, so on a file system that ignores case the target name already
    // appears to exist, as the file itself.
    element->setName(Value("Clip"));
    EXPECT_EQ(folder_.names(), Names{"Clip.mov"}) << "no temporary file is left";
    EXPECT_EQ(element->path().stringValue(), folder_.file("Clip.mov"));

    element->setName(Value("Clip"));
    EXPECT_EQ(folder_.names(), Names{"Clip.mov"}) << "the same name ends where it began";
    EXPECT_EQ(element->path().stringValue(), folder_.file("Clip.mov"));
    EXPECT_EQ(folder_.read("Clip.mov"), "video clip.mov");
}

TEST_F(MediaElementRenameTest, NeverReplacesAnotherFile) {
    const auto a = elementFor("a.mov");
    elementFor("b.mov");
    a->setName(Value("b"));
    // The target b.mov is taken, so the whole rename is dropped: both files, their contents and
    // the element's path stay as they were.
    EXPECT_EQ(folder_.names(), (Names{"a.mov", "b.mov"}));
    EXPECT_EQ(folder_.read("a.mov"), "video a.mov");
    EXPECT_EQ(folder_.read("b.mov"), "video b.mov");
    EXPECT_EQ(a->path().stringValue(), folder_.file("a.mov"));

    // On a case-sensitive file system another file may hold the new letter case; the file then
    // gets its old name back instead of keeping the temporary one.
    const auto lower = elementFor("clip.mov");
    elementFor("Clip.mov");
    lower->setName(Value("Clip"));
    // The list is expected in byte order, which puts the capital C before every lower-case name.
    EXPECT_EQ(folder_.names(), (Names{"Clip.mov", "a.mov", "b.mov", "clip.mov"}));
    EXPECT_EQ(folder_.read("Clip.mov"), "video Clip.mov");
    EXPECT_EQ(folder_.read("clip.mov"), "video clip.mov");
    EXPECT_EQ(lower->path().stringValue(), folder_.file("clip.mov"));
}

TEST_F(MediaElementRenameTest, RefusesNamesThatLeaveTheFolderOrNameNoFile) {
    const auto element = elementFor("clip.mov");
    // The subfolder really exists, so "sub/x" would have somewhere to go if separators were
    // accepted.
    std::filesystem::create_directory(folder_.file("sub"));
    const Value refused[] = {Value(""),
                             Value("."),
                             Value(".."),
                             Value("sub/x"),
                             Value("../escape"),
                             Value("/tmp/abs"),
                             Value(std::string("a\0b", 3)),
                             Value::integer(5),
                             Value()};
    for (const auto& name : refused) {
        SCOPED_TRACE(name.description());
        element->setName(name);
        // The listing includes the subfolder, so two entries are expected after each refusal.
        EXPECT_EQ(folder_.names(), (Names{"clip.mov", "sub"}));
        EXPECT_TRUE(std::filesystem::is_empty(folder_.file("sub")));
        EXPECT_EQ(element->path().stringValue(), folder_.file("clip.mov"));
    }
}

TEST_F(MediaElementRenameTest, AFileWithoutExtensionGetsNoDot) {
    const auto element = elementFor("README");
    element->setName(Value("NOTES"));
    EXPECT_EQ(folder_.names(), Names{"NOTES"});
    EXPECT_EQ(element->path().stringValue(), folder_.file("NOTES"));
    // A change of case alone must also work when there is no extension to carry over.
    element->setName(Value("notes"));
    EXPECT_EQ(folder_.names(), Names{"notes"});
}

TEST_F(MediaElementRenameTest, FindsAMovedFileThroughItsBookmarkFirst) {
    const auto element = elementFor("old.mov");
    // The file is moved without telling the element, so its stored path is out of date and only
    // the bookmark can still lead to the file.
    std::filesystem::rename(folder_.file("old.mov"), folder_.file("moved elsewhere.mov"));
    element->setName(Value("new"));
    EXPECT_EQ(folder_.names(), Names{"new.mov"});
    EXPECT_EQ(element->path().stringValue(), folder_.file("new.mov"));
}

TEST_F(MediaElementRenameTest, AnUnresolvableBookmarkTouchesNothing) {
    const auto element = elementFor("clip.mov");
    // These four bytes resolve to no file. The stored path is still right, yet the rename must not
    // fall back on it.
    element->setBookmark(Value::data(Bytes{'n', 'o', 'p', 'e'}));
    element->setName(Value("other"));
    EXPECT_EQ(folder_.names(), Names{"clip.mov"});
    EXPECT_EQ(element->path().stringValue(), folder_.file("clip.mov"));

    const auto withoutBookmark = elementFor("plain.mov");
    withoutBookmark->setBookmark(Value());
    withoutBookmark->setName(Value("other"));
    EXPECT_EQ(folder_.names(), (Names{"clip.mov", "plain.mov"})) << "the path alone is not used";
    EXPECT_EQ(withoutBookmark->path().stringValue(), folder_.file("plain.mov"));
}

TEST_F(MediaElementRenameTest, ANameInTheDictionaryOfANewElementRenamesItsFile) {
    const std::string path = folder_.write("Holiday 2015.mov", "video");
    // The name differs from the file's own, so applying it means a rename. That goes through the
    // bookmark, which therefore has to be in effect by the time the name is written.
    const auto dictionary = platform::Dictionary::make({
        {"path", Value(path)},
        {"bookmark", MediaElement::bookmarkDataWithPath(path)},
        {"name", Value("Rome")},
    });
    const auto element = MediaElement::initWithDictionary(dictionary);
    EXPECT_EQ(folder_.names(), Names{"Rome.mov"}) << "keyed writing of name renames the file";
    EXPECT_EQ(folder_.read("Rome.mov"), "video");
    EXPECT_EQ(element->path().stringValue(), folder_.file("Rome.mov"));
    EXPECT_EQ(element->name().stringValue(), "Rome");
}
