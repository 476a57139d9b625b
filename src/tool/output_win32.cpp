// The output tree on Windows. Directories and files are created relative to
// a directory handle with NtCreateFile, the one call that takes a root
// handle, and opened with FILE_OPEN_REPARSE_POINT so that a symbolic link or
// a junction is seen, and refused, rather than followed.

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "interrupt.h"
#include "output.h"
#include "win32_text.h"

namespace d88unpack {
namespace {

// NTSTATUS values and create options, for headers that lack them.
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr ULONG kFileOpen = 0x00000001;
constexpr ULONG kFileCreate = 0x00000002;
constexpr ULONG kFileOpenIf = 0x00000003;
constexpr ULONG kFileDirectoryFile = 0x00000001;
constexpr ULONG kFileSynchronousIoNonalert = 0x00000020;
constexpr ULONG kFileNonDirectoryFile = 0x00000040;
constexpr ULONG kFileOpenReparsePoint = 0x00200000;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool Succeeded(NTSTATUS status) {
  // Success and informational NTSTATUS values are non-negative, and warnings and errors are
  // negative, so this is true for anything short of a warning or an error.
  return status >= 0;
}

// Errors after which the volume takes nothing more: it is full, the user's
// quota is used up, or it is write-protected.
bool IsNoRoom(DWORD error) {
  constexpr DWORD kErrorDiskQuotaExceeded = 1295;  // not in every SDK's headers
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
         error == kErrorDiskQuotaExceeded || error == ERROR_WRITE_PROTECT;
}

// Every failure gets its text from the system and its no_room flag from IsNoRoom.
OutputError Failure(const char* what, DWORD error) {
  return {.reason = std::string(what) + ": " + win32::SystemErrorText(error),
          .no_room = IsNoRoom(error)};
}

// Writes `size` bytes to `file`, or until the run is interrupted when
// `interruptible`. Returns 0, or the error of the write that failed.
DWORD WriteAll(HANDLE file, const uint8_t* data, size_t size, bool interruptible) {
  size_t done = 0;
  while (done < size && !(interruptible && Interrupted() != 0)) {
    const size_t left = size - done;
    // WriteFile takes a DWORD length, so each call is capped at 1 GiB (0x40000000 bytes). For
    // example, a 2.5 GiB buffer is written in three calls.
    const DWORD want = left > 0x40000000U ? 0x40000000U : static_cast<DWORD>(left);
    DWORD put = 0;
    // A write of 0 bytes counts as a failure. With no error code set it is reported as a full
    // disk, so the loop cannot spin.
    if (!::WriteFile(file, data + done, want, &put, nullptr) || put == 0) {
      const DWORD failed = GetLastError();
      return failed != 0 ? failed : static_cast<DWORD>(ERROR_DISK_FULL);
    }
    done += put;
  }
  return 0;
}

// NTSTATUS codes are converted to Win32 errors, so both kinds share one text and one no_room test.
OutputError Failure(const char* what, NTSTATUS status) {
  return Failure(what, static_cast<DWORD>(RtlNtStatusToDosError(status)));
}

// Opens or creates `name` in directory `root`.
NTSTATUS CreateAt(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share,
                  ULONG disposition, ULONG options, HANDLE* handle) {
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<PWSTR>(name.c_str());
  // UNICODE_STRING lengths are in bytes and do not count a terminator.
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes = {};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = root;
  attributes.ObjectName = &object_name;
  // Names are looked up case-insensitively, as Windows names files, so 'A.TXT' finds an existing
  // 'a.txt'.
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io = {};
  // SYNCHRONIZE together with FILE_SYNCHRONOUS_IO_NONALERT makes the handle's I/O synchronous,
  // which the plain ReadFile and WriteFile calls without OVERLAPPED need. FILE_READ_ATTRIBUTES
  // lets Attributes query any handle made here. kFileOpenReparsePoint opens a link or junction
  // itself rather than its target.
  return NtCreateFile(handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io,
                      nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                      options | kFileSynchronousIoNonalert | kFileOpenReparsePoint, nullptr, 0);
}

DWORD Attributes(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  // A failed query gives 0, with no attribute bits set.
  return GetFileInformationByHandle(handle, &info) ? info.dwFileAttributes : 0;
}

bool IsReparsePoint(HANDLE handle) {
  return (Attributes(handle) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Marks the file for deletion; it is removed once the last handle to it is closed.
bool MarkForDeletion(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// Removes the file `name` in `root` so that a new one can take its name.
// Refuses a reparse point or a directory.
bool RemoveExisting(HANDLE root, const std::wstring& name, OutputError* error) {
  HANDLE old = nullptr;
  // DELETE is needed for MarkForDeletion and FILE_WRITE_ATTRIBUTES for clearing read-only.
  // kFileOpen fails when the entry is already gone.
  const NTSTATUS status =
      CreateAt(root, name, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll, kFileOpen, 0, &old);
  if (!Succeeded(status)) {
    *error = Failure("cannot replace", status);
    return false;
  }
  const DWORD attributes = Attributes(old);
  bool removed = false;
  // Because the entry was opened with kFileOpenReparsePoint, the attributes are the link's own,
  // and a link of any kind is refused without being touched.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *error = {.reason = "is a symbolic link, not followed"};
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = {.reason = "cannot create: is a directory"};
  } else {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      // A read-only file can't be deleted until it is writable again.
      FILE_BASIC_INFO basic = {};
      // Zeroed times in FILE_BASIC_INFO leave them unchanged; only the attribute bits are set.
      basic.FileAttributes =
          (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(old, FileBasicInfo, &basic, sizeof basic);
    }
    removed = MarkForDeletion(old);
    if (!removed) {
      *error = Failure("cannot replace", GetLastError());
    }
  }
  // Closing the handle carries out the deletion marked above.
  CloseHandle(old);
  return removed;
}

}  // namespace

// The source is left null, so its destructor closes nothing.
OutputDir::OutputDir(OutputDir&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

OutputDir& OutputDir::operator=(OutputDir&& other) noexcept {
  // Without the self-move check, Close would shut the handle that is about to be taken back.
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void OutputDir::Close() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
  }
  handle_ = nullptr;
}

bool OutputDir::IsOpen() const {
  return handle_ != nullptr;
}

OutputDir OutputDir::OpenRoot(const std::string& path, std::string* error, const char* what) {
  OutputDir dir;
  // An empty path opens the working directory as "." . FILE_FLAG_BACKUP_SEMANTICS is what lets
  // CreateFileW open a directory at all. This root path is resolved through any link in it; only
  // the names below it are kept from links.
  HANDLE handle = CreateFileW(path.empty() ? L"." : win32::WideFromUtf8(path).c_str(),
                              FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = Failure(what, GetLastError()).reason;
    return dir;
  }
  // CreateFileW with backup semantics opens a plain file too, so the directory attribute is
  // checked.
  if ((Attributes(handle) & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    *error = Failure(what, static_cast<DWORD>(ERROR_DIRECTORY)).reason;
    return dir;
  }
  dir.handle_ = handle;
  return dir;
}

OutputDir OutputDir::OpenSubdirectory(const std::string& name, OutputError* error) const {
  // kFileOpenIf opens the directory if it is there and creates it if not, in one call.
  return Open(name, kFileOpenIf, error);
}

OutputDir OutputDir::OpenExistingSubdirectory(const std::string& name, OutputError* error) const {
  return Open(name, kFileOpen, error);
}

OutputDir OutputDir::Open(const std::string& name, unsigned long disposition,
                          OutputError* error) const {
  OutputDir dir;
  if (!IsOneComponent(name)) {
    *error = {.reason = "cannot create directory: not a plain name"};
    return dir;
  }
  HANDLE handle = nullptr;
  // kFileDirectoryFile makes an existing file of that name fail with kStatusNotADirectory, which
  // is reported as "cannot enter directory".
  const NTSTATUS status = CreateAt(handle_, win32::WideFromUtf8(name), FILE_TRAVERSE, kShareAll,
                                   disposition, kFileDirectoryFile, &handle);
  if (!Succeeded(status)) {
    *error = Failure(
        status == kStatusNotADirectory ? "cannot enter directory" : "cannot create directory",
        status);
    return dir;
  }
  // The open took a link or junction as itself, so it is refused here and its handle closed.
  if (IsReparsePoint(handle)) {
    CloseHandle(handle);
    *error = {.reason = "is a symbolic link, not followed"};
    return dir;
  }
  dir.handle_ = handle;
  return dir;
}

bool OutputDir::WriteFile(const std::string& name, const uint8_t* data, size_t size,
                          OutputError* error) const {
  if (!IsOneComponent(name)) {
    *error = {.reason = "cannot create: not a plain name"};
    return false;
  }
  const std::wstring wide = win32::WideFromUtf8(name);
  HANDLE file = nullptr;
  // kFileCreate fails if any entry has the name. Sharing 0 keeps others from opening the file
  // while it is written. DELETE access lets the remove lambda mark it for deletion.
  NTSTATUS status =
      CreateAt(handle_, wide, GENERIC_WRITE | DELETE, 0, kFileCreate, kFileNonDirectoryFile, &file);
  // Because lookup is case-insensitive, an entry differing only in case also collides. It is
  // removed, and the new file takes this name's case.
  if (status == kStatusObjectNameCollision) {
    if (!RemoveExisting(handle_, wide, error)) {
      return false;
    }
    // If another entry takes the name between the removal and this call, the collision is reported
    // as "cannot create".
    status = CreateAt(handle_, wide, GENERIC_WRITE | DELETE, 0, kFileCreate, kFileNonDirectoryFile,
                      &file);
  }
  if (!Succeeded(status)) {
    *error = Failure("cannot create", status);
    return false;
  }
  // Nothing partial stays: a failed write or an interruption while the file
  // is open removes it.
  auto remove = [&](OutputError why) {
    // The file goes when the handle is closed on the next line.
    MarkForDeletion(file);
    CloseHandle(file);
    *error = std::move(why);
    return false;
  };
  if (const DWORD failed = WriteAll(file, data, size, true); failed != 0) {
    return remove(Failure("write failed", failed));
  }
  if (Interrupted() != 0) {
    return remove({.reason = "interrupted", .interrupted = true});
  }
  if (!CloseHandle(file)) {
    *error = Failure("close failed", GetLastError());
    return false;
  }
  return true;
}

bool OutputDir::ReadFile(const std::string& name, size_t max_size, std::vector<uint8_t>* data,
                         bool* found, std::string* error) const {
  constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
  constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
  *found = false;
  if (!IsOneComponent(name)) {
    *error = "cannot open: not a plain name";
    return false;
  }
  HANDLE file = nullptr;
  // kFileNonDirectoryFile makes a directory fail with kStatusFileIsADirectory rather than open.
  const NTSTATUS status = CreateAt(handle_, win32::WideFromUtf8(name), GENERIC_READ, kShareAll,
                                   kFileOpen, kFileNonDirectoryFile, &file);
  // Only a name that is not found means there is no file. Every other failure reports the file as
  // found, with an error.
  if (status == kStatusObjectNameNotFound) {
    return true;
  }
  *found = true;
  if (!Succeeded(status)) {
    *error = status == kStatusFileIsADirectory ? "is a directory"
                                               : Failure("cannot open", status).reason;
    return false;
  }
  LARGE_INTEGER size = {};
  std::string why;
  // A reparse point was opened as itself and is refused. GetFileType refuses anything but a disk
  // file, such as a pipe or device.
  if (IsReparsePoint(file)) {
    why = "is a symbolic link, not followed";
  } else if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    why = "not a regular file";
  } else if (static_cast<uint64_t>(size.QuadPart) > max_size) {
    why = std::to_string(size.QuadPart) + " bytes is more than any disk holds";
  }
  // The buffer is sized from GetFileSizeEx, and emptied when a check failed.
  data->resize(why.empty() ? static_cast<size_t>(size.QuadPart) : 0);
  size_t done = 0;
  while (why.empty() && done < data->size()) {
    const size_t left = data->size() - done;
    DWORD got = 0;
    // Reads are capped at 1 GiB per call, as writes are.
    if (!::ReadFile(file, data->data() + done,
                    left > 0x40000000U ? 0x40000000U : static_cast<DWORD>(left), &got, nullptr) ||
        got == 0) {
      // A failed read and an end before the recorded size are both reported with this text.
      why = "changed while it was read";
    }
    done += got;
  }
  CloseHandle(file);
  *error = why;
  return why.empty();
}

namespace {

// Creates the temporary file beside `path`; INVALID_HANDLE_VALUE with
// `error` set if it can't.
HANDLE CreateTemporary(const std::string& path, std::string* temporary, std::string* error) {
  *temporary = TemporaryNameBeside(path);
  // CREATE_NEW fails if the name exists, so a temporary of another run is never reused. Sharing 0
  // keeps others out until the handle is closed.
  HANDLE file = CreateFileW(win32::WideFromUtf8(*temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = Failure("cannot create", GetLastError()).reason;
  }
  return file;
}

// Puts the temporary file's bytes on the disk before it takes the name (a
// crash leaves the old file or the new) and closes it; removes it if
// anything failed, which `failed` may say already.
bool FinishTemporary(HANDLE file, DWORD failed, const std::string& temporary, std::string* error) {
  // The flush runs only when nothing has failed yet.
  if (failed == 0 && !FlushFileBuffers(file)) {
    failed = GetLastError();
  }
  // CloseHandle always runs; its error counts only when nothing failed before it.
  if (!CloseHandle(file) && failed == 0) {
    failed = GetLastError();
  }
  if (failed != 0) {
    *error = Failure("write failed", failed).reason;
    // Callers need not discard a temporary after a failure: it is deleted here.
    DeleteFileW(win32::WideFromUtf8(temporary).c_str());
    return false;
  }
  return true;
}

}  // namespace

bool WriteTemporary(const std::string& path, std::string_view text, std::string* temporary,
                    std::string* error) {
  HANDLE file = CreateTemporary(path, temporary, error);
  // When the temporary cannot be created, the && stops there. Otherwise WriteAll's result goes in
  // as `failed`, so a write error still closes and deletes the file.
  return file != INVALID_HANDLE_VALUE &&
         FinishTemporary(
             file,
             WriteAll(file, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false),
             *temporary, error);
}

bool WritePatchedCopy(const std::string& source, uint64_t size, const std::vector<Patch>& patches,
                      const std::string& path, std::string* temporary, std::string* error) {
  // The source is opened before the temporary is created, so a missing source leaves nothing
  // behind.
  HANDLE from = CreateFileW(win32::WideFromUtf8(source).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (from == INVALID_HANDLE_VALUE) {
    *error = Failure("cannot read", GetLastError()).reason;
    return false;
  }
  HANDLE file = CreateTemporary(path, temporary, error);
  if (file == INVALID_HANDLE_VALUE) {
    CloseHandle(from);
    return false;
  }
  DWORD failed = 0;
  // The buffer is the smaller of `size` and 1 MiB. For example, a 348,848-byte source is read into
  // one 348,848-byte buffer.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
  for (uint64_t done = 0; failed == 0 && done < size;) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<uint64_t>(size - done, buffer.size()));
    // A read that ends before `size` bytes becomes ERROR_HANDLE_EOF when no other error is set, so
    // a source that is too short fails.
    if (!ReadFile(from, buffer.data(), want, &got, nullptr) || got == 0) {
      failed =
          got == 0 && GetLastError() == 0 ? static_cast<DWORD>(ERROR_HANDLE_EOF) : GetLastError();
      break;
    }
    // A write error ends the loop through the failed == 0 test.
    failed = WriteAll(file, buffer.data(), got, false);
    done += got;
  }
  CloseHandle(from);
  for (const Patch& patch : patches) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(patch.offset);
    // Each patch moves the file pointer to its offset. Writing there after the end lengthens the
    // file. Once anything has failed, the remaining patches are skipped.
    if (failed == 0 && !SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
      failed = GetLastError();
    }
    if (failed == 0) {
      failed = WriteAll(file, patch.bytes.data(), patch.bytes.size(), false);
    }
  }
  return FinishTemporary(file, failed, *temporary, error);
}

bool CommitTemporary(const std::string& temporary, const std::string& path, std::string* error) {
  const std::wstring wide_temporary = win32::WideFromUtf8(temporary);
  // MOVEFILE_REPLACE_EXISTING lets the temporary take the name of an existing `path`.
  // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk. When the move fails, the
  // temporary is deleted.
  if (!MoveFileExW(wide_temporary.c_str(), win32::WideFromUtf8(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = Failure("cannot write", GetLastError()).reason;
    DeleteFileW(wide_temporary.c_str());
    return false;
  }
  return true;
}

void DiscardTemporary(const std::string& temporary) {
  DeleteFileW(win32::WideFromUtf8(temporary).c_str());
}

}  // namespace d88unpack
