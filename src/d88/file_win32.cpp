#include <windows.h>

#include "file.h"
#include "win32_text.h"

namespace d88 {

bool File::Open(const std::string& path, std::string* error) {
  Close();
  // Backup semantics let a directory open too, so that it can be named as
  // one rather than refused with "access denied".
  HANDLE handle = CreateFileW(win32::WideFromUtf8(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = win32::SystemErrorText(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER size;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    *error = "not a regular file";
  } else if (!GetFileInformationByHandle(handle, &info) || !GetFileSizeEx(handle, &size)) {
    *error = win32::SystemErrorText(GetLastError());
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = "is a directory";
  } else {
    handle_ = handle;
    size_ = static_cast<uint64_t>(size.QuadPart);
    return true;
  }
  CloseHandle(handle);
  return false;
}

void File::Close() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
  }
  handle_ = nullptr;
  size_ = 0;
}

bool File::IsOpen() const {
  return handle_ != nullptr;
}

size_t File::ReadAt(uint64_t offset, uint8_t* dest, size_t size) const {
  size_t done = 0;
  while (done < size) {
    // The offset travels in the OVERLAPPED structure, so the read is
    // positioned even on a handle opened for synchronous reads.
    OVERLAPPED at = {};
    const uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const size_t left = size - done;
    const DWORD want = left > 0x40000000U ? 0x40000000U : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(handle_, dest + done, want, &got, &at) || got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

}  // namespace d88
