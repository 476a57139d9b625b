// Command-line parsing.
//
//   d88unpack [OPTION]... IMAGE [OPTION]... [-d]
//
// The tool's options mean the same before and after the image path. The
// other words after it keep the tool's original rules: none, "-d" alone (no
// numbered directories), or any one or two words, which are ignored (and
// warned about); three or more are refused. "--" ends the options.

#ifndef D88UNPACK_TOOL_COMMAND_LINE_H_
#define D88UNPACK_TOOL_COMMAND_LINE_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "name_policy.h"

namespace d88unpack {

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
  bool verbose = false;  // every warning, not at most a few of a kind per image
  bool strict = false;   // status 1 when anything could not be read or written whole
  std::optional<NameEncoding> name_encoding;  // -O, when given
  std::string output_directory;               // empty: the working directory
  std::string manifest;                       // --manifest: a file, "-", or empty: none
  std::string image_path;
  std::vector<std::string> ignored_words;  // the words after IMAGE that don't count
  std::string error;  // why the command line was refused, when it names a reason
  std::string program_name = "d88unpack";  // argument 0, for the usage text
};

// The value of -O: "raw", or "cp932" under any of its names, in any case.
// Where names are always decoded, "raw" can't be used. Returns why the value
// is refused, or "" once it is set.
std::string ParseNameEncoding(const std::string& value, std::optional<NameEncoding>* encoding);

// Reads the command line; looks at nothing but its words.
Options ParseCommandLine(int argc, const char* const* argv);

// A warning for each ignored word after the image (without the "d88unpack: "
// prefix), saying why it may have been given: a -d that isn't alone there,
// an option the tool doesn't have, a second image file, or just a word.
// `is_file` tells whether a word names an existing regular file.
std::vector<std::string> IgnoredWordWarnings(
    const std::vector<std::string>& words, const std::function<bool(const std::string&)>& is_file);

// The two usage lines, with the program name in the first, and where to
// read more.
std::string UsageText(const std::string& program_name);

// One option's line of a --help: its spellings and value in a column of
// their own, then `help`.
std::string HelpLine(char letter, const char* long_name, const char* value, const char* help);
// The synopsis and a line per option.
std::string HelpText();

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_COMMAND_LINE_H_
