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

// A character set name as the locale or a locale name's ".codeset" part
// spells it, without case and without the separators that spellings differ
// in: "SHIFTJIS", "UTF8".
std::string CodesetKey(const char* codeset) {
  std::string key;
  for (const char* p = codeset; p != nullptr && *p != '\0'; ++p) {
    const auto ch = static_cast<unsigned char>(*p);
    if (ch != '_' && ch != '-') {
      key.push_back(static_cast<char>(std::toupper(ch)));
    }
  }
  return key;
}

bool IsShiftJisCodeset(const std::string& key) {
  return key == "SHIFTJIS" || key == "SJIS" || key == "CP932" || key == "WINDOWS31J" ||
         key == "MSKANJI" || key == "CSSHIFTJIS" || key == "IBM943" || key == "MS932";
}

// The character set of the locale that the environment selects for
// LC_CTYPE (LC_ALL, LC_CTYPE, LANG), as CodesetKey spells it. Leaves the
// program's own locale as it was.
std::string LocaleCodeset() {
  const char* previous = setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  std::string codeset;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    codeset = CodesetKey(nl_langinfo(CODESET));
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
    const char* dot = name != nullptr ? std::strchr(name, '.') : nullptr;
    if (dot != nullptr) {
      const std::string part(dot + 1);
      codeset = CodesetKey(part.substr(0, part.find('@')).c_str());
    }
  }
  setlocale(LC_CTYPE, saved.c_str());
  return codeset;
}

}  // namespace

void WriteText(const Console& console, Stream stream, const char* text, size_t size) {
  if (stream == Stream::kOut && console.listing_off) {
    return;
  }
  std::fwrite(text, 1, size, stream == Stream::kOut ? console.out : console.err);
}

Console ProcessConsole() {
  // `d88unpack IMAGE | head`: once head has gone, writes to standard output
  // fail with EPIPE instead of killing the process, every file is still
  // written, and the run ends by reporting the lost listing.
  std::signal(SIGPIPE, SIG_IGN);
  Console console;
  const std::string codeset = LocaleCodeset();
  console.shift_jis = IsShiftJisCodeset(codeset);
  console.utf8 = codeset == "UTF8";
  console.out_is_terminal = isatty(STDOUT_FILENO) == 1;
  console.err_is_terminal = isatty(STDERR_FILENO) == 1;
  return console;
}

}  // namespace d88unpack
