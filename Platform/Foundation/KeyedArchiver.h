// KeyedArchiver: writes a Value graph as the platform's keyed archive (NSKeyedArchiver format):
// a binary property list with $archiver, $version 100000, $top {root: UID} and an $objects table
// whose entry 0 is "$null".
//
// Strings, numbers and data are plain table entries; dates, arrays, dictionaries, sets, the null
// marker and model objects are table entries with a $class reference to a class entry
// ($classname, $classes ending in "NSObject"). A collection or model object referenced several
// times is written once; equal scalars share one entry. Mutable collections are written under
// their mutable class names. An absent member of an array is written as the null marker
// (NSNull), as the platform stores it; an absent value under a key is the null reference.
//
// A model object writes its keys through encodeObject / encodeBool / encodeInt64 /
// encodeDouble while the archiver calls its encodeWithCoder; those calls are valid only then.
//
// Threads: one archiver per archive, on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace reelkeep::platform {

class Dictionary;
class Array;

class KeyedArchiver {
  public:
    // Nesting of collections and objects deeper than this makes the archive fail. Deep enough
    // for every predicate the parser accepts (a compound costs two levels: itself and its array
    // of subpredicates), so that no smart collection a user could type is lost when saved.
    static constexpr int kMaximumDepth = 256;

    // The archive of root as the root object (an absent root is the null reference); empty
    // bytes when it cannot be written (nesting beyond kMaximumDepth).
    static Bytes archivedDataWithRootObject(const Value& root);

    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // Object encoding: an absent value is stored as the archive's null reference.
    void encodeObject(const Value& value, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeInt64(std::int64_t value, std::string_view key);
    void encodeDouble(double value, std::string_view key);

  private:
    KeyedArchiver();
    std::uint64_t reference(const Value& value);
    std::uint64_t memberReference(const Value& member);
    std::uint64_t classReference(const std::string& name, const std::vector<std::string>& chain);
    std::uint64_t reserve();

    std::shared_ptr<Array> objects_;
    // Collections and objects by address. Each one written is held in written_ until the
    // archive is done, so that no address here can be reused by a value an encoder makes later.
    std::unordered_map<const void*, std::uint64_t> byIdentity_;
    std::vector<Value> written_;
    std::unordered_map<std::string, std::uint64_t> byContent_;
    std::unordered_map<std::string, std::uint64_t> classes_;
    std::shared_ptr<Dictionary> current_;  // the object whose encodeWithCoder is running
    int depth_ = 0;
    bool failed_ = false;
};

}  // namespace reelkeep::platform
