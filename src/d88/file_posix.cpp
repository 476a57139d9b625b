/*
 * Implements File for POSIX systems. Open accepts only a regular file and records its size from
 * fstat at open time. ReadAt uses pread at absolute offsets, so reads never move or depend on a
 * shared file position.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "file.h"

namespace d88 {

bool File::Open(const std::string& path, std::string* error) {
  // Closing first keeps a reopened File from holding its previous descriptor.
  Close();
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
  size_ = 0;
}

bool File::IsOpen() const {
  return fd_ >= 0;
}

size_t File::ReadAt(uint64_t offset, uint8_t* dest, size_t size) const {
  size_t done = 0;
  // Offsets past INT64_MAX can't be expressed as off_t, so the read stops there with what it has.
  while (done < size && offset + done <= static_cast<uint64_t>(INT64_MAX)) {
    const ssize_t got = ::pread(fd_, dest + done, size - done, static_cast<off_t>(offset + done));
    // An interrupted call is retried; 0 (end of file) or another error ends the read short.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace d88
