// The console: the tool's fixed messages, warnings on standard error, and the
// character set the terminal expects.
//
// Standard output carries the listing; standard error carries the usage
// text, the fixed error messages and the warnings, each warning one line
// starting with "d88unpack: ".

#ifndef D88UNPACK_TOOL_CONSOLE_H_
#define D88UNPACK_TOOL_CONSOLE_H_

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#if defined(__MINGW32__)
// MinGW builds use its C99 printf family (__USE_MINGW_ANSI_STDIO).
#define D88UNPACK_PRINTF(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__) || defined(__clang__)
#define D88UNPACK_PRINTF(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#else
#define D88UNPACK_PRINTF(format_index, first_arg)
#endif

namespace d88unpack {

struct Console {
  FILE* out = stdout;
  FILE* err = stderr;
  // The system's text is Shift-JIS rather than UTF-8: the locale's character
  // set on POSIX systems, and on Windows the ANSI code page for output that
  // doesn't go to a console. The fixed messages are written in it.
  bool shift_jis = false;
  // The system's text is UTF-8 (the locale's character set on POSIX
  // systems), where names in Shift-JIS show garbled.
  bool utf8 = false;
  bool out_is_terminal = false;  // standard output goes to a terminal
  bool err_is_terminal = false;  // standard error goes to a terminal
  // Standard output carries something else (the manifest): the listing and
  // the edition lines are not written.
  bool listing_off = false;
  // The program that speaks: the prefix of every warning.
  const char* program = "d88unpack";
  // Gets the text of every warning too, without the prefix (the manifest).
  std::function<void(const std::string&)> warning_sink;
  mutable int warnings = 0;  // lines Warn has written
};

// The console's two streams: the listing, and everything else.
enum class Stream { kOut, kErr };

// The console of the process: standard output and error, with the messages'
// character set taken from the environment's locale. Also makes a standard
// output that has gone away (a closed pipe) fail its writes rather than end
// the process, so that the run finishes and reports it.
Console ProcessConsole();

// The tool's fixed messages.
enum class Message {
  kEdition2D,    // standard output: a 2D image was recognised
  kEdition2HD,   // standard output: a 2HD image was recognised
  kUnsupported,  // standard error: the image's media type is not one of the title's
  kCannotOpen,   // standard error: the image file can't be opened
};

// Writes a fixed message to the stream it belongs on.
void Say(const Console& console, Message message);

// Formats text as printf does and writes it to `stream`.
void Print(const Console& console, Stream stream, const char* format, ...) D88UNPACK_PRINTF(3, 4);

// Writes `size` bytes of text to `stream`. Where the stream is a terminal
// that takes Unicode text rather than bytes (a Windows console), the text,
// in the console's character set, is converted for it; elsewhere the bytes
// go out as they are.
void WriteText(const Console& console, Stream stream, const char* text, size_t size);

// Prints "d88unpack: " and the formatted text on standard error, after
// flushing standard output so that the two keep their order on one terminal,
// and counts the warning.
void Warn(const Console& console, const char* format, ...) D88UNPACK_PRINTF(2, 3);

// The text printf makes of the format and its arguments.
std::string Format(const char* format, ...) D88UNPACK_PRINTF(1, 2);

// A name or a path made safe to show in a message, which may go to a
// terminal: control bytes become \xNN. Every path a message names (the
// image file, the output directory, a file written) is shown this way.
std::string Printable(std::string_view text);

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_CONSOLE_H_
