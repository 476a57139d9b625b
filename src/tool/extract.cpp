#include "extract.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "names.h"

namespace d88unpack {
namespace {

constexpr int kDirectoryTrack = 1;
constexpr int kSectorSizeCode = 3;  // 1024-byte sectors
constexpr int kSectorSize = 1024;
constexpr uint8_t kEndMark = 0xFF;

// The entry's name: bytes 0 to 7 up to the first space, with "_" after it
// when it starts with a lowercase letter, ending at a NUL if it holds one.
std::string DecodeName(const uint8_t* entry) {
  char name[10] = {};
  int length = 0;
  while (length < 8 && entry[length] != ' ') {
    name[length] = static_cast<char>(entry[length]);
    ++length;
  }
  if (entry[0] >= 'a' && entry[0] <= 'z') {
    name[length] = '_';
  }
  return {name};
}

// What the controller's status byte of a sector record means.
const char* StatusMeaning(int status) {
  switch (status) {
    case 0x10:
      return "deleted data";
    case 0xA0:
      return "ID CRC error";
    case 0xB0:
      return "data CRC error";
    case 0xE0:
      return "no address mark";
    case 0xF0:
      return "no data mark";
    default:
      return "unknown status";
  }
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
                              " %s (status 0x%02x)", StatusMeaning(m.status), m.status);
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

// An entry's name as a warning shows it: standard error may be a terminal
// whatever standard output is, so control bytes are always escaped.
std::string WarnedName(const Extraction& x, const std::string& raw) {
  return x.names_decoded ? Cp932DisplayName(raw) : Printable(raw);
}

// Says how much of the directory track could be read, when not all of it.
void WarnShortDirectory(const Extraction& x, int got, int wanted) {
  if (got == 0) {
    std::string why = "the track is not on the image";
    if (x.image.HasTrack(kDirectoryTrack)) {
      why = "it holds no whole sector 1 of 1024 bytes";
      // A disk of another format: say what size its sector 1 is.
      uint8_t probe = 0;
      for (int n = 0; n <= 7; ++n) {
        if (n != kSectorSizeCode && x.image.ReadSector(kDirectoryTrack, kDirectoryTrack / 2,
                                                       kDirectoryTrack % 2, 1, n, &probe, 1) > 0) {
          why = "its sector 1 is of " + std::to_string(128 << n) + " bytes, not 1024";
          break;
        }
      }
    }
    Warn(x.console,
         "%s: no directory: none of the %d bytes of track %02x could be read (%s); this may not "
         "be a disk of this title",
         x.image_label.c_str(), wanted, kDirectoryTrack, why.c_str());
    return;
  }
  Warn(x.console,
       "%s: directory cut short: %d of the %d bytes of track %02x were read (it holds no whole "
       "sector %d of 1024 bytes), and the listing ends there; this may not be a disk of this "
       "title",
       x.image_label.c_str(), got, wanted, kDirectoryTrack, got / kSectorSize + 1);
}

}  // namespace

std::string ShownName(const Console& console, bool decoded, const std::string& raw) {
  return decoded ? Cp932DisplayName(raw) : Shown(console, raw);
}

std::string NameKey(const std::string& file_name) {
  return kDefaultNameEncoding == NameEncoding::kCp932 ? WindowsNameKey(file_name) : file_name;
}

void ExtractDirectory(Extraction& x, int sectors_per_track) {
  uint8_t* area = x.work.directory.data();
  // Nothing of an earlier image may be read as an entry of this one.
  std::memset(area, 0, Workspace::kDirectoryAreaSize);
  const int directory_bytes =
      std::min(sectors_per_track * kSectorSize, static_cast<int>(Workspace::kDirectoryAreaSize));
  std::vector<d88::D88Image::MarkedSector>& marks = x.work.marks;
  marks.clear();
  const int got = x.image.ReadSectors(kDirectoryTrack, kDirectoryTrack / 2, kDirectoryTrack % 2, 1,
                                      kSectorSizeCode, area, directory_bytes, &marks);
  if (got < directory_bytes) {
    WarnShortDirectory(x, got, directory_bytes);
  }
  if (!marks.empty()) {
    Warn(x.console,
         "%s: the directory was read from sectors the dump flags: %s; the listing may be wrong",
         x.image_label.c_str(), DescribeMarks(marks).c_str());
  }
  for (size_t i = 0; i < Workspace::kDirectoryAreaSize; ++i) {
    area[i] ^= 0xFF;
  }
  const int s = sectors_per_track;
  for (int k = 1; k < Workspace::kEntries; ++k) {
    const uint8_t* entry = area + static_cast<ptrdiff_t>(k) * Workspace::kEntrySize;
    if (entry[0] == kEndMark) {
      break;
    }
    std::string name = DecodeName(entry);
    int st = entry[8];
    int ss = entry[9];
    int et = entry[10];
    int es = entry[11];
    int32_t size = ((et * s + es) - (st * s + ss) + 1) * kSectorSize;
    if (x.names_decoded) {
      // Full-width characters take two columns: pad to 9 columns, not bytes.
      Print(x.console, x.console.out, "%s  START:%02x %02x    END:%02x %02x   SIZE:%04x\n",
            PadToColumns(Cp932DisplayName(name), 9).c_str(), st, ss, et, es,
            static_cast<uint32_t>(size));
    } else {
      Print(x.console, x.console.out, "%-9s  START:%02x %02x    END:%02x %02x   SIZE:%04x\n",
            Shown(x.console, name).c_str(), st, ss, et, es, static_cast<uint32_t>(size));
    }
    if (size <= 0) {
      Warn(x.console,
           "%s entry %d \"%s\": ends (track %02x sector %02x) before it starts (track %02x sector "
           "%02x): nothing to write",
           x.image_label.c_str(), k, WarnedName(x, name).c_str(), et, es, st, ss);
      ++x.not_written;
      continue;
    }
    ExtractFile(x, k, name, st, st / 2, st % 2, ss, kSectorSizeCode, 0, size);
  }
}

bool ExtractFile(Extraction& x, int entry, const std::string& name, int track, int c, int h, int r,
                 int n, int skip, int size) {
  const int64_t total = static_cast<int64_t>(skip) + size;
  if (size <= 0 || skip < 0) {
    ++x.not_written;
    return false;
  }
  std::string file_name = name;
  bool safe = IsSafeFileName(name);
  if (x.file_names == NameEncoding::kCp932) {
    const FileName mapped = Cp932FileName(name);
    safe = mapped.verdict != NameVerdict::kUnsafe;
    if (mapped.verdict == NameVerdict::kEscaped) {
      std::string bytes;
      for (const unsigned char ch : name) {
        char hex[4];
        std::snprintf(hex, sizeof hex, bytes.empty() ? "%02x" : " %02x", ch);
        bytes += hex;
      }
      Warn(x.console,
           "image %d entry %d: \"%s\" (bytes %s) can't be a file name as it stands: written as "
           "\"%s\"",
           x.image_index, entry, WarnedName(x, name).c_str(), bytes.c_str(), mapped.name.c_str());
    }
    file_name = mapped.name;
  }
  if (!safe) {
    Warn(x.console, "image %d entry %d: unsafe file name \"%s\": not written", x.image_index, entry,
         WarnedName(x, name).c_str());
    ++x.not_written;
    return false;
  }
  const std::string path =
      x.dir_path + (x.file_names == NameEncoding::kCp932 ? file_name : Printable(name));
  if (total > static_cast<int64_t>(x.work.transfer.size())) {
    Warn(x.console, "%s: %lld bytes is more than any disk holds: not written", path.c_str(),
         static_cast<long long>(total));
    ++x.not_written;
    return false;
  }
  uint8_t* buffer = x.work.transfer.data();
  std::vector<d88::D88Image::MarkedSector>& marks = x.work.marks;
  marks.clear();
  int got = x.image.ReadSectors(track, c, h, r, n, buffer, static_cast<int>(total), &marks);
  if (got <= 0) {
    Warn(x.console, "%s: first sector (track %02x sector %02x) is not on the image: not written",
         path.c_str(), track, r);
    ++x.not_written;
    return false;
  }
  const bool whole = got >= total;
  if (!whole) {
    // Never let bytes of an earlier file stand in for what is missing.
    if (x.dir != nullptr) {
      std::memset(buffer + got, 0, static_cast<size_t>(total - got));
    }
    Warn(x.console, "%s: incomplete: the image holds %d of its %lld bytes, the rest is zeros",
         path.c_str(), got > skip ? got - skip : 0, static_cast<long long>(size));
  }
  if (!marks.empty()) {
    Warn(x.console,
         "%s: image %d entry %d was read from sectors the dump flags: %s; check the file against "
         "another dump",
         path.c_str(), x.image_index, entry, DescribeMarks(marks).c_str());
  }
  if (x.dir != nullptr) {
    std::string error;
    if (!x.dir->WriteFile(file_name, buffer + skip, static_cast<size_t>(size), &error)) {
      Warn(x.console, "%s: %s", path.c_str(), error.c_str());
      ++x.failures;
      ++x.not_written;
      return false;
    }
  }
  ++(whole ? x.written : x.incomplete);
  if (x.written_names != nullptr) {
    WrittenBy now{.image_index = x.image_index, .entry = entry, .name = file_name};
    const auto [earlier, first] = x.written_names->try_emplace(NameKey(file_name), now);
    if (!first) {
      const WrittenBy before = std::move(earlier->second);
      // Where names are compared without case, two names can be one file.
      const char* why = before.name != file_name
                            ? "names that differ only in case are one file here"
                        : before.image_index == x.image_index
                            ? "two entries of one name"
                            : "-d puts the files of every image in one directory";
      if (before.image_index == x.image_index) {
        Warn(x.console,
             "%s: written again for image %d entry %d, replacing the file of entry %d (%s)",
             path.c_str(), x.image_index, entry, before.entry, why);
      } else {
        Warn(x.console,
             "%s: written again for image %d entry %d, replacing the file of image %d entry %d "
             "(%s)",
             path.c_str(), x.image_index, entry, before.image_index, before.entry, why);
      }
      earlier->second = std::move(now);
    }
  }
  return true;
}

}  // namespace d88unpack
