// SmallFileSystem: a memory file system of a given size mounted on a folder, to fill a disk in a
// test. The mount lives in a mount namespace of the test process's own (made here: as root, or
// in a user namespace of its own), which the programs it starts share and nothing else sees.
//
// Ownership: unmounts when it goes. Threads: made before the test starts threads (a user
// namespace needs a single-threaded process).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace reelkeep::test {

class SmallFileSystem {
  public:
    // Mounts bytes of tmpfs on folder (made when missing); null with the reason in error when
    // this machine does not let the test mount one.
    static std::unique_ptr<SmallFileSystem> mount(const std::filesystem::path& folder,
                                                  std::size_t bytes, std::string& error);
    ~SmallFileSystem();

    const std::filesystem::path& folder() const { return folder_; }
    // Fills what is left with one file, name, beside the others; its size.
    std::size_t fill(const std::string& name) const;
    // Mounts it again read-only, its files kept; false when that fails.
    bool makeReadOnly() const;

    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  private:
    explicit SmallFileSystem(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

}  // namespace reelkeep::test
