// The process's console on POSIX systems: the locale's character set decides
// how the Japanese messages are written, isatty whether names are escaped on
// standard output, and SIGPIPE is ignored.

#include <langinfo.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"

namespace d88unpack {
namespace {

// Whether a character set name, as the locale or a locale name's ".codeset"
// part spells it, means Shift-JIS.
bool IsShiftJisCodeset(const char* codeset) {
  if (codeset == nullptr) {
    return false;
  }
  // Compare without case and without the separators that spellings differ in.
  std::string key;
  for (const char* p = codeset; *p != '\0'; ++p) {
    const auto ch = static_cast<unsigned char>(*p);
    if (ch != '_' && ch != '-') {
      key.push_back(static_cast<char>(std::toupper(ch)));
    }
  }
  return key == "SHIFTJIS" || key == "SJIS" || key == "CP932" || key == "WINDOWS31J" ||
         key == "MSKANJI" || key == "CSSHIFTJIS" || key == "IBM943" || key == "MS932";
}

// True when the character set of the locale that the environment selects for
// LC_CTYPE (LC_ALL, LC_CTYPE, LANG) is Shift-JIS. Leaves the program's own
// locale as it was.
bool LocaleWantsShiftJis() {
  const char* previous = setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  bool result = false;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    result = IsShiftJisCodeset(nl_langinfo(CODESET));
  } else {
    // The locale named by the environment isn't installed here; its name
    // still says which character set the terminal expects.
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(var);
      if (value != nullptr && *value != '\0') {
        name = value;
        break;
      }
    }
    if (name != nullptr) {
      const char* dot = std::strchr(name, '.');
      if (dot != nullptr) {
        std::string codeset(dot + 1);
        codeset = codeset.substr(0, codeset.find('@'));
        result = IsShiftJisCodeset(codeset.c_str());
      }
    }
  }
  setlocale(LC_CTYPE, saved.c_str());
  return result;
}

}  // namespace

void WriteText(const Console& console, Stream stream, const char* text, size_t size) {
  std::fwrite(text, 1, size, stream == Stream::kOut ? console.out : console.err);
}

Console ProcessConsole() {
  // `d88unpack IMAGE | head`: once head has gone, writes to standard output
  // fail with EPIPE instead of killing the process, every file is still
  // written, and the run ends by reporting the lost listing.
  std::signal(SIGPIPE, SIG_IGN);
  Console console;
  console.shift_jis = LocaleWantsShiftJis();
  console.out_is_terminal = isatty(STDOUT_FILENO) == 1;
  console.err_is_terminal = isatty(STDERR_FILENO) == 1;
  return console;
}

}  // namespace d88unpack
