// The run over a D88 file's images, and the program's entry.

#ifndef D88UNPACK_TOOL_RUN_H_
#define D88UNPACK_TOOL_RUN_H_

#include "command_line.h"
#include "console.h"
#include "d88_image.h"
#include "extract.h"
#include "manifest.h"

namespace d88unpack {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

// Opens the image file and extracts (or lists) every image in it, with the
// caller's buffers, adding what it did to `totals` and, with a `manifest`,
// to the manifest. Returns the exit status:
// 1 when the file can't be opened, the output directory can't be used, an
// image's header can't be read, or some directory or file could not be
// written out. Missing sectors, unsafe names and the layout of the file are
// warned about but don't change the status.
int RunImages(d88::D88Image& image, const Options& options, const Console& console, Workspace& work,
              RunTotals& totals, Manifest* manifest);

// The whole program: parses the command line and acts on it.
int ToolMain(int argc, const char* const* argv, d88::D88Image& image, const Console& console);

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_RUN_H_
