#include "extract.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// Reads the directory track into the directory area and decodes it. What
// the track doesn't give stays zero, which decodes to the end mark, so
// nothing of an earlier image is ever read as an entry of this one.
void ReadDirectory(Extraction& x, int sectors_per_track) {
  const std::span<uint8_t> area = x.work.directory;
  std::fill(area.begin(), area.end(), uint8_t{0});
  const title::SectorAddress first = {.track = title::kDirectoryTrack, .sector = 1};
  const int wanted =
      std::min(sectors_per_track * title::kSectorSize, static_cast<int>(area.size()));
  x.work.marks.clear();
  const int got = x.image.ReadSectors(first.track, first.Cylinder(), first.Head(), first.sector,
                                      title::kSectorSizeCode, area.data(), wanted, &x.work.marks);
  if (got < wanted) {
    WarnShortDirectory(x, got, wanted);
  }
  if (!x.work.marks.empty()) {
    Warn(x.console,
         "%s: the directory was read from sectors the dump flags: %s; the listing may be wrong",
         x.image_label.c_str(), DescribeMarks(x.work.marks).c_str());
  }
  title::InvertDirectory(area);
}

// The name of the file for an entry, with a warning when it is escaped or
// can't be written at all (then none).
std::optional<std::string> ChooseFileName(Extraction& x, int entry, const std::string& name) {
  FileName file = x.names.FileNameFor(name);
  if (file.verdict == NameVerdict::kEscaped) {
    std::string bytes;
    for (const unsigned char ch : name) {
      char hex[4];
      std::snprintf(hex, sizeof hex, bytes.empty() ? "%02x" : " %02x", ch);
      bytes += hex;
    }
    Warn(x.console,
         "image %d entry %d: \"%s\" (bytes %s) can't be a file name as it stands: written as "
         "\"%s\"",
         x.image_index, entry, x.names.Warned(name).c_str(), bytes.c_str(), file.name.c_str());
  }
  if (file.verdict == NameVerdict::kUnsafe) {
    Warn(x.console, "image %d entry %d: unsafe file name \"%s\": not written", x.image_index, entry,
         x.names.Warned(name).c_str());
    return std::nullopt;
  }
  return std::move(file.name);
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
    Warn(x.console, "%s: first sector (track %02x sector %02x) is not on the image: not written",
         path.c_str(), run.track, run.r);
    return std::nullopt;
  }
  const bool whole = got >= total;
  if (!whole) {
    // Never let bytes of an earlier file stand in for what is missing.
    if (x.dir != nullptr) {
      std::memset(buffer + got, 0, static_cast<size_t>(total - got));
    }
    Warn(x.console, "%s: incomplete: the image holds %d of its %lld bytes, the rest is zeros",
         path.c_str(), got > run.skip ? got - run.skip : 0, static_cast<long long>(run.size));
  }
  if (!x.work.marks.empty()) {
    Warn(x.console,
         "%s: image %d entry %d was read from sectors the dump flags: %s; check the file against "
         "another dump",
         path.c_str(), x.image_index, entry, DescribeMarks(x.work.marks).c_str());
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
  if (before.image_index == x.image_index) {
    Warn(x.console, "%s: written again for image %d entry %d, replacing the file of entry %d (%s)",
         path.c_str(), x.image_index, entry, before.entry, why);
  } else {
    Warn(x.console,
         "%s: written again for image %d entry %d, replacing the file of image %d entry %d (%s)",
         path.c_str(), x.image_index, entry, before.image_index, before.entry, why);
  }
}

}  // namespace

void ExtractDirectory(Extraction& x, int sectors_per_track) {
  ReadDirectory(x, sectors_per_track);
  const std::span<const uint8_t> area = x.work.directory;
  for (int k = 1; k < title::kEntries; ++k) {
    const title::EntryBytes bytes =
        area.subspan(static_cast<size_t>(k) * title::kEntrySize).first<title::kEntrySize>();
    if (title::IsEndOfDirectory(bytes)) {
      break;
    }
    const title::DirectoryEntry entry = title::DecodeEntry(bytes);
    const std::string name = title::FileNameOf(entry);
    const title::Extent extent = title::ExtentOf(entry, sectors_per_track);
    const title::SectorAddress start = entry.start;
    const title::SectorAddress end = entry.end;
    Print(x.console, Stream::kOut, "%s  START:%02x %02x    END:%02x %02x   SIZE:%04x\n",
          x.names.ListedInColumns(name, 9).c_str(), start.track, start.sector, end.track,
          end.sector, static_cast<uint32_t>(extent.Size()));
    if (extent.Size() <= 0) {
      Warn(x.console,
           "%s entry %d \"%s\": ends (track %02x sector %02x) before it starts (track %02x sector "
           "%02x): nothing to write",
           x.image_label.c_str(), k, x.names.Warned(name).c_str(), end.track, end.sector,
           start.track, start.sector);
      ++x.totals.files_not_written;
      continue;
    }
    ExtractFile(x, k, name, start.track, start.Cylinder(), start.Head(), start.sector,
                title::kSectorSizeCode, 0, extent.Size());
  }
}

bool ExtractFile(Extraction& x, int entry, const std::string& name, int track, int c, int h, int r,
                 int n, int skip, int size) {
  RunTotals& totals = x.totals;
  const std::optional<std::string> file_name =
      size > 0 && skip >= 0 ? ChooseFileName(x, entry, name) : std::nullopt;
  if (!file_name) {
    ++totals.files_not_written;
    return false;
  }
  const std::string path = x.dir_path + Printable(*file_name);
  const int64_t total = static_cast<int64_t>(skip) + size;
  if (total > static_cast<int64_t>(x.work.transfer.size())) {
    Warn(x.console, "%s: %lld bytes is more than any disk holds: not written", path.c_str(),
         static_cast<long long>(total));
    ++totals.files_not_written;
    return false;
  }
  const SectorRun run{.track = track, .c = c, .h = h, .r = r, .n = n, .skip = skip, .size = size};
  const std::optional<bool> whole = ReadRun(x, path, entry, run);
  if (!whole) {
    ++totals.files_not_written;
    return false;
  }
  std::string error;
  if (x.dir != nullptr && !x.dir->WriteFile(*file_name, x.work.transfer.data() + skip,
                                            static_cast<size_t>(size), &error)) {
    Warn(x.console, "%s: %s", path.c_str(), error.c_str());
    ++totals.failures;
    ++totals.files_not_written;
    return false;
  }
  ++(*whole ? totals.files_written : totals.files_incomplete);
  NoteWritten(x, path, entry, *file_name);
  return true;
}

}  // namespace d88unpack
