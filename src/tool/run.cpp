#include "run.h"

#include <cerrno>
#include <cstring>

#ifndef D88UNPACK_VERSION
#define D88UNPACK_VERSION "unknown"
#endif

namespace d88unpack {
namespace {

constexpr int kMedia2D = 0x00;
constexpr int kMedia2HD = 0x20;

// Sectors per track of the title's edition for a media type, 0 if the title
// has no edition on such media.
int SectorsPerTrack(int media_type) {
  switch (media_type) {
    case kMedia2D:
      return 5;
    case kMedia2HD:
      return 8;
    default:
      return 0;
  }
}

// Extracts (or lists) every image of the open file into `root`, whose path
// for messages is `root_path` ("" or ending in '/'). Returns the exit status.
int ExtractImages(d88::D88Image& image, const Options& options, const Console& console,
                  const OutputDir& root, const std::string& root_path, Workspace& work) {
  int status = kExitOk;
  const int count = image.GetImageCount();
  for (int i = 0; i < count; ++i) {
    if (!image.SelectImage(i)) {
      Warn(console, "image %d: cannot read its header", i);
      status = kExitFailure;
      continue;
    }
    const int media = image.GetMediaType();
    const int sectors = SectorsPerTrack(media);
    if (sectors == 0) {
      Say(console, Message::kUnsupported);
      continue;
    }
    Say(console, media == kMedia2D ? Message::kEdition2D : Message::kEdition2HD);
    image.SetSectorRange(1, sectors);

    OutputDir subdirectory;
    std::string dir_path = root_path;
    if (options.make_subdirectories) {
      char name[16];
      std::snprintf(name, sizeof name, "%03d", i);
      if (!options.list_only) {
        std::string error;
        subdirectory = root.OpenSubdirectory(name, &error);
        if (!subdirectory.IsOpen()) {
          Warn(console, "%s%s: %s: image %d skipped", root_path.c_str(), name, error.c_str(), i);
          status = kExitFailure;
          continue;
        }
      }
      dir_path += name;
      dir_path += '/';
      Print(console, console.out, "\n[%s] -> %s\n", image.GetDiskName().c_str(), name);
    }
    const OutputDir* dir = nullptr;
    if (!options.list_only) {
      dir = options.make_subdirectories ? &subdirectory : &root;
    }
    Extraction x{.image = image,
                 .work = work,
                 .console = console,
                 .dir = dir,
                 .dir_path = dir_path,
                 .image_index = i};
    ExtractDirectory(x, sectors);
    if (x.failures > 0) {
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace

int RunImages(d88::D88Image& image, const Options& options, const Console& console,
              Workspace& work) {
  std::string root_path;
  std::string error;
  const OutputDir root = OutputDir::OpenRoot(options.output_directory, &error);
  if (!root.IsOpen()) {
    Warn(console, "%s: %s", options.output_directory.c_str(), error.c_str());
    return kExitFailure;
  }
  if (!options.output_directory.empty()) {
    root_path = options.output_directory;
    if (root_path.back() != '/') {
      root_path += '/';
    }
  }
  if (!image.Open(options.image_path)) {
    Say(console, Message::kCannotOpen);
    Warn(console, "%s: %s", options.image_path.c_str(), image.GetOpenError().c_str());
    return kExitFailure;
  }
  return ExtractImages(image, options, console, root, root_path, work);
}

int ToolMain(int argc, const char* const* argv, d88::D88Image& image, const Console& console) {
  const Options options = ParseCommandLine(argc, argv);
  int status = kExitOk;
  switch (options.action) {
    case Options::Action::kHelp:
      Print(console, console.out, "%s", HelpText(options.program_name).c_str());
      break;
    case Options::Action::kVersion:
      Print(console, console.out, "d88unpack %s\n", D88UNPACK_VERSION);
      break;
    case Options::Action::kUsageError:
      if (!options.error.empty()) {
        Warn(console, "%s", options.error.c_str());
      }
      Print(console, console.err, "%s", UsageText(options.program_name).c_str());
      status = kExitFailure;
      break;
    case Options::Action::kExtract: {
      Workspace work;
      status = RunImages(image, options, console, work);
      break;
    }
  }
  // A write to standard output that failed at any point (a full disk, a
  // closed pipe) leaves the stream's error flag set even when the last flush
  // had nothing left to write.
  errno = 0;
  const bool flushed = std::fflush(console.out) == 0;
  if (!flushed || std::ferror(console.out)) {
    const int saved = errno;
    Print(console, console.err, "d88unpack: cannot write to standard output%s%s\n",
          saved != 0 ? ": " : "", saved != 0 ? std::strerror(saved) : "");
    status = kExitFailure;
  }
  return status;
}

}  // namespace d88unpack
