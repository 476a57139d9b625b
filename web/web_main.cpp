// The web page's entry. The page's worker (worker.js) starts a fresh module
// for each run and calls main with the tool's command line; the listing and
// the warnings go to files of the module's file system, which the worker
// reads back as bytes, whole lines or not.
//
// The console is built here: Emscripten's runtime says standard output is a
// terminal, but the page shows the listing as text, and the text is UTF-8.

#include <cstdio>

#include "console.h"
#include "d88_image.h"
#include "run.h"

namespace {

// Where the worker reads them; the directory is the worker's.
constexpr const char* kListingPath = "/run/listing.txt";
constexpr const char* kWarningsPath = "/run/warnings.txt";

}  // namespace

int main(int argc, char** argv) {
  FILE* listing = std::fopen(kListingPath, "wb");
  FILE* warnings = std::fopen(kWarningsPath, "wb");
  if (listing == nullptr || warnings == nullptr) {
    std::perror("d88unpack: the run's files");
    return 1;
  }
  d88unpack::Console console;
  console.out = listing;
  console.err = warnings;
  console.utf8 = true;
  console.out_is_terminal = false;
  console.err_is_terminal = false;
  d88::D88Image image;
  const int status = d88unpack::ToolMain(argc, argv, image, console);
  const bool closed = std::fclose(listing) == 0;
  return std::fclose(warnings) == 0 && closed ? status : 1;
}
