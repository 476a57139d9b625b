// Writing into the output tree.
//
// Every path is resolved relative to a directory handle and never follows a
// symbolic link in its last component, so names taken from a disk can't
// place anything outside the directory they are written to. The run never
// changes the process's working directory. One implementation per platform
// (output_posix.cpp, output_win32.cpp).

#ifndef D88UNPACK_TOOL_OUTPUT_H_
#define D88UNPACK_TOOL_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace d88unpack {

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
  static OutputDir OpenRoot(const std::string& path, std::string* error);

  // Creates directory `name` in this one unless a directory of that name is
  // already there, and opens it. Refuses a symbolic link standing in its
  // place. On failure the result is not open and `error` says why.
  OutputDir OpenSubdirectory(const std::string& name, std::string* error) const;

  // Writes `size` bytes as the file `name` in this directory. An existing
  // file of that name is replaced (removed first, so a hard link to a file
  // elsewhere is never written through); a symbolic link or a directory of
  // that name is refused. On failure nothing partial is left behind and
  // `error` says why.
  bool WriteFile(const std::string& name, const uint8_t* data, size_t size,
                 std::string* error) const;

  bool IsOpen() const;

 private:
  void Close();

#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE
#else
  int fd_ = -1;  // or AT_FDCWD for the working directory
#endif
};

// Whether a name from a disk can be used as a file name in one directory:
// not empty, not "." or "..", no '/'.
bool IsSafeFileName(const std::string& name);

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_OUTPUT_H_
