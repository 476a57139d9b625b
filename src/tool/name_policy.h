// How a name from a disk becomes the name of a file, the text of the listing
// and the text of a warning: one policy, made once per run from the options,
// the console and the system, and asked everywhere a name is used.
//
// The names on the title's disks are code page 932 (Shift-JIS) bytes. They
// are written and listed as those bytes, unless they are decoded to UTF-8
// (text/name_rules.h): always on Windows, which names files in Unicode, and
// with -O cp932 elsewhere, except in a Shift-JIS locale, where the bytes
// already are the system's characters. The web page's build (web/) keeps its
// files in a file system of Unicode names too, and always decodes them.

#ifndef D88UNPACK_TOOL_NAME_POLICY_H_
#define D88UNPACK_TOOL_NAME_POLICY_H_

#include <optional>
#include <string>
#include <string_view>

#include "console.h"
#include "name_rules.h"

namespace d88unpack {

// How names on the disks become names of files and listing text (-O).
enum class NameEncoding {
  kRaw,    // the bytes on the disk, unchanged
  kCp932,  // decoded from code page 932 to UTF-8
};

// What the system the tool runs on does with the names of files.
struct FileSystemNames {
  bool unicode = false;     // names are Unicode text: names from a disk are always decoded
  bool case_blind = false;  // names that differ only in case are one file
  // Standard output is shown as text wherever it goes (a web page): with
  // unicode names the listing has them decoded, terminal or not.
  bool text_output = false;
};

#if defined(_WIN32)
inline constexpr FileSystemNames kThisSystem = {.unicode = true, .case_blind = true};
#elif defined(__EMSCRIPTEN__)
// The page's in-memory file system takes names as UTF-8, and a name that
// isn't becomes another (its bytes replaced by U+FFFD): two names that
// differ only there would be one file. The zip it makes keeps case, as the
// tree of a POSIX build does.
inline constexpr FileSystemNames kThisSystem = {
    .unicode = true, .case_blind = false, .text_output = true};
#else
inline constexpr FileSystemNames kThisSystem = {.unicode = false, .case_blind = false};
#endif

// The name of a file, and whether it is the disk's name as it stands,
// escaped, or a name that can't be written at all.
using FileName = text::FileName;
using NameVerdict = text::NameVerdict;

class NamePolicy {
 public:
  // `requested` is the -O option, if it was given.
  NamePolicy(std::optional<NameEncoding> requested, const Console& console,
             FileSystemNames system = kThisSystem);

  // The file name for an entry's name. The verdict is kUnsafe for a name
  // that would not be one component of a path (see IsOneComponent).
  FileName FileNameFor(std::string_view raw) const;

  // A disk or entry name as standard output shows it: on a terminal never
  // with a control byte in it, so that a disk can't drive the terminal.
  std::string Listed(std::string_view raw) const;
  // The same, followed by spaces up to `columns` columns of the listing.
  std::string ListedInColumns(std::string_view raw, int columns) const;

  // A name as a warning shows it: standard error may be a terminal whatever
  // standard output is, so control bytes are always escaped.
  std::string Warned(std::string_view raw) const;

  // The key under which the file system takes a file name: two names with
  // one key are one file.
  std::string CollisionKey(std::string_view file_name) const;

  // Whether a name is worth decoding that the run shows as bytes: no -O was
  // given, the system's text is UTF-8, and the name is text in code page
  // 932 beyond ASCII.
  bool SuggestsDecoding(std::string_view raw) const;

 private:
  bool decode_files_;    // file names are decoded from code page 932
  bool decode_text_;     // the console shows names decoded
  bool escape_listing_;  // standard output is a terminal
  bool case_blind_;
  bool suggest_decoding_;  // names are shown as bytes to a UTF-8 system without -O
};

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_NAME_POLICY_H_
