// Writing into the output tree.
//
// Every path is resolved relative to a directory handle and never follows a
// symbolic link in its last component, and every name is checked here, the
// one place where names taken from a disk meet the file system, to be one
// component (IsOneComponent): nothing can be placed outside the directory
// it is written to. The run never changes the process's working directory.
// One implementation per platform (output_posix.cpp, output_win32.cpp).

#ifndef D88UNPACK_TOOL_OUTPUT_H_
#define D88UNPACK_TOOL_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace d88unpack {

// Why a directory or file could not be made.
struct OutputError {
  std::string reason;  // "cannot create: Permission denied"
  // The file system takes nothing more (it is full, over quota or read-only):
  // a run goes no further.
  bool no_room = false;
  // The run was interrupted (see interrupt.h) while the file was written;
  // the file is gone.
  bool interrupted = false;
};

// A directory that files and directories are created in.
class OutputDir {
 public:
  OutputDir() = default;  // no directory
  ~OutputDir() { Close(); }
  OutputDir(OutputDir&& other) noexcept;
  OutputDir& operator=(OutputDir&& other) noexcept;
  OutputDir(const OutputDir&) = delete;
  OutputDir& operator=(const OutputDir&) = delete;

  // The directory that output goes under: `path`, or the working directory
  // for an empty one. On failure the result is not open and `error` says why.
  // `what` begins the error: what the directory was to be used for.
  static OutputDir OpenRoot(const std::string& path, std::string* error,
                            const char* what = "cannot use as output directory");

  // Creates directory `name` in this one unless a directory of that name is
  // already there, and opens it. Refuses a name that is not one component
  // and a symbolic link standing in its place. On failure the result is not
  // open and `error` says why.
  OutputDir OpenSubdirectory(const std::string& name, OutputError* error) const;
  // Opens directory `name` in this one, which must be there already.
  OutputDir OpenExistingSubdirectory(const std::string& name, OutputError* error) const;

  // Writes `size` bytes as the file `name` in this directory. An existing
  // file of that name is replaced (removed first, so a hard link to a file
  // elsewhere is never written through); a name that is not one component,
  // and a symbolic link or a directory of that name, are refused. On failure,
  // and when the run is interrupted while the file is open, nothing partial
  // is left behind and `error` says why.
  bool WriteFile(const std::string& name, const uint8_t* data, size_t size,
                 OutputError* error) const;

  // Reads the regular file `name` of this directory into `data`, if there
  // is one: true with `*found` false when there is none. A symbolic link is
  // not followed; it, a directory or anything else that isn't a regular
  // file, and a file larger than `max_size`, are refused with `error`
  // saying why.
  bool ReadFile(const std::string& name, size_t max_size, std::vector<uint8_t>* data, bool* found,
                std::string* error) const;

  bool IsOpen() const;

 private:
  void Close();

#ifdef _WIN32
  // Opens directory `name` in this one with an NtCreateFile disposition.
  OutputDir Open(const std::string& name, unsigned long disposition, OutputError* error) const;
  void* handle_ = nullptr;  // HANDLE
#else
  int fd_ = -1;  // or AT_FDCWD for the working directory; in the web page's build, a number
#endif
};

// Writes `text` as the file at `path` (relative to the working directory):
// first under a temporary name in the same directory, then renamed over
// `path` once complete, so that `path` never holds a part of it. On failure
// nothing is left behind and `error` says why.
bool WriteWholeFile(const std::string& path, std::string_view text, std::string* error);

// The two halves of WriteWholeFile, for a writer that checks what it wrote
// before it puts it in place: writes `text` under a temporary name beside
// `path` (set in `temporary`), and renames that over `path`. Each removes
// the temporary file when it fails; DiscardTemporary removes it otherwise.
bool WriteTemporary(const std::string& path, std::string_view text, std::string* temporary,
                    std::string* error);
bool CommitTemporary(const std::string& temporary, const std::string& path, std::string* error);
void DiscardTemporary(const std::string& temporary);

// Bytes to write over a copy, at `offset` of the file.
struct Patch {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// As WriteTemporary, with a copy of the file at `source` (the system copies
// it, without the bytes passing through the program where it can) and then
// `patches` written over it. `size` is how long the copy must be: a source
// that is shorter fails.
bool WritePatchedCopy(const std::string& source, uint64_t size, const std::vector<Patch>& patches,
                      const std::string& path, std::string* temporary, std::string* error);

// A name for a temporary file beside `path`, in its directory: one that no
// other run picks (a random number of the run, and a count).
std::string TemporaryNameBeside(const std::string& path);

// Whether `name` names an entry of one directory: not empty, not "." or
// "..", and without a byte the system reads as a path separator ('/'; on
// Windows also '\\' and ':', which names a stream) or a NUL.
bool IsOneComponent(std::string_view name);

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_OUTPUT_H_
