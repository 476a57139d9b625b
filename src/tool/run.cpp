#include "run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "interrupt.h"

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

// Why the current image's header, the first of the file at `offset`,
// can't be that of a D88 file, or "": a media type no D88 file names, a
// disk size past the end of the file, and a track that starts inside the
// header or past the disk, all three.
std::string NotD88Reason(const d88::D88Image& image, uint64_t offset) {
  const int media = image.GetMediaType();
  const uint32_t disk_size = image.GetDiskSize();
  if (d88::MediaTypeName(media) != nullptr || offset + disk_size <= image.GetFileSize()) {
    return "";
  }
  for (int t = 0; t < d88::D88Image::kTrackCount; ++t) {
    const uint32_t at = image.GetTrackOffset(t);
    if (at != 0 && (at < d88::D88Image::kShortestHeaderSize || at >= disk_size)) {
      char text[256];
      std::snprintf(
          text, sizeof text,
          "its header gives media type 0x%02x, a disk size of %u bytes in a file of "
          "%llu, and track %d at offset 0x%x, %s",
          media, disk_size, Bytes(image.GetFileSize()), t, at,
          at < d88::D88Image::kShortestHeaderSize ? "inside the header" : "past the disk");
      return text;
    }
  }
  return "";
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
  uint32_t last_disk_size = 0;   // of the last image whose header was read
  Manifest* manifest = nullptr;  // nullptr: the run writes none
};

// Reports an image of a media type the title never came on.
void SkipUnsupported(ImageRun& run, int i, bool cut_short) {
  d88::D88Image& image = run.image;
  const int media = image.GetMediaType();
  const auto offset = static_cast<uint64_t>(image.GetImageOffset(i));
  Say(run.console, Message::kUnsupported);
  const std::string why =
      Format("media type 0x%02x%s is not one this tool reads (0x00 2D, 0x20 2HD)", media,
             MediaName(media).c_str());
  Warn(run.console, "image %d at offset %llu: %s: skipped", i, Bytes(offset), why.c_str());
  if (run.manifest != nullptr) {
    run.manifest->ImageSkipped(why);
  }
  if (cut_short) {
    Warn(run.console, "image %d: cut short: the file holds %llu of its %u bytes", i,
         Bytes(image.GetFileSize() - offset), image.GetDiskSize());
  }
  ++run.totals.images_skipped;
}

// Gives image `i` its numbered directory (unless listing only) and prints
// its header line. Returns false, with a warning, when the directory can't
// be made or entered; when the file system takes no more, the run stops.
bool EnterImageDirectory(ImageRun& run, int i, int sectors, OutputDir* dir, std::string* dir_path) {
  char name[16];
  std::snprintf(name, sizeof name, "%03d", i);
  if (!run.options.list_only) {
    OutputError error;
    *dir = run.root.OpenSubdirectory(name, &error);
    if (!dir->IsOpen()) {
      ++run.totals.failures;
      ++run.totals.images_skipped;
      if (run.manifest != nullptr) {
        run.manifest->ImageSkipped(std::string(name) + ": " + error.reason);
      }
      if (error.no_room) {
        run.totals.stopped_at = run.root_path + name;
        run.totals.stop_reason = error.reason;
        run.totals.files_not_written += CountDirectoryEntries(run.image, run.work, sectors);
      } else {
        Warn(run.console, "%s%s: %s: image %d skipped", run.root_path.c_str(), name,
             error.reason.c_str(), i);
      }
      return false;
    }
  }
  *dir_path = run.root_path + name;
  if (run.manifest != nullptr) {
    run.manifest->ImageDirectory(name);
  }
  const std::string disk_name = run.image.GetDiskName();
  Print(run.console, Stream::kOut, "\n[%s] -> %s\n", run.names.Listed(disk_name).c_str(), name);
  HintAtDecoding(run.console, run.names, run.totals, disk_name);
  run.written_names.clear();
  return true;
}

// Whether the current image, read from `offset`, is cut short by the end of
// the file. Its header was read in full, so a disk size smaller than a
// header ends inside the file.
bool IsCutShort(const d88::D88Image& image, uint64_t offset) {
  return offset + image.GetDiskSize() > image.GetFileSize();
}

// Reads image `i`'s header and says which edition of the title it is.
// Returns its sectors per track, or 0 for an image that is skipped (and
// says why).
int RecogniseImage(ImageRun& run, int i) {
  d88::D88Image& image = run.image;
  if (!image.SelectImage(i)) {
    Warn(run.console, "image %d: cannot read its header", i);
    ++run.totals.failures;
    ++run.totals.images_skipped;
    return 0;
  }
  run.last_disk_size = image.GetDiskSize();
  if (run.manifest != nullptr) {
    run.manifest->BeginImage(i, image);
  }
  const auto offset = static_cast<uint64_t>(image.GetImageOffset(i));
  const std::string not_d88 = i == 0 ? NotD88Reason(image, offset) : "";
  if (!not_d88.empty()) {
    Say(run.console, Message::kUnsupported);
    Warn(run.console, "%s: not a D88 file: %s", Printable(run.options.image_path).c_str(),
         not_d88.c_str());
    if (run.manifest != nullptr) {
      run.manifest->ImageSkipped("not a D88 file: " + not_d88);
    }
    run.totals.not_d88 = true;
    ++run.totals.images_skipped;
    return 0;
  }
  const std::optional<title::Edition> edition = title::EditionOf(image.GetMediaType());
  if (!edition) {
    SkipUnsupported(run, i, IsCutShort(image, offset));
    return 0;
  }
  Say(run.console, *edition == title::Edition::k2D ? Message::kEdition2D : Message::kEdition2HD);
  if (run.manifest != nullptr) {
    run.manifest->ImageEdition(*edition == title::Edition::k2D ? "2D" : "2HD");
  }
  const int sectors = title::SectorsPerTrack(*edition);
  image.SetSectorRange(1, sectors);
  return sectors;
}

// Extracts (or lists) image `i`.
void ExtractImage(ImageRun& run, int i) {
  d88::D88Image& image = run.image;
  const int sectors = RecogniseImage(run, i);
  if (sectors == 0) {
    return;
  }
  const auto offset = static_cast<uint64_t>(image.GetImageOffset(i));
  const bool cut_short = IsCutShort(image, offset);
  OutputDir subdirectory;
  std::string dir_path = run.root_path;
  std::string label = "image " + std::to_string(i);
  if (run.options.make_subdirectories) {
    if (!EnterImageDirectory(run, i, sectors, &subdirectory, &dir_path)) {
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
               .totals = run.totals,
               .verbose = run.options.verbose,
               .manifest = run.manifest,
               .relative_dir = run.options.make_subdirectories ? Format("%03d/", i) : "",
               .report = nullptr};
  ExtractDirectory(x, sectors);
  ++run.totals.images_read;
}

// The entries of image `i`, if it is of the title: what a run that has
// stopped doesn't write of it.
int EntriesOf(ImageRun& run, int i) {
  if (!run.image.SelectImage(i)) {
    return 0;
  }
  const std::optional<title::Edition> edition = title::EditionOf(run.image.GetMediaType());
  if (!edition) {
    return 0;
  }
  const int sectors = title::SectorsPerTrack(*edition);
  run.image.SetSectorRange(1, sectors);
  return CountDirectoryEntries(run.image, run.work, sectors);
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

// Reports a standard output that could not be written at any point: the
// status becomes 1.
int CheckStandardOutput(const Console& console, int status) {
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
  return status;
}

// Ends a run: if it opened its image file and anything was warned about,
// writes the summary as the last line. Returns the status.
int FinishRun(const Console& console, const RunTotals& totals, bool list_only, int status) {
  if (totals.opened && console.warnings > 0) {
    Warn(console, "%s", SummaryText(totals, list_only).c_str());
  }
  return status;
}

// Says that the run was interrupted, what it wrote and what it removed.
// Returns the status of a process the signal ended.
int ReportInterrupt(const Console& console, const RunTotals& totals, int signal) {
  StopCatchingInterrupts();
  const int written = totals.files_written + totals.files_incomplete;
  const std::string removed = totals.interrupted_at.empty()
                                  ? ""
                                  : "; '" + totals.interrupted_at + "' removed, it was incomplete";
  Warn(console, "interrupted: %d %s written%s", written, Plural(written, "file", "files"),
       removed.c_str());
  std::fflush(console.out);
  return 128 + signal;
}

// Whether a run lost anything that --strict fails it for: an image skipped,
// a file that is no D88 file, a directory or file not read whole, a file
// not written or read from sectors the dump flags.
bool LostAnything(const RunTotals& totals) {
  return totals.not_d88 || totals.images_skipped > 0 || totals.directories_damaged > 0 ||
         totals.files_incomplete > 0 || totals.files_not_written > 0 || totals.files_flagged > 0;
}

// Whether a word of the command line names an existing regular file.
bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(
      std::filesystem::path(std::u8string(path.begin(), path.end())), error);
}

}  // namespace

int RunImages(d88::D88Image& image, const Options& options, const Console& console, Workspace& work,
              RunTotals& totals, Manifest* manifest) {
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
  if (manifest != nullptr) {
    manifest->Input(options.image_path, image);
  }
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
      .last_disk_size = 0,
      .manifest = manifest};
  if (!run.root_path.empty() && run.root_path.back() != '/') {
    run.root_path += '/';
  }
  const int failures_before = totals.failures;
  for (int i = 0; i < image.GetImageCount() && Interrupted() == 0; ++i) {
    if (totals.stopped_at.empty()) {
      ExtractImage(run, i);
    } else {
      totals.files_not_written += EntriesOf(run, i);
    }
  }
  if (manifest != nullptr) {
    manifest->EndImages();
  }
  if (!totals.stopped_at.empty()) {
    Warn(console, "%s: %s: the run stops there; %d %s not written", totals.stopped_at.c_str(),
         totals.stop_reason.c_str(), totals.files_not_written,
         totals.files_not_written == 1 ? "file was" : "files were");
  }
  if (Interrupted() == 0) {
    WarnLayout(image, Printable(options.image_path), console, run.last_disk_size);
  }
  totals.not_d88 = totals.not_d88 || image.GetImageCount() == 0;
  return totals.failures > failures_before ? kExitFailure : kExitOk;
}

namespace {

// Extracts (or lists) as the options say, with a manifest when they ask for
// one. Returns the status.
int Extract(const Options& options, d88::D88Image& image, Console& console, RunTotals& totals) {
  for (const std::string& warning : IgnoredWordWarnings(options.ignored_words, IsRegularFile)) {
    Warn(console, "%s", warning.c_str());
  }
  std::unique_ptr<Manifest> manifest;
  if (!options.manifest.empty()) {
    if (!Manifest::Available()) {
      Warn(console,
           "--manifest: this build of d88unpack writes no manifest (it was built "
           "without zlib or OpenSSL)");
      return kExitFailure;
    }
    manifest = std::make_unique<Manifest>(options);
    console.warning_sink = [&manifest](const std::string& text) { manifest->Warning(text); };
    console.listing_off = options.manifest == "-";
  }
  Workspace work;
  int status = RunImages(image, options, console, work, totals, manifest.get());
  // The manifest holds the run's warnings, not what is said of it after.
  console.warning_sink = nullptr;
  if (const int signal = Interrupted(); signal != 0) {
    return ReportInterrupt(console, totals, signal);
  }
  if (options.strict && LostAnything(totals)) {
    status = kExitFailure;
  }
  status = CheckStandardOutput(console, status);
  if (manifest != nullptr) {
    std::string error;
    if (!WriteManifest(options.manifest, manifest->Text(totals, status), &error)) {
      Warn(console, "%s: %s", Printable(options.manifest).c_str(), error.c_str());
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace

int ToolMain(int argc, const char* const* argv, d88::D88Image& image,
             const Console& process_console) {
  const Options options = ParseCommandLine(argc, argv);
  Console console = process_console;
  int status = kExitOk;
  RunTotals totals;
  switch (options.action) {
    case Options::Action::kHelp:
      Print(console, Stream::kOut, "%s", HelpText().c_str());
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
    case Options::Action::kExtract:
      status = Extract(options, image, console, totals);
      if (Interrupted() != 0) {
        return status;
      }
      return FinishRun(console, totals, options.list_only, status);
  }
  return FinishRun(console, totals, options.list_only, CheckStandardOutput(console, status));
}

}  // namespace d88unpack
