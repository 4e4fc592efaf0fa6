// Bookmark data of a file as they read once the file has been replaced at its path, as a package
// upgrade replaces /usr/bin/ffmpeg: the stored path and device, an inode that is found nowhere,
// and no birth time. Empty when no bookmark can be made of the path.
#pragma once

#include <string>

#include "Platform/Foundation/BookmarkData.h"
#include "Platform/Foundation/Dictionary.h"
#include "Platform/Foundation/PropertyList.h"

namespace reelkeep::bench {

inline platform::Bytes replacedBookmark(const std::string& path) {
    using platform::Value;
    const auto made = platform::BookmarkData::create(path);
    if (!made) return {};
    const auto fields = platform::PropertyList::readBinary(*made).dictionaryValue();
    auto replaced = platform::Dictionary::make({
        {"path", fields->valueForKey("path")},
        {"device", fields->valueForKey("device")},
        {"inode", Value::unsignedInteger(0xFFFFFFF0u)},  // freed by the upgrade
    });
    return platform::PropertyList::writeBinary(Value(replaced));
}

}  // namespace reelkeep::bench
