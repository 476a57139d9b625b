#include "extract.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "interrupt.h"

namespace d88unpack {
namespace {

// What the controller's status byte of a sector record means.
const char* StatusText(int status) {
  const char* name = d88::SectorStatusName(status);
  return name != nullptr ? name : "unknown status";
}

// The flagged sectors of a read, the first few by name:
// "track 02 sector 03 data CRC error (status 0xb0), ... and 6 more".
std::string DescribeMarks(const std::vector<d88::D88Image::MarkedSector>& marks) {
  constexpr size_t kNamed = 4;
  std::string text;
  for (size_t i = 0; i < marks.size() && i < kNamed; ++i) {
    const d88::D88Image::MarkedSector& m = marks[i];
    char part[128];
    int length = std::snprintf(part, sizeof part, "%strack %02x sector %02x", i > 0 ? ", " : "",
                               m.track, m.r);
    if (m.status != 0) {
      length += std::snprintf(part + length, sizeof part - static_cast<size_t>(length),
                              " %s (status 0x%02x)", StatusText(m.status), m.status);
    }
    if (m.deleted != 0 && m.status != 0x10) {
      std::snprintf(part + length, sizeof part - static_cast<size_t>(length),
                    "%s deleted data (mark 0x%02x)", m.status != 0 ? "," : "", m.deleted);
    }
    text += part;
  }
  if (marks.size() > kNamed) {
    text += " and " + std::to_string(marks.size() - kNamed) + " more";
  }
  return text;
}

// Why track `track` gave no whole first sector of 1024 bytes: it is not on
// the image, or its sector 1 is of another size (a disk of another format),
// or it is cut short.
std::string WhyNoSector(d88::D88Image& image, int track) {
  if (!image.HasTrack(track)) {
    return "the track is not on the image";
  }
  uint8_t probe = 0;
  for (int n = 0; n <= 7; ++n) {
    if (n != title::kSectorSizeCode &&
        image.ReadSector(track, track / 2, track % 2, 1, n, &probe, 1) > 0) {
      return "its sector 1 is of " + std::to_string(128 << n) + " bytes, not 1024";
    }
  }
  return "it holds no whole sector 1 of 1024 bytes";
}

// Says how much of the directory track could be read, when not all of it.
void WarnShortDirectory(Extraction& x, int got, int wanted) {
  const int track = title::kDirectoryTrack;
  if (got == 0) {
    Warn(x.console,
         "%s: no directory: none of the %d bytes of track %02x could be read (%s); this may not "
         "be a disk of this title",
         x.image_label.c_str(), wanted, track, WhyNoSector(x.image, track).c_str());
    return;
  }
  Warn(x.console,
       "%s: directory cut short: %d of the %d bytes of track %02x were read (it holds no whole "
       "sector %d of 1024 bytes), and the listing ends there; this may not be a disk of this "
       "title",
       x.image_label.c_str(), got, wanted, track, got / title::kSectorSize + 1);
}

// Reads the directory and says what of it could not be read whole.
void ReadDirectory(Extraction& x, int sectors_per_track) {
  int wanted = 0;
  const int got = ReadDirectoryTrack(x.image, x.work, sectors_per_track, &wanted);
  if (got < wanted) {
    WarnShortDirectory(x, got, wanted);
  }
  if (!x.work.marks.empty()) {
    Warn(x.console,
         "%s: the directory was read from sectors the dump flags: %s; the listing may be wrong",
         x.image_label.c_str(), DescribeMarks(x.work.marks).c_str());
  }
  if (got < wanted || !x.work.marks.empty()) {
    ++x.totals.directories_damaged;
  }
}

// What a warning of each kind is about, for the line that counts the ones
// not printed.
const char* WarningKindText(EntryWarning kind) {
  static constexpr const char* kTexts[] = {"an entry that ends before it starts",
                                           "an unsafe file name",
                                           "a name that can't be a file name as it stands",
                                           "more than any disk holds",
                                           "a first sector not on the image",
                                           "an incomplete file",
                                           "a file read from sectors the dump flags",
                                           "a file that could not be written",
                                           "a file written again"};
  static_assert(std::size(kTexts) == static_cast<size_t>(EntryWarning::kCount));
  return kTexts[static_cast<size_t>(kind)];
}

// Whether a warning of this kind is printed: every one with -v, else the
// first few of each kind in an image.
bool Shows(Extraction& x, EntryWarning kind) {
  return ++x.warnings_seen[static_cast<size_t>(kind)] <= kWarningsOfAKind || x.verbose;
}

// Says how many warnings of each kind were not printed for the image.
void WarnOfTheRest(const Extraction& x) {
  for (size_t k = 0; k < x.warnings_seen.size(); ++k) {
    const int more = x.warnings_seen[k] - kWarningsOfAKind;
    if (more > 0 && !x.verbose) {
      Warn(x.console, "... and %d more like this in image %d (%s)", more, x.image_index,
           WarningKindText(static_cast<EntryWarning>(k)));
    }
  }
}

// What the manifest says became of the entry at hand, and why.
void Report(Extraction& x, const char* outcome, const std::string& reason) {
  if (x.report != nullptr) {
    x.report->outcome = outcome;
    if (x.report->reason.empty()) {
      x.report->reason = reason;
    }
  }
}

// The sectors of the entry at hand that the image doesn't hold in full, as
// runs: an extent as large as any disk holds can lack all of them.
void ReportMissing(Extraction& x, const title::Extent& extent) {
  std::vector<EntryReport::MissingRun>& runs = x.report->missing;
  bool in_run = false;
  for (const title::SectorAddress s : extent) {
    const bool missing =
        x.image.ReadSector(s.track, s.Cylinder(), s.Head(), s.sector, title::kSectorSizeCode,
                           x.work.transfer.data(), title::kSectorSize) < title::kSectorSize;
    if (missing && in_run) {
      ++runs.back().count;
    } else if (missing) {
      runs.push_back({.first = s, .count = 1});
    }
    in_run = missing;
  }
}

// The name of the file for an entry, or none, with a warning, when it can't
// be written at all.
std::optional<FileName> ChooseFileName(Extraction& x, int entry, const std::string& name) {
  FileName file = x.names.FileNameFor(name);
  if (file.verdict == NameVerdict::kUnsafe) {
    const std::string why = Format(R"(unsafe file name "%s")", x.names.Warned(name).c_str());
    if (Shows(x, EntryWarning::kUnsafeName)) {
      Warn(x.console, "image %d entry %d: %s: not written", x.image_index, entry, why.c_str());
    }
    Report(x, "not written", why);
    return std::nullopt;
  }
  return file;
}

// Says under which name a file that can't have its own was written.
void WarnEscaped(Extraction& x, int entry, const std::string& name, const std::string& file_name) {
  std::string bytes;
  for (const unsigned char ch : name) {
    char hex[4];
    std::snprintf(hex, sizeof hex, bytes.empty() ? "%02x" : " %02x", ch);
    bytes += hex;
  }
  const std::string what = Format(
      R"("%s" (bytes %s) can't be a file name as it stands: %s "%s")", x.names.Warned(name).c_str(),
      bytes.c_str(), x.dir != nullptr ? "written as" : "would be written as", file_name.c_str());
  if (x.report != nullptr) {
    x.report->reason = what;
  }
  if (Shows(x, EntryWarning::kEscapedName)) {
    Warn(x.console, "image %d entry %d: %s", x.image_index, entry, what.c_str());
  }
}

// A run of sectors to read, as ExtractFile takes it.
struct SectorRun {
  int track, c, h, r, n;
  int skip;
  int size;
};

// Reads the run into the transfer buffer, zeros where the image has no
// bytes for it, and warns about what is missing or flagged. Returns whether
// it was read whole, or none when not even its first sector is there.
std::optional<bool> ReadRun(Extraction& x, const std::string& path, int entry,
                            const SectorRun& run) {
  const int total = run.skip + run.size;
  uint8_t* buffer = x.work.transfer.data();
  x.work.marks.clear();
  const int got =
      x.image.ReadSectors(run.track, run.c, run.h, run.r, run.n, buffer, total, &x.work.marks);
  if (got <= 0) {
    const std::string why =
        Format("first sector (track %02x sector %02x) is not on the image", run.track, run.r);
    if (Shows(x, EntryWarning::kNotOnImage)) {
      Warn(x.console, "%s: %s: not written", path.c_str(), why.c_str());
    }
    Report(x, "not written", why);
    if (x.report != nullptr) {
      x.report->data_missing = true;
    }
    return std::nullopt;
  }
  const bool whole = got >= total;
  if (!whole) {
    // Never let bytes of an earlier file stand in for what is missing.
    if (x.dir != nullptr || x.manifest != nullptr) {
      std::memset(buffer + got, 0, static_cast<size_t>(total - got));
    }
    const std::string why =
        Format("the image holds %d of its %lld bytes, the rest is zeros",
               got > run.skip ? got - run.skip : 0, static_cast<long long>(run.size));
    if (Shows(x, EntryWarning::kIncomplete)) {
      Warn(x.console, "%s: incomplete: %s", path.c_str(), why.c_str());
    }
    Report(x, "incomplete", why);
    if (x.report != nullptr) {
      x.report->data_missing = true;
    }
  }
  if (!x.work.marks.empty()) {
    ++x.totals.files_flagged;
    if (x.report != nullptr) {
      x.report->flagged = x.work.marks;
    }
    if (Shows(x, EntryWarning::kFlagged)) {
      Warn(x.console,
           "%s: image %d entry %d was read from sectors the dump flags: %s; check the file "
           "against another dump",
           path.c_str(), x.image_index, entry, DescribeMarks(x.work.marks).c_str());
    }
  }
  return whole;
}

// Notes a file written into the output directory, and warns when it
// replaced one written before it in the run.
void NoteWritten(Extraction& x, const std::string& path, int entry, const std::string& file_name) {
  WrittenBy now{.image_index = x.image_index, .entry = entry, .name = file_name};
  const auto [earlier, first] = x.written_names.try_emplace(x.names.CollisionKey(file_name), now);
  if (first) {
    return;
  }
  const WrittenBy before = std::move(earlier->second);
  earlier->second = std::move(now);
  // Where names are compared without case, two names can be one file.
  const char* why = before.name != file_name ? "names that differ only in case are one file here"
                    : before.image_index == x.image_index
                        ? "two entries of one name"
                        : "-d puts the files of every image in one directory";
  if (x.manifest != nullptr) {
    x.manifest->Replaced(before.image_index, before.entry,
                         Format("replaced by image %d entry %d (%s)", x.image_index, entry, why));
  }
  if (!Shows(x, EntryWarning::kReplaced)) {
    return;
  }
  const bool listing = x.dir == nullptr;
  const std::string earlier_entry = before.image_index == x.image_index
                                        ? "entry " + std::to_string(before.entry)
                                        : "image " + std::to_string(before.image_index) +
                                              " entry " + std::to_string(before.entry);
  Warn(x.console, "%s: %s again for image %d entry %d, %s the file of %s (%s)", path.c_str(),
       listing ? "would be written" : "written", x.image_index, entry,
       listing ? "and would replace" : "replacing", earlier_entry.c_str(), why);
}

// Writes the file, unless listing only. Returns false, with a warning, when
// it can't be written, and notes what stops the run.
bool Write(Extraction& x, const std::string& path, const std::string& file_name, int skip,
           int size) {
  OutputError error;
  if (x.dir == nullptr || x.dir->WriteFile(file_name, x.work.transfer.data() + skip,
                                           static_cast<size_t>(size), &error)) {
    return true;
  }
  ++x.totals.files_not_written;
  Report(x, "not written", error.reason);
  if (error.interrupted) {
    x.totals.interrupted_at = path;
  } else if (error.no_room) {
    // Said once, when the run has counted what it didn't write.
    ++x.totals.failures;
    x.totals.stopped_at = path;
    x.totals.stop_reason = error.reason;
  } else {
    ++x.totals.failures;
    if (Shows(x, EntryWarning::kWriteFailed)) {
      Warn(x.console, "%s: %s", path.c_str(), error.reason.c_str());
    }
  }
  return false;
}

}  // namespace

void HintAtDecoding(const Console& console, const NamePolicy& names, RunTotals& totals,
                    const std::string& name) {
  if (!totals.names_hinted && names.SuggestsDecoding(name)) {
    totals.names_hinted = true;
    Warn(console,
         "names on this disk are Shift-JIS (code page 932), written and listed as its bytes; "
         "-O cp932 decodes them to UTF-8");
  }
}

int ReadDirectoryTrack(d88::D88Image& image, Workspace& work, int sectors_per_track, int* wanted) {
  const std::span<uint8_t> area = work.directory;
  std::fill(area.begin(), area.end(), uint8_t{0});
  const title::SectorAddress first = {.track = title::kDirectoryTrack, .sector = 1};
  *wanted = std::min(sectors_per_track * title::kSectorSize, static_cast<int>(area.size()));
  work.marks.clear();
  const int got = image.ReadSectors(first.track, first.Cylinder(), first.Head(), first.sector,
                                    title::kSectorSizeCode, area.data(), *wanted, &work.marks);
  title::InvertDirectory(area);
  return got;
}

title::EntryBytes EntryAt(std::span<const uint8_t> area, int k) {
  return area.subspan(static_cast<size_t>(k) * title::kEntrySize).first<title::kEntrySize>();
}

bool RunStops(const RunTotals& totals) {
  return !totals.stopped_at.empty() || Interrupted() != 0;
}

namespace {

// Lists entry `k` and extracts its file.
void ExtractEntry(Extraction& x, int k, const title::DirectoryEntry& entry, int sectors_per_track) {
  const std::string name = title::FileNameOf(entry);
  const title::Extent extent = title::ExtentOf(entry, sectors_per_track);
  const title::SectorAddress start = entry.start;
  const title::SectorAddress end = entry.end;
  Print(x.console, Stream::kOut, "%s  START:%02x %02x    END:%02x %02x   SIZE:%04x\n",
        x.names.ListedInColumns(name, 9).c_str(), start.track, start.sector, end.track, end.sector,
        static_cast<uint32_t>(extent.Size()));
  HintAtDecoding(x.console, x.names, x.totals, name);
  if (extent.Size() <= 0) {
    const std::string why =
        Format(R"("%s": ends (track %02x sector %02x) before it starts (track %02x sector %02x))",
               x.names.Warned(name).c_str(), end.track, end.sector, start.track, start.sector);
    if (Shows(x, EntryWarning::kEndsBeforeItStarts)) {
      Warn(x.console, "%s entry %d %s: nothing to write", x.image_label.c_str(), k, why.c_str());
    }
    Report(x, "not written", why);
    ++x.totals.files_not_written;
    return;
  }
  ExtractFile(x, k, name, start.track, start.Cylinder(), start.Head(), start.sector,
              title::kSectorSizeCode, 0, extent.Size());
  if (x.report != nullptr && x.report->data_missing) {
    ReportMissing(x, extent);
  }
}

// What the manifest says of an entry before anything is done with it.
EntryReport ReportOf(int k, const title::DirectoryEntry& entry, int sectors_per_track) {
  EntryReport report;
  report.entry = k;
  report.name_bytes = entry.name;
  report.name.assign(entry.name.begin(), std::find(entry.name.begin(), entry.name.end(), ' '));
  report.start = entry.start;
  report.end = entry.end;
  report.size = title::ExtentOf(entry, sectors_per_track).Size();
  return report;
}

}  // namespace

void ExtractDirectory(Extraction& x, int sectors_per_track) {
  ReadDirectory(x, sectors_per_track);
  const std::span<const uint8_t> area = x.work.directory;
  for (int k = 1; k < title::kEntries && !title::IsEndOfDirectory(EntryAt(area, k)); ++k) {
    if (RunStops(x.totals)) {
      ++x.totals.files_not_written;
      continue;
    }
    const title::DirectoryEntry entry = title::DecodeEntry(EntryAt(area, k));
    if (x.manifest == nullptr) {
      ExtractEntry(x, k, entry, sectors_per_track);
      continue;
    }
    EntryReport report = ReportOf(k, entry, sectors_per_track);
    x.report = &report;
    ExtractEntry(x, k, entry, sectors_per_track);
    x.report = nullptr;
    x.manifest->AddEntry(std::move(report));
  }
  WarnOfTheRest(x);
}

int CountDirectoryEntries(d88::D88Image& image, Workspace& work, int sectors_per_track) {
  int wanted = 0;
  ReadDirectoryTrack(image, work, sectors_per_track, &wanted);
  int count = 0;
  while (count + 1 < title::kEntries &&
         !title::IsEndOfDirectory(EntryAt(work.directory, count + 1))) {
    ++count;
  }
  return count;
}

bool ExtractFile(Extraction& x, int entry, const std::string& name, int track, int c, int h, int r,
                 int n, int skip, int size) {
  RunTotals& totals = x.totals;
  const std::optional<FileName> file =
      size > 0 && skip >= 0 ? ChooseFileName(x, entry, name) : std::nullopt;
  if (!file) {
    ++totals.files_not_written;
    return false;
  }
  const std::string path = x.dir_path + Printable(file->name);
  const int64_t total = static_cast<int64_t>(skip) + size;
  if (total > static_cast<int64_t>(x.work.transfer.size())) {
    const std::string why =
        Format("%lld bytes is more than any disk holds", static_cast<long long>(total));
    if (Shows(x, EntryWarning::kTooLarge)) {
      Warn(x.console, "%s: %s: not written", path.c_str(), why.c_str());
    }
    Report(x, "not written", why);
    ++totals.files_not_written;
    return false;
  }
  const SectorRun run{.track = track, .c = c, .h = h, .r = r, .n = n, .skip = skip, .size = size};
  const std::optional<bool> whole = ReadRun(x, path, entry, run);
  if (!whole) {
    ++totals.files_not_written;
    return false;
  }
  if (!Write(x, path, file->name, skip, size)) {
    return false;
  }
  ++(*whole ? totals.files_written : totals.files_incomplete);
  if (x.report != nullptr) {
    x.report->file = x.relative_dir + file->name;
    x.manifest->Digest(*x.report, x.work.transfer.data() + skip, static_cast<size_t>(size));
  }
  if (file->verdict == NameVerdict::kEscaped) {
    WarnEscaped(x, entry, name, file->name);
  }
  NoteWritten(x, path, entry, file->name);
  return true;
}

}  // namespace d88unpack
