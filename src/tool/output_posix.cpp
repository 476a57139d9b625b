#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "interrupt.h"
#include "output.h"

namespace d88unpack {
namespace {

std::string Reason(const char* what, int error_number) {
  return std::string(what) + ": " + std::strerror(error_number);
}

// Writes `size` bytes to `fd`, or until the run is interrupted when
// `interruptible`. Returns 0, or the error number of the write that failed.
int WriteAll(int fd, const uint8_t* data, size_t size, bool interruptible) {
  size_t done = 0;
  while (done < size && !(interruptible && Interrupted() != 0)) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return put < 0 ? errno : ENOSPC;
    }
    done += static_cast<size_t>(put);
  }
  return 0;
}

OutputError Failure(const char* what, int error_number) {
  return {.reason = Reason(what, error_number),
          .no_room = error_number == ENOSPC || error_number == EDQUOT || error_number == EROFS};
}

bool IsSymbolicLink(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

OutputDir::OutputDir(OutputDir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputDir& OutputDir::operator=(OutputDir&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void OutputDir::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
}

bool OutputDir::IsOpen() const {
  return fd_ >= 0 || fd_ == AT_FDCWD;
}

OutputDir OutputDir::OpenRoot(const std::string& path, std::string* error) {
  OutputDir dir;
  if (path.empty()) {
    dir.fd_ = AT_FDCWD;
    return dir;
  }
#ifdef O_PATH
  // A handle that only names the directory: enough for the *at calls, and it
  // works for a directory that may be written but not listed.
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  dir.fd_ = ::open(path.c_str(), flags);
  if (dir.fd_ < 0) {
    *error = Reason("cannot use as output directory", errno);
  }
  return dir;
}

OutputDir OutputDir::OpenSubdirectory(const std::string& name, OutputError* error) const {
  OutputDir dir;
  if (!IsOneComponent(name)) {
    *error = {.reason = "cannot create directory: not a plain name"};
    return dir;
  }
  if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
    *error = Failure("cannot create directory", errno);
    return dir;
  }
  dir.fd_ = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd_ < 0) {
    const int saved = errno;
    *error = IsSymbolicLink(fd_, name) ? OutputError{.reason = "is a symbolic link, not followed"}
                                       : Failure("cannot enter directory", saved);
  }
  return dir;
}

bool OutputDir::WriteFile(const std::string& name, const uint8_t* data, size_t size,
                          OutputError* error) const {
  if (!IsOneComponent(name)) {
    *error = {.reason = "cannot create: not a plain name"};
    return false;
  }
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::openat(fd_, name.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST) {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        *error = {.reason = "is a symbolic link, not followed"};
        return false;
      }
      if (S_ISDIR(st.st_mode)) {
        *error = Failure("cannot create", EISDIR);
        return false;
      }
    }
    if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
      *error = Failure("cannot replace", errno);
      return false;
    }
    fd = ::openat(fd_, name.c_str(), flags, 0666);
  }
  if (fd < 0) {
    *error = Failure("cannot create", errno);
    return false;
  }
  // Nothing partial stays: a failed write, a failed close or an interruption
  // while the file is open removes it.
  auto remove = [&](OutputError why) {
    ::close(fd);
    ::unlinkat(fd_, name.c_str(), 0);
    *error = std::move(why);
    return false;
  };
  if (const int failed = WriteAll(fd, data, size, true); failed != 0) {
    return remove(Failure("write failed", failed));
  }
  if (Interrupted() != 0) {
    return remove({.reason = "interrupted", .interrupted = true});
  }
  if (::close(fd) != 0) {
    *error = Failure("close failed", errno);
    ::unlinkat(fd_, name.c_str(), 0);
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, std::string_view text, std::string* error) {
  const std::string temporary = TemporaryNameBeside(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = Reason("cannot create", errno);
    return false;
  }
  if (const int failed =
          WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
      failed != 0) {
    *error = Reason("write failed", failed);
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Reason("cannot write", errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace d88unpack
