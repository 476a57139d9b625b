// Command-line parsing.
//
//   d88unpack [OPTION]... IMAGE [-d]
//
// Options come before the image path. What follows the image path keeps the
// tool's original rules: IMAGE alone, IMAGE -d (no numbered directories), or
// IMAGE plus any one or two arguments, which are ignored (and warned about);
// "-d" counts only as the sole argument after IMAGE.

#ifndef D88UNPACK_TOOL_COMMAND_LINE_H_
#define D88UNPACK_TOOL_COMMAND_LINE_H_

#include <cstdio>
#include <string>
#include <vector>

namespace d88unpack {

// How names on the disks become names of files and listing text.
enum class NameEncoding {
  kRaw,    // the bytes on the disk, unchanged
  kCp932,  // decoded from code page 932 to UTF-8 (names.h)
};

// Windows names files in Unicode, so names from a disk are always decoded
// there; elsewhere a name can be any bytes and stays as the disk has it.
#ifdef _WIN32
inline constexpr NameEncoding kDefaultNameEncoding = NameEncoding::kCp932;
#else
inline constexpr NameEncoding kDefaultNameEncoding = NameEncoding::kRaw;
#endif

struct Options {
  enum class Action {
    kExtract,     // run over the images
    kHelp,        // print the help text, status 0
    kVersion,     // print the version, status 0
    kUsageError,  // print `error` (if any) and the usage text, status 1
  };
  Action action = Action::kUsageError;
  bool make_subdirectories = true;
  bool list_only = false;
  NameEncoding name_encoding = kDefaultNameEncoding;  // -O, --name-encoding
  std::string output_directory;                       // empty: the working directory
  std::string image_path;
  std::vector<std::string> ignored_words;  // the words after IMAGE that don't count
  std::string error;  // why the command line was refused, when it names a reason
  std::string program_name = "d88unpack";  // argument 0, for the usage text
};

Options ParseCommandLine(int argc, const char* const* argv);

// A warning for each ignored word after the image (without the "d88unpack: "
// prefix), saying why it may have been given: an option given too late, a
// second image file, or just a word. An option that takes a value and its
// value make one warning.
std::vector<std::string> IgnoredWordWarnings(const std::vector<std::string>& words);

// The two usage lines, with the program name in the first.
std::string UsageText(const std::string& program_name);
// The usage lines followed by a line per option.
std::string HelpText(const std::string& program_name);

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_COMMAND_LINE_H_
