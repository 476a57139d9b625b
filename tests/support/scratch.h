// Scratch directories for tests, and what a test sees of a directory tree.

#ifndef D88UNPACK_TESTS_SUPPORT_SCRATCH_H_
#define D88UNPACK_TESTS_SUPPORT_SCRATCH_H_

#include <filesystem>
#include <map>
#include <string>

namespace d88test {

// A directory tree: path relative to its root -> what is there (see Snapshot).
using Tree = std::map<std::string, std::string>;

// A fresh directory, removed with everything in it when this goes away. It
// lies under $TMPDIR when that is set, else on /dev/shm when there is one
// (tests write and remove many small files), else in the system's temporary
// directory.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Every entry below `root`, by generic path relative to it: "<dir>" for a
// directory, "-> target" for a symbolic link, "<other>" for anything else
// that isn't a regular file, and for a file its contents: whole with
// `whole_files`, else as Summary shows them.
Tree Snapshot(const std::filesystem::path& root, bool whole_files = false);

// A file's contents as a snapshot shows them: short ones as they are, longer
// ones as their size and a 64-bit FNV-1a hash, so that a failing comparison
// stays readable.
std::string Summary(const std::string& contents);

std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace d88test

#endif  // D88UNPACK_TESTS_SUPPORT_SCRATCH_H_
