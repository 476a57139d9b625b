#include "command_line.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "console.h"

namespace d88unpack {
namespace {

enum class Sets { kHelp, kVersion, kList, kFlat, kDirectory, kNameEncoding };

// One option of the command line, as it is spelled, parsed and helped.
struct OptionSpec {
  char letter;
  const char* long_name;   // nullptr: none
  const char* value;       // the value's name in the help, nullptr: takes none
  const char* value_kind;  // what a missing value should have been
  Sets sets;
  const char* help;
};

// In the order of the help text.
constexpr std::array<OptionSpec, 6> kOptions = {{
    {'l', "list", nullptr, nullptr, Sets::kList,
     "list the files and check them, but write nothing"},
    {'C', "directory", "DIR", "a directory", Sets::kDirectory,
     "extract under DIR instead of the current directory"},
    {'O', "name-encoding", "ENC", "an encoding", Sets::kNameEncoding,
     "names raw (the default) or decoded from cp932 to UTF-8"},
    {'d', nullptr, nullptr, nullptr, Sets::kFlat,
     "put every file in one directory (as -d after d88file)"},
    {'h', "help", nullptr, nullptr, Sets::kHelp, "print this help and exit"},
    {'V', "version", nullptr, nullptr, Sets::kVersion, "print the version and exit"},
}};

const OptionSpec* FindLetter(char letter) {
  const auto* it = std::ranges::find(kOptions, letter, &OptionSpec::letter);
  return it != kOptions.end() ? it : nullptr;
}

const OptionSpec* FindLong(std::string_view name) {
  const auto* it = std::find_if(kOptions.begin(), kOptions.end(), [name](const OptionSpec& o) {
    return o.long_name != nullptr && name == o.long_name;
  });
  return it != kOptions.end() ? it : nullptr;
}

std::string Lower(std::string_view value) {
  std::string lower;
  for (const char c : value) {
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return lower;
}

// The value of -O: "raw", or "cp932" under any of its names, in any case.
// Where names are always decoded, "raw" can't be used; says why not.
std::string ParseNameEncoding(const std::string& value, std::optional<NameEncoding>* encoding) {
  const std::string lower = Lower(value);
  if (lower == "raw") {
    if (kThisSystem.unicode) {
      return "name encoding 'raw' can't be used here: file names on Windows are always decoded "
             "(use cp932)";
    }
    *encoding = NameEncoding::kRaw;
    return "";
  }
  constexpr std::array<std::string_view, 4> kCp932Names = {"cp932", "sjis", "shift_jis",
                                                           "shift-jis"};
  if (std::ranges::find(kCp932Names, lower) != kCp932Names.end()) {
    *encoding = NameEncoding::kCp932;
    return "";
  }
  return "unknown name encoding '" + value + "' (use raw or cp932)";
}

// Reads the options in front of the image path, then what follows it.
class Parser {
 public:
  Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
      options_.program_name = argv[0];
    }
  }

  Options Parse() {
    while (next_ < argc_ && argv_[next_][0] == '-') {
      const std::string_view arg = argv_[next_++];
      if (arg == "--") {
        break;
      }
      const std::string why = arg[1] == '-' ? LongOption(arg) : Cluster(arg);
      if (!why.empty()) {
        return Refused(why);
      }
    }
    if (help_ || version_) {
      options_.action = help_ ? Options::Action::kHelp : Options::Action::kVersion;
      return options_;
    }
    return Rest();
  }

 private:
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
    if (spec == nullptr || equals != std::string_view::npos) {
      return "unknown option '" + std::string(arg) + "'";
    }
    Set(*spec, "");
    return "";
  }

  // A cluster of single-letter options: -ld, -lC DIR, -CDIR.
  std::string Cluster(std::string_view arg) {
    if (arg.size() == 1) {
      return "unknown option '-' (the image must be a file that can be read at any offset)";
    }
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionSpec* spec = FindLetter(arg[k]);
      if (spec == nullptr) {
        return std::string("unknown option '-") + arg[k] + "'";
      }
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
    std::string value;
    if (attached != nullptr) {
      value = *attached;
    } else if (next_ < argc_) {
      value = argv_[next_++];
    }
    if (value.empty()) {
      return "option '" + spelled + "' needs " + spec.value_kind;
    }
    return Set(spec, value);
  }

  std::string Set(const OptionSpec& spec, const std::string& value) {
    switch (spec.sets) {
      case Sets::kHelp:
        help_ = true;
        break;
      case Sets::kVersion:
        version_ = true;
        break;
      case Sets::kList:
        options_.list_only = true;
        break;
      case Sets::kFlat:
        options_.make_subdirectories = false;
        break;
      case Sets::kDirectory:
        options_.output_directory = value;
        break;
      case Sets::kNameEncoding:
        return ParseNameEncoding(value, &options_.name_encoding);
    }
    return "";
  }

  // IMAGE, IMAGE -d, or IMAGE and one or two words that are ignored.
  Options Rest() {
    const int rest = argc_ - next_;
    if (rest < 1 || rest > 3) {
      return Refused("");
    }
    options_.image_path = argv_[next_];
    if (rest == 2 && std::strcmp(argv_[next_ + 1], "-d") == 0) {
      options_.make_subdirectories = false;
    } else {
      options_.ignored_words.assign(argv_ + next_ + 1, argv_ + argc_);
    }
    options_.action = Options::Action::kExtract;
    return options_;
  }

  Options Refused(const std::string& why) {
    options_.action = Options::Action::kUsageError;
    options_.error = why;
    return options_;
  }

  int argc_;
  const char* const* argv_;
  int next_ = 1;
  Options options_;
  bool help_ = false;
  bool version_ = false;
};

// Whether a word has an extension D88 files go by.
bool HasImageExtension(const std::string& word) {
  const size_t dot = word.rfind('.');
  if (dot == std::string::npos) {
    return false;
  }
  const std::string extension = Lower(std::string_view(word).substr(dot + 1));
  return extension == "d88" || extension == "d77" || extension == "d68" || extension == "88d" ||
         extension == "98d";
}

// An option that takes the next word as a directory: -C, --directory, or a
// cluster of letters ending in C.
bool TakesDirectory(const std::string& word) {
  return word == "--directory" ||
         (word.size() >= 2 && word[0] == '-' && word[1] != '-' && word.back() == 'C');
}

}  // namespace

Options ParseCommandLine(int argc, const char* const* argv) {
  return Parser(argc, argv).Parse();
}

std::vector<std::string> IgnoredWordWarnings(
    const std::vector<std::string>& words, const std::function<bool(const std::string&)>& is_file) {
  std::vector<std::string> warnings;
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string& word = words[k];
    std::string shown = Printable(word);
    std::string why;
    if (word == "-d") {
      why =
          "-d counts after the image file only as the one word there; options go before the "
          "image file";
    } else if (!word.empty() && word[0] == '-') {
      if (TakesDirectory(word) && k + 1 < words.size()) {
        shown += ' ' + Printable(words[++k]);
      }
      why = "options go before the image file";
    } else if (is_file(word) || HasImageExtension(word)) {
      why = "one image file is read per run";
    }
    warnings.push_back("'" + shown + "' after the image file is ignored" +
                       (why.empty() ? "" : ": " + why));
  }
  return warnings;
}

std::string UsageText(const std::string& program_name) {
  return "Usage: " + program_name + " [d88file]\n" + "       -d : not make sub directory\n";
}

std::string HelpText(const std::string& program_name) {
  std::string text = UsageText(program_name);
  for (const OptionSpec& o : kOptions) {
    std::string spelled = std::string("-") + o.letter;
    if (o.long_name != nullptr) {
      spelled += std::string(", --") + o.long_name;
    }
    if (o.value != nullptr) {
      spelled += std::string(" ") + o.value;
    }
    spelled.resize(std::max<size_t>(spelled.size(), 23), ' ');
    text += "  " + spelled + "  " + o.help + "\n";
  }
  return text +
         "  --                       end of options (for a d88file whose name starts with -)\n";
}

}  // namespace d88unpack
