// The console on Windows. A console window takes Unicode text: what the
// tool writes to one is converted from the console's character set to UTF-16
// and written with WriteConsoleW, so the Japanese texts show whatever the
// console's code page. Redirected output gets the bytes as they are, lines
// ending in "\n" alone.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "console.h"

namespace d88unpack {
namespace {

HANDLE ConsoleHandle(FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) {
    return nullptr;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  return handle;
}

}  // namespace

void WriteText(const Console& console, Stream stream, const char* text, size_t size) {
  if (stream == Stream::kOut && console.listing_off) {
    return;
  }
  FILE* file = stream == Stream::kOut ? console.out : console.err;
  const bool terminal = stream == Stream::kOut ? console.out_is_terminal : console.err_is_terminal;
  HANDLE handle = terminal ? ConsoleHandle(file) : nullptr;
  if (handle == nullptr || size == 0) {
    std::fwrite(text, 1, size, file);
    return;
  }
  std::fflush(file);
  const UINT code_page = console.shift_jis ? 932 : CP_UTF8;
  const int narrow = static_cast<int>(size);
  const int length = MultiByteToWideChar(code_page, 0, text, narrow, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text, narrow, wide.data(), length);
  DWORD written = 0;
  WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

Console ProcessConsole() {
  // Lines end in "\n" alone, as on every other system.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  Console console;
  console.out_is_terminal = ConsoleHandle(stdout) != nullptr;
  console.err_is_terminal = ConsoleHandle(stderr) != nullptr;
  // Redirected text is in the system's character set: Shift-JIS where the
  // ANSI code page is 932, else UTF-8. A console takes the UTF-8 texts.
  console.shift_jis = GetACP() == 932 && !console.out_is_terminal;
  return console;
}

}  // namespace d88unpack
