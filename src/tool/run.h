// The run over a D88 file's images, and the program's entry.

#ifndef D88UNPACK_TOOL_RUN_H_
#define D88UNPACK_TOOL_RUN_H_

#include "command_line.h"
#include "console.h"
#include "d88_image.h"
#include "extract.h"

namespace d88unpack {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

// What a run did, for its summary.
struct RunTotals {
  bool opened = false;  // the image file was opened and its images looked at
  int images_read = 0;  // images whose directory was read and listed
  int images_skipped =
      0;  // images of another media type, or that couldn't be read or given a directory
  int files_written = 0;      // written whole (listing only: that would be)
  int files_incomplete = 0;   // written with zeros for bytes the image lacks
  int files_not_written = 0;  // listed entries that got no file
};

// Opens the image file and extracts (or lists) every image in it, with the
// caller's buffers. Returns the exit status: 1 when the file can't be opened,
// the output directory can't be used, an image's header can't be read, or
// some directory or file could not be written out. Missing sectors, unsafe
// names and the layout of the file are warned about but don't change the
// status. With `totals`, adds what the run did to it.
int RunImages(d88::D88Image& image, const Options& options, const Console& console, Workspace& work,
              RunTotals* totals = nullptr);

// The summary line of a run, without the "d88unpack: " prefix.
std::string SummaryText(const RunTotals& totals, bool list_only);

// Ends a run: reports a standard output that could not be written at any
// point (status 1) and then, if the run opened its image file and anything
// was warned about, writes the summary as the last line. Returns the status.
int FinishRun(const Console& console, const RunTotals& totals, bool list_only, int status);

// The whole program: parses the command line and acts on it.
int ToolMain(int argc, const char* const* argv, d88::D88Image& image, const Console& console);

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_RUN_H_
