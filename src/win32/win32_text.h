// Text conversions that the Windows platform layers share: UTF-8, which the
// rest of the program speaks, to and from the UTF-16 of the Win32 calls, and
// the system's reason for an error code.

#ifndef D88UNPACK_WIN32_WIN32_TEXT_H_
#define D88UNPACK_WIN32_WIN32_TEXT_H_

#ifdef _WIN32

#include <cstdint>
#include <string>

namespace win32 {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text, size_t size);
// The system's message for a Win32 error code, as one line without the
// final full stop ("The system cannot find the file specified").
std::string SystemErrorText(uint32_t error);

}  // namespace win32

#endif  // _WIN32
#endif  // D88UNPACK_WIN32_WIN32_TEXT_H_
