/*
 * Implements the output tree on POSIX systems and in the web page's build. An OutputDir holds a
 * directory descriptor, and each entry is made, opened or removed with an *at call relative to it,
 * using O_NOFOLLOW once IsOneComponent has passed the name. Whole files go through a temporary
 * beside the target. CreateTemporary makes it, WriteAll or CopyAll with pwrite patches fills it,
 * and FinishTemporary copies the replaced file's mode, syncs and closes it. Last comes
 * CommitTemporary's rename or DiscardTemporary. Each of these steps removes the temporary itself
 * when it fails.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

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
  // When interruptible, the loop stops early and still returns 0, so a caller must check
  // Interrupted() itself to tell a cut write from a complete one.
  while (done < size && !(interruptible && Interrupted() != 0)) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    // A write that takes no bytes would repeat forever; it is reported as ENOSPC instead.
    if (put <= 0) {
      return put < 0 ? errno : ENOSPC;
    }
    done += static_cast<size_t>(put);
  }
  return 0;
}

// no_room is set for a full disk (ENOSPC), a used-up quota (EDQUOT) and a read-only file system
// (EROFS), the cases after which the run stops.
OutputError Failure(const char* what, int error_number) {
  return {.reason = Reason(what, error_number),
          .no_room = error_number == ENOSPC || error_number == EDQUOT || error_number == EROFS};
}

// Used after an O_NOFOLLOW open has failed, to report a symbolic link in the name's place whatever
// error number the open gave.
bool IsSymbolicLink(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// The source is left at -1, so its destructor closes nothing.
OutputDir::OutputDir(OutputDir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputDir& OutputDir::operator=(OutputDir&& other) noexcept {
  // Without the self-move check, Close would shut the descriptor that is about to be taken back.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void OutputDir::Close() {
  // AT_FDCWD is negative, so the working directory is never closed.
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
}

bool OutputDir::IsOpen() const {
  return fd_ >= 0 || fd_ == AT_FDCWD;
}

OutputDir OutputDir::OpenRoot(const std::string& path, std::string* error, const char* what) {
  OutputDir dir;
  // An empty path opens nothing and cannot fail: the *at calls take AT_FDCWD as the working
  // directory.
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
  // A failed open leaves -1, which is neither a descriptor nor AT_FDCWD, so IsOpen is false.
  dir.fd_ = ::open(path.c_str(), flags);
  if (dir.fd_ < 0) {
    *error = Reason(what, errno);
  }
  return dir;
}

OutputDir OutputDir::OpenSubdirectory(const std::string& name, OutputError* error) const {
  // EEXIST is accepted whatever stands there; the O_DIRECTORY|O_NOFOLLOW open that follows refuses
  // a file or link. A name that is not one component skips mkdirat and is refused by
  // OpenExistingSubdirectory.
  if (IsOneComponent(name) && ::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
    *error = Failure("cannot create directory", errno);
    return {};
  }
  return OpenExistingSubdirectory(name, error);
}

OutputDir OutputDir::OpenExistingSubdirectory(const std::string& name, OutputError* error) const {
  OutputDir dir;
  if (!IsOneComponent(name)) {
    *error = {.reason = "cannot create directory: not a plain name"};
    return dir;
  }
  // The open itself refuses a link or a non-directory, so no separate check comes between looking
  // at the entry and using it.
  dir.fd_ = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd_ < 0) {
    // errno is saved because IsSymbolicLink's fstatat may change it.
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
  // O_EXCL with O_CREAT makes a file only where no entry stands, and it fails on a symbolic link
  // instead of following it.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::openat(fd_, name.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST) {
    struct stat st;
    // If the entry has gone before fstatat, the checks are skipped and unlinkat's ENOENT is
    // accepted.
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
    // The second attempt uses the same flags. If something takes the name again in between, it
    // fails with EEXIST and is reported as "cannot create"; there is no third try.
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
  // WriteAll stops without an error when interrupted, and the check that follows then removes the
  // partial file. An interruption after the last byte also removes it.
  if (const int failed = WriteAll(fd, data, size, true); failed != 0) {
    return remove(Failure("write failed", failed));
  }
  if (Interrupted() != 0) {
    return remove({.reason = "interrupted", .interrupted = true});
  }
  // The descriptor is released even when close fails, so the lambda, which would close it again,
  // is not used; the file is removed by name.
  if (::close(fd) != 0) {
    *error = Failure("close failed", errno);
    ::unlinkat(fd_, name.c_str(), 0);
    return false;
  }
  return true;
}

bool OutputDir::ReadFile(const std::string& name, size_t max_size, std::vector<uint8_t>* data,
                         bool* found, std::string* error) const {
  *found = false;
  if (!IsOneComponent(name)) {
    *error = "cannot open: not a plain name";
    return false;
  }
  // O_NOFOLLOW makes a link fail with ELOOP. O_NONBLOCK keeps a FIFO in the name's place from
  // blocking the open; the S_ISREG check then refuses it.
  const int fd =
      ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT means there is no file: the call succeeds with *found left false.
    if (errno == ENOENT) {
      return true;
    }
    *error = errno == ELOOP ? "is a symbolic link, not followed" : Reason("cannot open", errno);
    return false;
  }
  *found = true;
  struct stat st;
  std::string why;
  // Type and size come from the opened descriptor, so they describe exactly what will be read.
  if (::fstat(fd, &st) != 0) {
    why = Reason("cannot open", errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > max_size) {
    why = std::to_string(st.st_size) + " bytes is more than any disk holds";
  }
  // The buffer is sized from fstat, and emptied when any check failed. For example, a 348,848-byte
  // file with max_size 400,000 gets 348,848 bytes.
  data->resize(why.empty() ? static_cast<size_t>(st.st_size) : 0);
  size_t done = 0;
  while (why.empty() && done < data->size()) {
    const ssize_t got = ::read(fd, data->data() + done, data->size() - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // A read of 0 before the fstat size is reached means the file shrank. A file that grew is read
    // only up to its earlier size.
    if (got <= 0) {
      why = got < 0 ? Reason("read failed", errno) : "changed while it was read";
    }
    done += got > 0 ? static_cast<size_t>(got) : 0;
  }
  ::close(fd);
  *error = why;
  return why.empty();
}

namespace {

// Creates the temporary file beside `path`; -1 with `error` set if it can't.
int CreateTemporary(const std::string& path, std::string* temporary, std::string* error) {
  *temporary = TemporaryNameBeside(path);
  // O_EXCL keeps a name already taken, by this run or another, from being reused or truncated.
  const int fd = ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = Reason("cannot create", errno);
  }
  return fd;
}

// Copies `size` bytes of `from` to `to`, both at their start. Returns 0 or
// an error number.
int CopyAll(int from, int to, uint64_t size) {
  uint64_t done = 0;
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  // In the kernel, or shared blocks where the file system has them.
  while (done < size) {
    // Each copy_file_range call is capped at 1 GiB (1 << 30 bytes).
    const auto chunk = static_cast<size_t>(std::min<uint64_t>(size - done, uint64_t{1} << 30));
    // Null offsets use and advance both descriptors' file positions.
    const ssize_t put = ::copy_file_range(from, nullptr, to, nullptr, chunk, 0);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    // The fallback is only taken before any byte has been copied, so both files are still at their
    // start. A failure after some progress is returned as an error.
    if (put < 0 && done == 0 &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
         errno == EPERM)) {
      break;  // not between these two: through the program, below
    }
    // A return of 0 means the source ended before `size` bytes; this becomes EIO, so a source that
    // is too short fails.
    if (put <= 0) {
      return put < 0 ? errno : EIO;
    }
    done += static_cast<uint64_t>(put);
  }
#endif
  // The buffer is at most 1 MiB (1 << 20), or the size itself when smaller, and empty when the
  // kernel copied everything. For example, 3 MiB left takes three reads.
  std::vector<uint8_t> buffer(
      size > done ? static_cast<size_t>(std::min<uint64_t>(size - done, uint64_t{1} << 20)) : 0);
  while (done < size) {
    const ssize_t got = ::read(from, buffer.data(),
                               static_cast<size_t>(std::min<uint64_t>(size - done, buffer.size())));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // Here too, a source that ends early gives EIO.
    if (got <= 0) {
      return got < 0 ? errno : EIO;
    }
    if (const int failed = WriteAll(to, buffer.data(), static_cast<size_t>(got), false);
        failed != 0) {
      return failed;
    }
    done += static_cast<uint64_t>(got);
  }
  return 0;
}

// Gives the temporary file the permissions of the file it replaces, puts its
// bytes on the disk (so that a crash leaves the old file or the new) and
// closes it; removes it if anything failed, which `failed` may say already.
bool FinishTemporary(int fd, int failed, const std::string& path, const std::string& temporary,
                     std::string* error) {
  // stat follows `path`. When there is no such file, or it is not regular, the temporary keeps the
  // mode it was created with. The mask keeps the permission bits along with setuid, setgid and
  // sticky.
  struct stat replaced;
  if (failed == 0 && ::stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
      ::fchmod(fd, replaced.st_mode & 07777) != 0) {
    failed = errno;
  }
  if (failed == 0 && ::fsync(fd) != 0) {
    failed = errno;
  }
  // close always runs, so the descriptor is released; its error counts only when nothing failed
  // before, and the first error wins.
  if (::close(fd) != 0 && failed == 0) {
    failed = errno;
  }
  // Callers need not discard a temporary after a failure: it is unlinked here.
  if (failed != 0) {
    *error = Reason("write failed", failed);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool WriteTemporary(const std::string& path, std::string_view text, std::string* temporary,
                    std::string* error) {
  // When CreateTemporary fails, no file exists and the && stops there. Otherwise WriteAll's result
  // goes in as `failed`, so a write error still closes and removes the file.
  const int fd = CreateTemporary(path, temporary, error);
  return fd >= 0 &&
         FinishTemporary(
             fd, WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false),
             path, *temporary, error);
}

bool WritePatchedCopy(const std::string& source, uint64_t size, const std::vector<Patch>& patches,
                      const std::string& path, std::string* temporary, std::string* error) {
  // The source is opened before the temporary is created, so a missing source leaves nothing
  // behind.
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    *error = Reason("cannot read", errno);
    return false;
  }
  const int fd = CreateTemporary(path, temporary, error);
  if (fd < 0) {
    ::close(from);
    return false;
  }
  int failed = CopyAll(from, fd, size);
  ::close(from);
  for (const Patch& patch : patches) {
    // Once anything has failed, the remaining patches are skipped; FinishTemporary still receives
    // the error. pwrite writes at an absolute offset, so a patch reaching past `size` lengthens
    // the file.
    for (size_t done = 0; failed == 0 && done < patch.bytes.size();) {
      const ssize_t put = ::pwrite(fd, patch.bytes.data() + done, patch.bytes.size() - done,
                                   static_cast<off_t>(patch.offset + done));
      if (put < 0 && errno == EINTR) {
        continue;
      }
      // A pwrite that writes 0 bytes becomes EIO, which ends the loop.
      failed = put < 0 ? errno : put == 0 ? EIO : 0;
      done += put > 0 ? static_cast<size_t>(put) : 0;
    }
  }
  return FinishTemporary(fd, failed, path, *temporary, error);
}

bool CommitTemporary(const std::string& temporary, const std::string& path, std::string* error) {
  // The temporary is in the same directory as `path`, so rename replaces `path` in one step. When
  // it fails, the temporary is removed.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Reason("cannot write", errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void DiscardTemporary(const std::string& temporary) {
  ::unlink(temporary.c_str());
}

}  // namespace d88unpack
