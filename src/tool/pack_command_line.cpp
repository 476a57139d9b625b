// d88pack's command line: options anywhere, one image file.

#include <algorithm>
#include <array>
#include <string_view>

#include "command_line.h"
#include "pack.h"

namespace d88unpack {
namespace {

// Names what each option sets; Set switches on it, so a row added to kPackOptions needs its case
// there.
enum class Sets { kHelp, kVersion, kInPlace, kFlat, kGrow, kDryRun, kOutput, kTree, kEncoding };

// One row of the option table: Find looks rows up by letter or long name, Set uses `value` to
// decide whether a value is taken, and PackHelpText prints every row in table order.
struct PackOption {
  char letter;            // '\0': none
  const char* long_name;  // nullptr: none
  const char* value;      // the value's name in the help; nullptr: takes none
  Sets sets;
  const char* help;
};

#ifdef _WIN32
// The help for -O differs by platform, so the same table serves both builds.
constexpr const char* kEncodingHelp = "cp932, which names always are here (no raw names)";
#else
constexpr const char* kEncodingHelp = "names as d88unpack -O wrote them: raw or cp932";
#endif

constexpr std::array<PackOption, 9> kPackOptions = {{
    {'o', "output", "NEW", Sets::kOutput, "write the new image file to NEW"},
    {'\0', "in-place", nullptr, Sets::kInPlace, "replace IMAGE.d88 itself (once it is checked)"},
    {'C', "directory", "DIR", Sets::kTree, "the files are under DIR (as d88unpack -C DIR)"},
    {'d', nullptr, nullptr, Sets::kFlat, "the files of one image are in DIR itself (d88unpack -d)"},
    {'O', "name-encoding", "ENC", Sets::kEncoding, kEncodingHelp},
    {'\0', "grow", nullptr, Sets::kGrow, "let a larger file take free sectors"},
    {'n', "dry-run", nullptr, Sets::kDryRun, "say what would change, write nothing"},
    {'h', "help", nullptr, Sets::kHelp, "print this help and exit"},
    {'V', "version", nullptr, Sets::kVersion, "print the version and exit"},
}};

// PackUsageText cuts the first 8 characters, "d88pack ", so that the name the program was run
// under can stand in front.
constexpr const char* kPackSynopsis =
    "d88pack [-n] [--grow] [-d] [-C DIR] [-O ENC] (-o NEW.d88 | --in-place) IMAGE.d88";

// A long lookup compares the whole name; a short one matches only a one-character string against a
// letter, so rows without a letter or long name are never found that way. Returns nullptr when no
// row matches.
const PackOption* Find(std::string_view arg, bool long_form) {
  const auto* it = std::find_if(kPackOptions.begin(), kPackOptions.end(), [&](const auto& o) {
    return long_form ? o.long_name != nullptr && arg == o.long_name
                     : arg.size() == 1 && o.letter != '\0' && arg[0] == o.letter;
  });
  return it != kPackOptions.end() ? it : nullptr;
}

class PackParser {
 public:
  // An empty or missing argv[0] leaves the name "d88pack".
  PackParser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
      options_.program_name = argv[0];
    }
  }

  // Words and options may come in any order until "--", after which everything is a word; a lone
  // "-" is a word, since an option needs at least two characters.
  PackOptions Parse() {
    bool options_ended = false;
    std::vector<std::string> words;
    while (next_ < argc_) {
      const std::string_view arg = argv_[next_++];
      if (!options_ended && arg == "--") {
        options_ended = true;
      } else if (!options_ended && arg.size() > 1 && arg[0] == '-') {
        // The first refused option ends the parse, even before a later --help.
        if (const std::string why = Option(arg); !why.empty()) {
          return Refused(why);
        }
      } else {
        words.emplace_back(arg);
      }
    }
    // Help and version are checked only after every word is read, so they win over a wrong word
    // count or a missing -o.
    if (help_ || version_) {
      options_.action = help_ ? PackOptions::Action::kHelp : PackOptions::Action::kVersion;
      return options_;
    }
    // No word at all refuses with an empty reason, so only the usage is shown.
    if (words.size() != 1) {
      return Refused(words.empty() ? "" : "one image file at a time");
    }
    // -n writes nothing, so it needs to be told nowhere to write.
    if (options_.in_place == !options_.output_path.empty() &&
        !(options_.dry_run && !options_.in_place)) {
      return Refused(options_.in_place ? "-o and --in-place can't go together"
                                       : "say where the new image goes: -o NEW.d88 or --in-place");
    }
    options_.image_path = words[0];
    options_.action = PackOptions::Action::kPack;
    return options_;
  }

 private:
  // A long option (--name, --name=VALUE) or a cluster of letters (-nd,
  // -oNEW).
  std::string Option(std::string_view arg) {
    if (arg.starts_with("--")) {
      const size_t equals = arg.find('=');
      // Without '=', the length npos-2 runs to the end, so "--grow" looks up "grow"; "--grow=x" is
      // refused because grow takes no value.
      const PackOption* o = Find(arg.substr(2, equals - 2), true);
      if (o == nullptr || (equals != std::string_view::npos && o->value == nullptr)) {
        return "unknown option '" + std::string(arg) + "'";
      }
      // "--output=" passes an empty attached value, which Set refuses rather than taking the next
      // word.
      const std::string attached =
          equals != std::string_view::npos ? std::string(arg.substr(equals + 1)) : "";
      return Set(*o, "--" + std::string(o->long_name),
                 equals != std::string_view::npos ? &attached : nullptr);
    }
    // Letters are read in turn until one takes a value, which then takes the rest of the word:
    // "-nd" sets both flags, "-oNEW" gives NEW, and "-no" takes the next word for -o.
    for (size_t k = 1; k < arg.size(); ++k) {
      const PackOption* o = Find(arg.substr(k, 1), false);
      if (o == nullptr) {
        return std::string("unknown option '-") + arg[k] + "'";
      }
      if (o->value != nullptr) {
        const std::string attached(arg.substr(k + 1));
        return Set(*o, std::string("-") + arg[k], k + 1 < arg.size() ? &attached : nullptr);
      }
      // Only -O can return a reason, and it takes a value, so a flag never fails here.
      Set(*o, "", nullptr);
    }
    return "";
  }

  // Sets what the option sets; an option with a value takes it from
  // `attached` or the next word.
  std::string Set(const PackOption& o, const std::string& spelled, const std::string* attached) {
    std::string value;
    if (o.value != nullptr) {
      // The next word is taken whatever it looks like: "-o -n" makes "-n" the output path.
      value = attached != nullptr ? *attached : next_ < argc_ ? argv_[next_++] : "";
      if (value.empty()) {
        return "option '" + spelled + "' needs a value (" + o.value + ")";
      }
    }
    switch (o.sets) {
      case Sets::kHelp:
        help_ = true;
        break;
      case Sets::kVersion:
        version_ = true;
        break;
      case Sets::kInPlace:
        options_.in_place = true;
        break;
      case Sets::kFlat:
        options_.flat = true;
        break;
      case Sets::kGrow:
        options_.grow = true;
        break;
      case Sets::kDryRun:
        options_.dry_run = true;
        break;
      case Sets::kOutput:
        options_.output_path = value;
        break;
      case Sets::kTree:
        options_.tree = value;
        break;
      case Sets::kEncoding:
        // ParseNameEncoding's reason, if any, becomes the refusal.
        return ParseNameEncoding(value, &options_.name_encoding);
    }
    return "";
  }

  PackOptions Refused(const std::string& why) {
    options_.action = PackOptions::Action::kUsageError;
    options_.error = why;
    return options_;
  }

  int argc_;
  const char* const* argv_;
  // Starts past argv[0]; Set also advances it when it takes a value from the next word.
  int next_ = 1;
  PackOptions options_;
  bool help_ = false;
  bool version_ = false;
};

}  // namespace

PackOptions ParsePackCommandLine(int argc, const char* const* argv) {
  return PackParser(argc, argv).Parse();
}

std::string PackUsageText(const std::string& program_name) {
  return "Usage: " + program_name + " " + std::string(kPackSynopsis).substr(8) + "\n" +
         "Try 'd88pack --help' for more information.\n";
}

std::string PackHelpText() {
  std::string text = std::string("Usage: ") + kPackSynopsis +
                     "\n"
                     "Puts the files of the title's disks that d88unpack took out of IMAGE.d88,\n"
                     "edited, back into a copy of it: each into its own sectors, and with --grow\n"
                     "into free ones when it has grown. Nothing else of the file changes.\n\n";
  // Each row yields one help line, in table order.
  for (const PackOption& o : kPackOptions) {
    text += HelpLine(o.letter, o.long_name, o.value, o.help);
  }
  return text;
}

}  // namespace d88unpack
