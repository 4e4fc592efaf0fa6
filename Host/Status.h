// Status: the outcome of a host operation that can fail: ok, or the kind of failure with a
// message for the user that says what failed, in the words of the thing that failed.
//
// Every kind stands for one exit status of `reelkeep` (exitStatus), which the README lists, so
// that a script can tell a catalogue held by another run from a name that matches nothing.
//
// A plain value; any thread.
#pragma once

#include <string>
#include <utility>

namespace reelkeep {

class [[nodiscard]] Status {
  public:
    enum class Code {
        Ok,
        Failed,        // the run failed: a tool, a file, the disk, the bus
        Usage,         // the command line asks for something that cannot be
        NotFound,      // a named element, playlist, field or file is not there
        Invalid,       // a value given does not do: a predicate that does not parse, a name
                       // that names more than one element
        Busy,          // another run holds the catalogue for writing
        BadCatalogue,  // the catalogue file is damaged, foreign or newer: refused, left as it is
    };

    // Ok.
    Status() = default;
    static Status ok() { return {}; }
    static Status failed(std::string message) { return {Code::Failed, std::move(message)}; }
    static Status usage(std::string message) { return {Code::Usage, std::move(message)}; }
    static Status notFound(std::string message) { return {Code::NotFound, std::move(message)}; }
    static Status invalid(std::string message) { return {Code::Invalid, std::move(message)}; }
    static Status busy(std::string message) { return {Code::Busy, std::move(message)}; }
    static Status badCatalogue(std::string message) {
        return {Code::BadCatalogue, std::move(message)};
    }

    bool isOk() const { return code_ == Code::Ok; }
    explicit operator bool() const { return isOk(); }
    Code code() const { return code_; }
    // Empty when ok.
    const std::string& message() const { return message_; }

    // The process exit status of the kind: 0 ok, 1 failed, 2 usage, 3 not found, 4 invalid,
    // 5 busy, 6 bad catalogue.
    int exitStatus() const { return static_cast<int>(code_); }

  private:
    Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

    Code code_ = Code::Ok;
    std::string message_;
};

}  // namespace reelkeep
