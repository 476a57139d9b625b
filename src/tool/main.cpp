#include "console.h"
#include "d88_image.h"
#include "run.h"

namespace {

// The one reader of the process: it outlives every way out of the program
// and closes its file when the process ends.
d88::D88Image g_image;

}  // namespace

int main(int argc, char** argv) {
  return d88unpack::ToolMain(argc, argv, g_image, d88unpack::ProcessConsole());
}
