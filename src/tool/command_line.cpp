/*
 * Turns the words of a command line into Options, and builds the help text from the same option
 * table. Parser walks argv once, and a pointer-to-member in each OptionSpec lets one Set call
 * handle every flag. Flag options gather in Flags and are copied into Options only after the last
 * word, so their position does not matter. A refusal stops the parse at once and carries its
 * reason in Options::error. IgnoredWordWarnings runs later, on the words the parse set aside.
 */
#include "command_line.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "console.h"

namespace d88unpack {
namespace {

// The options that take no value, as given.
struct Flags {
  bool help = false;
  bool version = false;
  bool list = false;
  bool flat = false;
  bool verbose = false;
  bool strict = false;
};

// What an option that takes a value sets.
enum class Value { kNone, kDirectory, kNameEncoding, kManifest };

// One option of the command line, as it is spelled, parsed and helped.
struct OptionSpec {
  char letter;             // '\0': none
  const char* long_name;   // nullptr: none
  const char* value;       // the value's name in the help, nullptr: takes none
  const char* value_kind;  // what a missing value should have been
  // Set writes true through this member pointer; it is null for the options that take a value.
  bool Flags::*flag;       // what an option without a value sets
  Value sets;
  const char* help;
};

#if defined(_WIN32) || defined(__EMSCRIPTEN__)
constexpr const char* kNameEncodingHelp = "cp932, which names always are here (no raw names)";
#else
constexpr const char* kNameEncodingHelp = "names raw (the default) or decoded from cp932 to UTF-8";
#endif

// In the order of the help text.
constexpr std::array<OptionSpec, 9> kOptions = {{
    {'l', "list", nullptr, nullptr, &Flags::list, Value::kNone,
     "list the files and check them, but write nothing"},
    {'d', nullptr, nullptr, nullptr, &Flags::flat, Value::kNone,
     "put the files of every image in one directory"},
    {'v', "verbose", nullptr, nullptr, &Flags::verbose, Value::kNone,
     "print every warning (else 8 of a kind per image)"},
    {'\0', "strict", nullptr, nullptr, &Flags::strict, Value::kNone,
     "status 1 if an image or a file was not read whole"},
    {'C', "directory", "DIR", "a directory", nullptr, Value::kDirectory,
     "extract under DIR instead of the current directory"},
    {'O', "name-encoding", "ENC", "an encoding", nullptr, Value::kNameEncoding, kNameEncodingHelp},
    {'\0', "manifest", "FILE", "a file", nullptr, Value::kManifest,
     "write a JSON manifest of the run to FILE (-: standard output)"},
    {'h', "help", nullptr, nullptr, &Flags::help, Value::kNone, "print this help and exit"},
    {'V', "version", nullptr, nullptr, &Flags::version, Value::kNone, "print the version and exit"},
}};

#if defined(__EMSCRIPTEN__)
constexpr const char* kRawRefused =
    "name encoding 'raw' can't be used here: file names in the web page are always decoded (use "
    "cp932)";
#else
constexpr const char* kRawRefused =
    "name encoding 'raw' can't be used here: file names on Windows are always decoded (use cp932)";
#endif

constexpr const char* kSynopsis =
    "d88unpack [-l] [-d] [-v] [--strict] [--manifest FILE] [-C DIR] [-O ENC] [--] IMAGE.d88 [-d]";

// Long-only options store '\0' as their letter, so searching for '\0' would wrongly match them.
const OptionSpec* FindLetter(char letter) {
  if (letter == '\0') {
    return nullptr;
  }
  const auto* it = std::find_if(kOptions.begin(), kOptions.end(),
                                [letter](const OptionSpec& o) { return o.letter == letter; });
  return it != kOptions.end() ? it : nullptr;
}

// Entries with no long name are skipped.
const OptionSpec* FindLong(std::string_view name) {
  const auto* it = std::find_if(kOptions.begin(), kOptions.end(), [name](const OptionSpec& o) {
    return o.long_name != nullptr && name == o.long_name;
  });
  return it != kOptions.end() ? it : nullptr;
}

// Only ASCII A to Z are folded; bytes at or above 0x80 pass through unchanged.
std::string Lower(std::string_view value) {
  std::string lower;
  for (const char c : value) {
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return lower;
}

}  // namespace

// When the value is refused, *encoding keeps whatever it held before. The error message quotes the
// value as typed, not its lower-case form.
std::string ParseNameEncoding(const std::string& value, std::optional<NameEncoding>* encoding) {
  const std::string lower = Lower(value);
  if (lower == "raw") {
    if (kThisSystem.unicode) {
      return kRawRefused;
    }
    *encoding = NameEncoding::kRaw;
    return "";
  }
  constexpr std::array<std::string_view, 4> kCp932Names = {"cp932", "sjis", "shift_jis",
                                                           "shift-jis"};
  if (std::find(kCp932Names.begin(), kCp932Names.end(), lower) != kCp932Names.end()) {
    *encoding = NameEncoding::kCp932;
    return "";
  }
  return "unknown name encoding '" + value + "' (use raw or cp932)";
}

namespace {

// Reads the options in front of the image path, then what follows it.
class Parser {
 public:
  // When argv[0] is missing or empty, program_name keeps its default for the usage text.
  Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
      options_.program_name = argv[0];
    }
  }

  Options Parse() {
    bool options_ended = false;
    bool image_seen = false;
    std::vector<std::string> words;  // after the image, not the tool's options
    while (next_ < argc_) {
      const std::string_view arg = argv_[next_++];
      // Only the first "--" ends the options; a later one is read as the image or as a trailing
      // word.
      if (!options_ended && arg == "--") {
        options_ended = true;
        continue;
      }
      // Before the image every word that starts with '-' must be an option;
      // after it, -d alone and what the tool doesn't know are words.
      const bool option = !options_ended && arg.starts_with('-') &&
                          (!image_seen || (arg != "-d" && IsToolOption(arg)));
      // Before the image, "-x" is refused as an unknown option. After it, "-x" and "-d" are kept
      // as words, while "-lC out" is still parsed as options.
      if (option) {
        const std::string why = arg.starts_with("--") ? LongOption(arg) : Cluster(arg);
        if (!why.empty()) {
          // A refusal returns at once, so later words are never read.
          return Refused(why);
        }
      } else if (!image_seen) {
        options_.image_path = arg;
        image_seen = true;
      } else {
        words.emplace_back(arg);
      }
    }
    // Flags are copied here, after the loop, so "-d" gives flat output whether it comes before or
    // after the image.
    options_.list_only = flags_.list;
    options_.make_subdirectories = !flags_.flat;
    options_.verbose = flags_.verbose;
    options_.strict = flags_.strict;
    // This check comes before the image check, so "-h" alone succeeds. If both are given, help
    // wins over version.
    if (flags_.help || flags_.version) {
      options_.action = flags_.help ? Options::Action::kHelp : Options::Action::kVersion;
      return options_;
    }
    // Missing the image, or three or more trailing words, is refused with an empty reason, so only
    // the usage text is printed.
    if (!image_seen || words.size() > 2) {
      return Refused("");
    }
    // A lone "-d" after the image is honoured as the flat switch. A "-d" next to another word
    // stays in ignored_words and gets a warning later.
    if (words.size() == 1 && words[0] == "-d") {
      options_.make_subdirectories = false;
    } else {
      options_.ignored_words = std::move(words);
    }
    options_.action = Options::Action::kExtract;
    return options_;
  }

 private:
  // Whether a word is spelled as options of the tool: a long option it has,
  // or a cluster of its letters (a letter that takes a value ends it).
  static bool IsToolOption(std::string_view arg) {
    if (arg.starts_with("--")) {
      // Without '=', find returns npos, and npos - 2 is still huge, so substr takes the whole rest
      // of the word.
      return FindLong(arg.substr(2, arg.find('=') - 2)) != nullptr;
    }
    // For "-lC", l is a flag and C takes a value, so the word is an option. "-lz" stops at z and
    // is not. "-" skips the loop and falls to size > 1, which is false.
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionSpec* spec = FindLetter(arg[k]);
      if (spec == nullptr) {
        return false;
      }
      if (spec->value != nullptr) {
        return true;
      }
    }
    return arg.size() > 1;
  }

  // --name, --name=VALUE or --name VALUE.
  std::string LongOption(std::string_view arg) {
    const std::string_view name = arg.substr(2);
    const size_t equals = name.find('=');
    const OptionSpec* spec = FindLong(name.substr(0, equals));
    if (spec != nullptr && spec->value != nullptr) {
      const std::string attached =
          equals != std::string_view::npos ? std::string(name.substr(equals + 1)) : "";
      return Value(*spec, "--" + std::string(spec->long_name),
                   equals != std::string_view::npos ? &attached : nullptr);
    }
    // A flag given a value, such as "--list=yes", is reported as an unknown option.
    if (spec == nullptr || equals != std::string_view::npos) {
      return "unknown option '" + std::string(arg) + "'";
    }
    Set(*spec, "");
    return "";
  }

  // A cluster of single-letter options: -ld, -lC DIR, -CDIR.
  std::string Cluster(std::string_view arg) {
    // A lone "-" is refused here rather than being taken as the image path.
    if (arg.size() == 1) {
      return "unknown option '-' (the image must be a file that can be read at any offset)";
    }
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionSpec* spec = FindLetter(arg[k]);
      if (spec == nullptr) {
        return std::string("unknown option '-") + arg[k] + "'";
      }
      // The first letter that takes a value ends the cluster. "-lCout" sets list and then the
      // directory "out", while "-Cl" makes "l" the directory.
      if (spec->value != nullptr) {
        // The rest of the cluster, if any, is the value.
        const std::string attached(arg.substr(k + 1));
        return Value(*spec, std::string("-") + arg[k], k + 1 < arg.size() ? &attached : nullptr);
      }
      Set(*spec, "");
    }
    return "";
  }

  // The value of an option that takes one: `attached` to it, or else the
  // next argument, never empty.
  std::string Value(const OptionSpec& spec, const std::string& spelled,
                    const std::string* attached) {
    // A present attached value is used even when empty, so "--directory=" is refused instead of
    // taking the next word. The next word is consumed whatever it looks like: "-C -l" makes "-l"
    // the directory.
    std::string value;
    if (attached != nullptr) {
      value = *attached;
    } else if (next_ < argc_) {
      // Advancing next_ here makes the main loop skip the value.
      value = argv_[next_++];
    }
    if (value.empty()) {
      return "option '" + spelled + "' needs " + spec.value_kind;
    }
    return Set(spec, value);
  }

  // A repeated option overwrites the earlier one: "-C a -C b" extracts under b.
  std::string Set(const OptionSpec& spec, const std::string& value) {
    if (spec.flag != nullptr) {
      flags_.*spec.flag = true;
    } else if (spec.sets == Value::kDirectory) {
      options_.output_directory = value;
    } else if (spec.sets == Value::kManifest) {
      options_.manifest = value;
    } else {
      // Any reason ParseNameEncoding gives becomes the parse's refusal.
      return ParseNameEncoding(value, &options_.name_encoding);
    }
    return "";
  }

  // Whatever was parsed before the refusal stays set, including program_name, which the usage text
  // needs.
  Options Refused(const std::string& why) {
    options_.action = Options::Action::kUsageError;
    options_.error = why;
    return options_;
  }

  int argc_;
  const char* const* argv_;
  // Starting at 1 skips the program name.
  int next_ = 1;
  Options options_;
  Flags flags_;
};

// Whether a word has an extension D88 files go by.
bool HasImageExtension(const std::string& word) {
  // The last dot counts, so "a.b.D88" yields "d88" after folding. A word with no dot, or ending in
  // a dot, gives no match.
  const size_t dot = word.rfind('.');
  if (dot == std::string::npos) {
    return false;
  }
  const std::string extension = Lower(std::string_view(word).substr(dot + 1));
  return extension == "d88" || extension == "d77" || extension == "d68" || extension == "88d" ||
         extension == "98d";
}

}  // namespace

Options ParseCommandLine(int argc, const char* const* argv) {
  return Parser(argc, argv).Parse();
}

// Tests run in order, and the first match gives the reason. A bare "-" fails the size test and is
// then checked as a file. "disk2.d88" gets the one-image reason even when no such file exists, and
// a plain word gets the message with no reason.
std::vector<std::string> IgnoredWordWarnings(
    const std::vector<std::string>& words, const std::function<bool(const std::string&)>& is_file) {
  std::vector<std::string> warnings;
  for (const std::string& word : words) {
    std::string why;
    if (word == "-d") {
      why = "-d counts after the image file only as the one word there";
    } else if (word.size() > 1 && word[0] == '-') {
      why = "it is not an option of this tool";
    } else if (is_file(word) || HasImageExtension(word)) {
      why = "one image file is read per run";
    }
    // Control bytes in the word are shown as \xNN, so the warning stays on one line.
    warnings.push_back("'" + Printable(word) + "' after the image file is ignored" +
                       (why.empty() ? "" : ": " + why));
  }
  return warnings;
}

// For -C the column holds "-C, --directory DIR", 19 characters, padded to 23. With the indent and
// the gap, each help text starts 27 characters in. A long-only option gets two spaces in place of
// its letter so the long names line up. Spellings wider than 23 push their help text to the right.
std::string HelpLine(char letter, const char* long_name, const char* value, const char* help) {
  std::string spelled = letter != '\0' ? std::string("-") + letter : "  ";
  if (long_name != nullptr) {
    spelled += std::string(letter != '\0' ? ", --" : "  --") + long_name;
  }
  if (value != nullptr) {
    spelled += std::string(" ") + value;
  }
  spelled.resize(std::max<size_t>(spelled.size(), 23), ' ');
  return "  " + spelled + "  " + help + "\n";
}

std::string UsageText(const std::string& program_name) {
  return "Usage: " + program_name + " [d88file]\n" + "       -d : not make sub directory\n" +
         "Try 'd88unpack --help' for more information.\n";
}

// The lines follow the table's order. The "--" line is added by hand because "--" has no table
// entry.
std::string HelpText() {
  std::string text = std::string("Usage: ") + kSynopsis +
                     "\n"
                     "Lists the files on the title's disks in a D88 file and writes each one out,\n"
                     "those of image N into the directory N (000, 001, ...). Options may also\n"
                     "follow IMAGE.d88.\n\n";
  for (const OptionSpec& o : kOptions) {
    text += HelpLine(o.letter, o.long_name, o.value, o.help);
  }
  return text + "  --                       end of options (for an IMAGE.d88 that starts with -)\n";
}

}  // namespace d88unpack
