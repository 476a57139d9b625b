#include "command_line.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "console.h"

namespace d88unpack {
namespace {

std::string Lower(const std::string& value) {
  std::string lower;
  for (const char c : value) {
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return lower;
}

// The value of -O: "raw", or "cp932" under any of its names, in any case.
// Where names are always decoded, "raw" is refused.
bool ParseNameEncoding(const std::string& value, NameEncoding* encoding) {
  const std::string lower = Lower(value);
  if (lower == "raw") {
    *encoding = NameEncoding::kRaw;
    return kDefaultNameEncoding == NameEncoding::kRaw;
  }
  constexpr std::array<std::string_view, 4> kCp932Names = {"cp932", "sjis", "shift_jis",
                                                           "shift-jis"};
  if (std::ranges::find(kCp932Names, lower) != kCp932Names.end()) {
    *encoding = NameEncoding::kCp932;
    return true;
  }
  return false;
}

std::string UnknownEncoding(const std::string& value) {
  if (Lower(value) == "raw") {
    return "name encoding 'raw' can't be used here: file names on Windows are always decoded "
           "(use cp932)";
  }
  return "unknown name encoding '" + value + "' (use raw or cp932)";
}

}  // namespace

Options ParseCommandLine(int argc, const char* const* argv) {
  Options options;
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
    options.program_name = argv[0];
  }
  bool help = false;
  bool version = false;
  int i = 1;
  auto refuse = [&options](std::string why) {
    options.action = Options::Action::kUsageError;
    options.error = std::move(why);
    return options;
  };
  // The value of -C (a directory) or -O (a name encoding), attached to the
  // option or else the next argument, never empty. Returns why it is
  // refused, or "" once it is set.
  auto take_value = [&](char option, const std::string& spelled, const char* attached) {
    std::string value;
    if (attached != nullptr) {
      value = attached;
    } else if (i < argc) {
      value = argv[i++];
    }
    if (value.empty()) {
      return "option '" + spelled + "' needs " + (option == 'C' ? "a directory" : "an encoding");
    }
    if (option == 'C') {
      options.output_directory = value;
      return std::string();
    }
    return ParseNameEncoding(value, &options.name_encoding) ? std::string()
                                                            : UnknownEncoding(value);
  };
  while (i < argc) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      break;
    }
    ++i;
    if (std::strcmp(arg, "--") == 0) {
      break;
    }
    if (arg[1] == '-') {
      const char* name = arg + 2;
      const char* value = std::strchr(name, '=');
      std::string key = value != nullptr ? std::string(name, value) : std::string(name);
      if (key == "directory" || key == "name-encoding") {
        const std::string why = take_value(key == "directory" ? 'C' : 'O', "--" + key,
                                           value != nullptr ? value + 1 : nullptr);
        if (!why.empty()) {
          return refuse(why);
        }
        continue;
      }
      if (value == nullptr && key == "help") {
        help = true;
      } else if (value == nullptr && key == "version") {
        version = true;
      } else if (value == nullptr && key == "list") {
        options.list_only = true;
      } else {
        return refuse(std::string("unknown option '") + arg + "'");
      }
      continue;
    }
    if (arg[1] == '\0') {
      return refuse("unknown option '-' (the image must be a file that can be read at any offset)");
    }
    // A cluster of single-letter options: -ld, -lC DIR, -CDIR.
    bool cluster_done = false;
    for (const char* p = arg + 1; *p != '\0' && !cluster_done; ++p) {
      switch (*p) {
        case 'h':
          help = true;
          break;
        case 'V':
          version = true;
          break;
        case 'l':
          options.list_only = true;
          break;
        case 'd':
          options.make_subdirectories = false;
          break;
        case 'C':
        case 'O': {
          const std::string why =
              take_value(*p, std::string("-") + *p, p[1] != '\0' ? p + 1 : nullptr);
          if (!why.empty()) {
            return refuse(why);
          }
          cluster_done = true;  // the rest of the cluster was the value
          break;
        }
        default:
          return refuse(std::string("unknown option '-") + *p + "'");
      }
    }
  }
  if (help) {
    options.action = Options::Action::kHelp;
    return options;
  }
  if (version) {
    options.action = Options::Action::kVersion;
    return options;
  }
  int rest = argc - i;
  if (rest < 1 || rest > 3) {
    return refuse("");
  }
  options.image_path = argv[i];
  if (rest == 2 && std::strcmp(argv[i + 1], "-d") == 0) {
    options.make_subdirectories = false;
  } else {
    options.ignored_words.assign(argv + i + 1, argv + argc);
  }
  options.action = Options::Action::kExtract;
  return options;
}

namespace {

// Whether an ignored word names what may be meant as another image: an
// existing regular file, or a name with an extension D88 files go by.
bool LooksLikeImageFile(const std::string& word) {
  std::error_code error;
  if (std::filesystem::is_regular_file(
          std::filesystem::path(std::u8string(word.begin(), word.end())), error)) {
    return true;
  }
  const size_t dot = word.rfind('.');
  if (dot == std::string::npos) {
    return false;
  }
  const std::string extension = Lower(word.substr(dot + 1));
  return extension == "d88" || extension == "d77" || extension == "d68" || extension == "88d" ||
         extension == "98d";
}

// An option that takes the next word as its value: -C, --directory, or a
// cluster of letters ending in C.
bool TakesValue(const std::string& word) {
  return word == "--directory" ||
         (word.size() >= 2 && word[0] == '-' && word[1] != '-' && word.back() == 'C');
}

}  // namespace

std::vector<std::string> IgnoredWordWarnings(const std::vector<std::string>& words) {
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
      if (TakesValue(word) && k + 1 < words.size()) {
        shown += ' ' + Printable(words[++k]);
      }
      why = "options go before the image file";
    } else if (LooksLikeImageFile(word)) {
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
  return UsageText(program_name) +
         "  -l, --list               list the files and check them, but write nothing\n"
         "  -C, --directory DIR      extract under DIR instead of the current directory\n"
         "  -O, --name-encoding ENC  names raw (the default) or decoded from cp932 to UTF-8\n"
         "  -d                       put every file in one directory (as -d after d88file)\n"
         "  -h, --help               print this help and exit\n"
         "  -V, --version            print the version and exit\n"
         "  --                       end of options (for a d88file whose name starts with -)\n";
}

}  // namespace d88unpack
