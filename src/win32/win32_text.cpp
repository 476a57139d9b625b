/*
 * Converts text between the UTF-8 used by the rest of the program and the UTF-16 that Win32 calls
 * take. Both converters call the API twice: first with no buffer to get the length, then with a
 * string of that length to fill. SystemErrorText asks FormatMessageW for an error code's message
 * and returns it as one UTF-8 line.
 */
#include "win32_text.h"

#include <windows.h>

namespace win32 {

std::wstring WideFromUtf8(const std::string& text) {
  // Returns early because a length of 0 makes MultiByteToWideChar fail.
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8FromWide(const wchar_t* text, size_t size) {
  if (size == 0) {
    return {};
  }
  const int wide_size = static_cast<int>(size);
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, wide_size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, wide_size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string SystemErrorText(uint32_t error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  // FormatMessageW's length leaves out the terminating null, so only the message's own characters
  // are converted.
  if (length != 0 && buffer != nullptr) {
    text = Utf8FromWide(buffer, length);
  }
  LocalFree(buffer);
  // Trims the system's line ending and final full stop, so that "The system cannot find the file
  // specified.\r\n" ends at "specified".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // When the code has no message, the number itself is given instead, as in "error 1234".
  if (text.empty()) {
    text = "error " + std::to_string(error);
  }
  return text;
}

}  // namespace win32
