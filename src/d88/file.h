// The one thing the reader asks of the platform: a regular file opened for
// reading, and reads at absolute offsets. One implementation per platform
// (file_posix.cpp, file_win32.cpp); nothing else in the reader calls the
// system.

#ifndef D88UNPACK_D88_FILE_H_
#define D88UNPACK_D88_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace d88 {

class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` (UTF-8) for reading. Only a regular file is accepted, and
  // opening never blocks (a FIFO is refused, not waited on). Returns false
  // with `error` saying why: "is a directory", "not a regular file", or the
  // system's reason.
  bool Open(const std::string& path, std::string* error);
  void Close();
  bool IsOpen() const;

  // The size the file had when it was opened.
  uint64_t Size() const { return size_; }

  // Reads up to `size` bytes at `offset` into `dest`; returns the bytes read,
  // fewer only at the end of the file or on a read error.
  size_t ReadAt(uint64_t offset, uint8_t* dest, size_t size) const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE; nullptr when closed
#else
  int fd_ = -1;
#endif
  uint64_t size_ = 0;
};

}  // namespace d88

#endif  // D88UNPACK_D88_FILE_H_
