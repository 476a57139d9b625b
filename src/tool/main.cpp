#include "console.h"
#include "d88_image.h"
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
  return d88unpack::ToolMain(argc, pointers.data(), g_image, d88unpack::ProcessConsole());
}
#else
int main(int argc, char** argv) {
  return d88unpack::ToolMain(argc, argv, g_image, d88unpack::ProcessConsole());
}
#endif
