#include "run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef D88UNPACK_VERSION
#define D88UNPACK_VERSION "unknown"
#endif

namespace d88unpack {
namespace {

// The name of a media type for a message: " (2DD)", or "" for a value the
// format doesn't name.
std::string MediaName(int media_type) {
  const char* name = d88::MediaTypeName(media_type);
  return name != nullptr ? std::string(" (") + name + ")" : "";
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

// Why the scan for images stopped before the end of the file, or "" when
// it reached the end.
std::string WhyScanEnded(const d88::D88Image& image, uint32_t last_disk_size) {
  switch (image.GetScanEnd()) {
    case d88::D88Image::ScanEnd::kShortHeader:
      return "they are fewer than an image header's " + std::to_string(d88::D88Image::kHeaderSize);
    case d88::D88Image::ScanEnd::kSmallDiskSize:
      return "the image's disk size, " + std::to_string(last_disk_size) +
             ", is smaller than its header, which ends the search for images";
    case d88::D88Image::ScanEnd::kImageLimit:
      return "at most " + std::to_string(d88::D88Image::kMaxImages) + " images are read";
    case d88::D88Image::ScanEnd::kEndOfFile:
      break;
  }
  return "";
}

// Says what the file holds besides its images: nothing that makes an image
// at all, or bytes after the last image that were not read.
void WarnLayout(d88::D88Image& image, const std::string& shown_path, const Console& console,
                uint32_t last_disk_size) {
  const uint64_t size = image.GetFileSize();
  const uint64_t end = image.GetScanEndOffset();
  const int count = image.GetImageCount();
  const char* path = shown_path.c_str();
  if (count == 0 && size == 0) {
    Warn(console, "%s: the file holds no image: it is empty", path);
  } else if (count == 0) {
    Warn(console,
         "%s: the file holds no image: its %llu bytes are fewer than an image header's %zu; %s",
         path, Bytes(size), d88::D88Image::kHeaderSize, FillNote(image, 0).c_str());
  } else if (end < size) {
    const std::string why = WhyScanEnded(image, last_disk_size);
    if (!why.empty()) {
      Warn(console, "%s: %llu bytes after image %d (from offset %llu) are not read: %s; %s", path,
           Bytes(size - end), count - 1, Bytes(end), why.c_str(), FillNote(image, end).c_str());
    }
  }
}

// What the run over one file's images works with.
struct ImageRun {
  d88::D88Image& image;
  const Options& options;
  const Console& console;
  const NamePolicy names;
  const OutputDir& root;
  std::string root_path;  // the output directory as messages show it: "" or ending in '/'
  Workspace& work;
  RunTotals& totals;
  // Names written so far into one directory: the root with -d, else the
  // current image's own.
  WrittenNames written_names;
  uint32_t last_disk_size = 0;  // of the last image whose header was read
};

// Reports an image of a media type the title never came on.
void SkipUnsupported(ImageRun& run, int i, bool cut_short) {
  d88::D88Image& image = run.image;
  const int media = image.GetMediaType();
  const auto offset = static_cast<uint64_t>(image.GetImageOffset(i));
  Say(run.console, Message::kUnsupported);
  Warn(run.console,
       "image %d at offset %llu: media type 0x%02x%s is not one this tool reads (0x00 2D, "
       "0x20 2HD): skipped",
       i, Bytes(offset), media, MediaName(media).c_str());
  if (cut_short) {
    Warn(run.console, "image %d: cut short: the file holds %llu of its %u bytes", i,
         Bytes(image.GetFileSize() - offset), image.GetDiskSize());
  }
  ++run.totals.images_skipped;
}

// Gives image `i` its numbered directory (unless listing only) and prints
// its header line. Returns false, with a warning, when the directory can't
// be made or entered.
bool EnterImageDirectory(ImageRun& run, int i, OutputDir* dir, std::string* dir_path) {
  char name[16];
  std::snprintf(name, sizeof name, "%03d", i);
  if (!run.options.list_only) {
    std::string error;
    *dir = run.root.OpenSubdirectory(name, &error);
    if (!dir->IsOpen()) {
      Warn(run.console, "%s%s: %s: image %d skipped", run.root_path.c_str(), name, error.c_str(),
           i);
      ++run.totals.failures;
      ++run.totals.images_skipped;
      return false;
    }
  }
  *dir_path = run.root_path + name;
  Print(run.console, Stream::kOut, "\n[%s] -> %s\n",
        run.names.Listed(run.image.GetDiskName()).c_str(), name);
  run.written_names.clear();
  return true;
}

// Extracts (or lists) image `i`.
void ExtractImage(ImageRun& run, int i) {
  d88::D88Image& image = run.image;
  if (!image.SelectImage(i)) {
    Warn(run.console, "image %d: cannot read its header", i);
    ++run.totals.failures;
    ++run.totals.images_skipped;
    return;
  }
  run.last_disk_size = image.GetDiskSize();
  const auto offset = static_cast<uint64_t>(image.GetImageOffset(i));
  // The header was read in full, so a disk size smaller than a header ends
  // inside the file.
  const bool cut_short = offset + image.GetDiskSize() > image.GetFileSize();
  const std::optional<title::Edition> edition = title::EditionOf(image.GetMediaType());
  if (!edition) {
    SkipUnsupported(run, i, cut_short);
    return;
  }
  Say(run.console, *edition == title::Edition::k2D ? Message::kEdition2D : Message::kEdition2HD);
  const int sectors = title::SectorsPerTrack(*edition);
  image.SetSectorRange(1, sectors);

  OutputDir subdirectory;
  std::string dir_path = run.root_path;
  std::string label = "image " + std::to_string(i);
  if (run.options.make_subdirectories) {
    if (!EnterImageDirectory(run, i, &subdirectory, &dir_path)) {
      return;
    }
    label += " (" + dir_path + ")";
    dir_path += '/';
  }
  if (cut_short) {
    Warn(run.console,
         "%s: cut short: the file holds %llu of its %u bytes; sectors past the end count as "
         "missing",
         label.c_str(), Bytes(image.GetFileSize() - offset), image.GetDiskSize());
  }
  const OutputDir* dir = nullptr;
  if (!run.options.list_only) {
    dir = run.options.make_subdirectories ? &subdirectory : &run.root;
  }
  Extraction x{.image = image,
               .work = run.work,
               .console = run.console,
               .names = run.names,
               .dir = dir,
               .dir_path = dir_path,
               .image_index = i,
               .image_label = label,
               .written_names = run.written_names,
               .totals = run.totals};
  ExtractDirectory(x, sectors);
  ++run.totals.images_read;
}

const char* Plural(int count, const char* one, const char* many) {
  return count == 1 ? one : many;
}

// The summary line of a run, without the "d88unpack: " prefix.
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

// Ends a run: reports a standard output that could not be written at any
// point (status 1) and then, if the run opened its image file and anything
// was warned about, writes the summary as the last line. Returns the status.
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

// Whether a word of the command line names an existing regular file.
bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(
      std::filesystem::path(std::u8string(path.begin(), path.end())), error);
}

}  // namespace

int RunImages(d88::D88Image& image, const Options& options, const Console& console, Workspace& work,
              RunTotals& totals) {
  std::string error;
  const OutputDir root = OutputDir::OpenRoot(options.output_directory, &error);
  if (!root.IsOpen()) {
    Warn(console, "%s: %s", Printable(options.output_directory).c_str(), error.c_str());
    return kExitFailure;
  }
  if (!image.Open(options.image_path)) {
    Say(console, Message::kCannotOpen);
    Warn(console, "%s: %s", Printable(options.image_path).c_str(), image.GetOpenError().c_str());
    return kExitFailure;
  }
  totals.opened = true;
  ImageRun run{
      .image = image,
      .options = options,
      .console = console,
      .names = NamePolicy(options.name_encoding, console),
      .root = root,
      .root_path = options.output_directory.empty() ? "" : Printable(options.output_directory),
      .work = work,
      .totals = totals,
      .written_names = {},
      .last_disk_size = 0};
  if (!run.root_path.empty() && run.root_path.back() != '/') {
    run.root_path += '/';
  }
  const int failures_before = totals.failures;
  for (int i = 0; i < image.GetImageCount(); ++i) {
    ExtractImage(run, i);
  }
  WarnLayout(image, Printable(options.image_path), console, run.last_disk_size);
  return totals.failures > failures_before ? kExitFailure : kExitOk;
}

int ToolMain(int argc, const char* const* argv, d88::D88Image& image, const Console& console) {
  const Options options = ParseCommandLine(argc, argv);
  int status = kExitOk;
  RunTotals totals;
  switch (options.action) {
    case Options::Action::kHelp:
      Print(console, Stream::kOut, "%s", HelpText(options.program_name).c_str());
      break;
    case Options::Action::kVersion:
      Print(console, Stream::kOut, "d88unpack %s\n", D88UNPACK_VERSION);
      break;
    case Options::Action::kUsageError:
      if (!options.error.empty()) {
        Warn(console, "%s", options.error.c_str());
      }
      Print(console, Stream::kErr, "%s", UsageText(options.program_name).c_str());
      status = kExitFailure;
      break;
    case Options::Action::kExtract: {
      for (const std::string& warning : IgnoredWordWarnings(options.ignored_words, IsRegularFile)) {
        Warn(console, "%s", warning.c_str());
      }
      Workspace work;
      status = RunImages(image, options, console, work, totals);
      break;
    }
  }
  return FinishRun(console, totals, options.list_only, status);
}

}  // namespace d88unpack
