#include "run.h"

#include <cerrno>
#include <cstring>
#include <map>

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

// The media types a D88 header names, " (2DD)", or "" for another value.
const char* MediaName(int media_type) {
  switch (media_type) {
    case 0x00:
      return " (2D)";
    case 0x10:
      return " (2DD)";
    case 0x20:
      return " (2HD)";
    case 0x30:
      return " (1D)";
    case 0x40:
      return " (1DD)";
    default:
      return "";
  }
}

unsigned long long Bytes(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

// Whether the bytes of the file from `offset` on are padding.
std::string FillNote(d88::D88Image& image, uint64_t offset) {
  const int fill = image.GetFillByte(offset);
  if (fill < 0) {
    return "they are not padding (the bytes differ)";
  }
  char note[64];
  std::snprintf(note, sizeof note, "they are padding (every byte is 0x%02x)", fill);
  return note;
}

// Says what the file holds besides its images: nothing that makes an image
// at all, or bytes after the last image that were not read.
void WarnLayout(d88::D88Image& image, const std::string& path, const Console& console,
                uint32_t last_disk_size) {
  const uint64_t size = image.GetFileSize();
  const uint64_t end = image.GetScanEndOffset();
  const int count = image.GetImageCount();
  const std::string shown = Printable(path);
  if (count == 0) {
    if (size == 0) {
      Warn(console, "%s: the file holds no image: it is empty", shown.c_str());
    } else {
      Warn(console,
           "%s: the file holds no image: its %llu bytes are fewer than an image header's %zu; %s",
           shown.c_str(), Bytes(size), d88::D88Image::kHeaderSize, FillNote(image, 0).c_str());
    }
    return;
  }
  if (end >= size) {
    return;
  }
  std::string why;
  switch (image.GetScanEnd()) {
    case d88::D88Image::ScanEnd::kShortHeader:
      why = "they are fewer than an image header's " + std::to_string(d88::D88Image::kHeaderSize);
      break;
    case d88::D88Image::ScanEnd::kSmallDiskSize:
      why = "the image's disk size, " + std::to_string(last_disk_size) +
            ", is smaller than its header, which ends the search for images";
      break;
    case d88::D88Image::ScanEnd::kImageLimit:
      why = "at most " + std::to_string(d88::D88Image::kMaxImages) + " images are read";
      break;
    case d88::D88Image::ScanEnd::kEndOfFile:
      return;
  }
  Warn(console, "%s: %llu bytes after image %d (from offset %llu) are not read: %s; %s",
       shown.c_str(), Bytes(size - end), count - 1, Bytes(end), why.c_str(),
       FillNote(image, end).c_str());
}

// Extracts (or lists) every image of the open file into `root`, whose path
// for messages is `root_path` ("" or ending in '/'). Returns the exit status.
int ExtractImages(d88::D88Image& image, const Options& options, const Console& console,
                  const OutputDir& root, const std::string& root_path, Workspace& work,
                  RunTotals& totals) {
  int status = kExitOk;
  const int count = image.GetImageCount();
  // Names written so far into one directory: the root with -d, else each
  // image's own.
  std::map<std::string, WrittenBy> written_names;
  uint32_t last_disk_size = 0;
  // In a Shift-JIS locale the names on the disks are already in the
  // system's character set: they stay as they are. Where names are always
  // decoded (Windows), a console shows them decoded, and redirected output
  // gets them as the disk holds them.
  const bool system_is_shift_jis = console.shift_jis && kDefaultNameEncoding == NameEncoding::kRaw;
  const NameEncoding file_names = system_is_shift_jis ? NameEncoding::kRaw : options.name_encoding;
  const bool names_decoded = kDefaultNameEncoding == NameEncoding::kCp932
                                 ? console.out_is_terminal
                                 : file_names == NameEncoding::kCp932;
  for (int i = 0; i < count; ++i) {
    if (!image.SelectImage(i)) {
      Warn(console, "image %d: cannot read its header", i);
      status = kExitFailure;
      ++totals.images_skipped;
      continue;
    }
    last_disk_size = image.GetDiskSize();
    const auto offset = static_cast<uint64_t>(image.GetImageOffset(i));
    const uint64_t file_size = image.GetFileSize();
    // The header was read in full, so a disk size smaller than a header ends
    // inside the file.
    const bool cut_short = offset + image.GetDiskSize() > file_size;
    const int media = image.GetMediaType();
    const int sectors = SectorsPerTrack(media);
    if (sectors == 0) {
      Say(console, Message::kUnsupported);
      Warn(console,
           "image %d at offset %llu: media type 0x%02x%s is not one this tool reads (0x00 2D, "
           "0x20 2HD): skipped",
           i, Bytes(offset), media, MediaName(media));
      if (cut_short) {
        Warn(console, "image %d: cut short: the file holds %llu of its %u bytes", i,
             Bytes(file_size - offset), image.GetDiskSize());
      }
      ++totals.images_skipped;
      continue;
    }
    Say(console, media == kMedia2D ? Message::kEdition2D : Message::kEdition2HD);
    image.SetSectorRange(1, sectors);

    OutputDir subdirectory;
    std::string dir_path = root_path;
    std::string label = "image " + std::to_string(i);
    if (options.make_subdirectories) {
      char name[16];
      std::snprintf(name, sizeof name, "%03d", i);
      if (!options.list_only) {
        std::string error;
        subdirectory = root.OpenSubdirectory(name, &error);
        if (!subdirectory.IsOpen()) {
          Warn(console, "%s%s: %s: image %d skipped", root_path.c_str(), name, error.c_str(), i);
          status = kExitFailure;
          ++totals.images_skipped;
          continue;
        }
      }
      dir_path += name;
      label += " (" + dir_path + ")";
      dir_path += '/';
      Print(console, console.out, "\n[%s] -> %s\n",
            ShownName(console, names_decoded, image.GetDiskName()).c_str(), name);
      written_names.clear();
    }
    if (cut_short) {
      Warn(console,
           "%s: cut short: the file holds %llu of its %u bytes; sectors past the end count as "
           "missing",
           label.c_str(), Bytes(file_size - offset), image.GetDiskSize());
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
                 .image_index = i,
                 .file_names = file_names,
                 .names_decoded = names_decoded,
                 .image_label = label,
                 .written_names = &written_names};
    ExtractDirectory(x, sectors);
    if (x.failures > 0) {
      status = kExitFailure;
    }
    ++totals.images_read;
    totals.files_written += x.written;
    totals.files_incomplete += x.incomplete;
    totals.files_not_written += x.not_written;
  }
  WarnLayout(image, options.image_path, console, last_disk_size);
  return status;
}

const char* Plural(int count, const char* one, const char* many) {
  return count == 1 ? one : many;
}

}  // namespace

int RunImages(d88::D88Image& image, const Options& options, const Console& console, Workspace& work,
              RunTotals* totals) {
  RunTotals own;
  RunTotals& sum = totals != nullptr ? *totals : own;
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
  sum.opened = true;
  return ExtractImages(image, options, console, root, root_path, work, sum);
}

std::string SummaryText(const RunTotals& totals, bool list_only) {
  char text[256];
  std::snprintf(
      text, sizeof text, "%d %s read, %d skipped; %d %s %s whole, %d %s incomplete, %d %s",
      totals.images_read, Plural(totals.images_read, "image", "images"), totals.images_skipped,
      totals.files_written, Plural(totals.files_written, "file", "files"),
      list_only ? "would be written" : "written", totals.files_incomplete,
      list_only ? "would be written" : "written", totals.files_not_written,
      list_only ? "would not be written (-l: nothing was written)" : "not written");
  return text;
}

int FinishRun(const Console& console, const RunTotals& totals, bool list_only, int status) {
  // A write to standard output that failed at any point (a full disk, a
  // closed pipe) leaves the stream's error flag set even when the last flush
  // had nothing left to write.
  errno = 0;
  const bool flushed = std::fflush(console.out) == 0;
  if (!flushed || std::ferror(console.out)) {
    const int saved = errno;
    Warn(console, "cannot write to standard output%s%s", saved != 0 ? ": " : "",
         saved != 0 ? std::strerror(saved) : "");
    status = kExitFailure;
  }
  if (totals.opened && console.warnings > 0) {
    Warn(console, "%s", SummaryText(totals, list_only).c_str());
  }
  return status;
}

int ToolMain(int argc, const char* const* argv, d88::D88Image& image, const Console& console) {
  const Options options = ParseCommandLine(argc, argv);
  int status = kExitOk;
  RunTotals totals;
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
      for (const std::string& warning : IgnoredWordWarnings(options.ignored_words)) {
        Warn(console, "%s", warning.c_str());
      }
      Workspace work;
      status = RunImages(image, options, console, work, &totals);
      break;
    }
  }
  return FinishRun(console, totals, options.list_only, status);
}

}  // namespace d88unpack
