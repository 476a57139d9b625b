// The entry of both programs: d88unpack, and d88pack when built with
// D88UNPACK_PACK.

#include "console.h"
#include "d88_image.h"
#include "interrupt.h"
#include "pack.h"
#include "run.h"

#ifdef _WIN32
#include <string>
#include <vector>

#include "win32_text.h"
#endif

namespace {

// The one reader of the process: it outlives every way out of the program
// and closes its file when the process ends.
d88::D88Image g_image;

#ifdef D88UNPACK_PACK
constexpr auto kProgram = d88unpack::PackMain;
#else
constexpr auto kProgram = d88unpack::ToolMain;
#endif

// Runs the program; a run that was interrupted ends as the signal says.
int Main(int argc, const char* const* argv) {
  d88unpack::CatchInterrupts();
  const int status = kProgram(argc, argv, g_image, d88unpack::ProcessConsole());
  if (const int signal = d88unpack::Interrupted(); signal != 0) {
    d88unpack::EndAsInterrupted(signal);
  }
  return status;
}

}  // namespace

#ifdef _WIN32
// Windows passes the command line as UTF-16; the program works in UTF-8, so
// that an image path with Japanese characters opens whatever the code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  std::vector<const char*> pointers;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    args.push_back(win32::Utf8FromWide(argv[i], wcslen(argv[i])));
  }
  for (const std::string& arg : args) {
    pointers.push_back(arg.c_str());
  }
  return Main(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
  return Main(argc, argv);
}
#endif
