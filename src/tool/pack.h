// d88pack: puts edited files back into a copy of a D88 file.
//
//   d88pack [OPTION]... -o NEW.d88 IMAGE.d88
//   d88pack [OPTION]... --in-place IMAGE.d88
//
// It reads IMAGE.d88 and the tree d88unpack wrote from it (numbered
// directories, or with -d one directory for a file of one image of the
// title), compares each directory entry's file with the entry's bytes on the
// image (missing sectors counting as zeros, as extracted) and writes the
// files that changed back into the entry's sectors: in place when they fit
// (the entry's end moves back when they need fewer), and with --grow into
// the free sectors right after the entry or else the lowest free run that
// fits. Nothing else of the file changes: not a header, a track table, a
// record's header, a byte of another image, padding or trailing bytes (a
// sector whose data lies past its image's disk size or over any record a
// track's walk meets, which only a damaged file has, is never written). The
// directory is written back inverted, only the bytes of the extents that
// changed. It is all or nothing: NEW.d88 is written under a temporary name,
// read back with the reader and checked entry by entry before it takes its
// name; a refused file, any failure or a check that doesn't hold writes
// nothing, with status 1.

#ifndef D88UNPACK_TOOL_PACK_H_
#define D88UNPACK_TOOL_PACK_H_

#include <optional>
#include <string>

#include "console.h"
#include "d88_image.h"
#include "name_policy.h"

namespace d88unpack {

struct PackOptions {
  enum class Action { kPack, kHelp, kVersion, kUsageError };
  Action action = Action::kUsageError;
  std::string image_path;
  std::string output_path;  // -o; empty with --in-place
  bool in_place = false;
  std::string tree;   // -C: where d88unpack wrote the files; empty: here
  bool flat = false;  // -d: the files of one image in the tree itself
  std::optional<NameEncoding> name_encoding;
  bool grow = false;
  bool dry_run = false;
  std::string error;  // why the command line was refused
  std::string program_name = "d88pack";
};

PackOptions ParsePackCommandLine(int argc, const char* const* argv);

std::string PackUsageText(const std::string& program_name);
std::string PackHelpText();

// The whole program: parses the command line and acts on it. Returns the
// exit status.
int PackMain(int argc, const char* const* argv, d88::D88Image& image, const Console& console);

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_PACK_H_
