#include "pack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "disk_layout.h"
#include "extract.h"
#include "interrupt.h"
#include "output.h"

#ifndef D88UNPACK_VERSION
#define D88UNPACK_VERSION "unknown"
#endif

namespace d88unpack {
namespace {

constexpr int kSector = title::kSectorSize;
constexpr int kPackFailure = 1;
// The sector records that the walks of every track of every image meet, at
// most: real files hold a few hundred thousand; a file whose walks meet more
// gets no sector written.
constexpr size_t kMaxRecordsWalked = size_t{1} << 22;

// What d88pack does with one entry whose file changed.
struct Change {
  int entry = 0;
  title::DirectoryEntry before;
  title::DirectoryEntry after;  // its start and end once written
  std::string path;             // the file, as messages show it
  std::vector<uint8_t> data;    // the new bytes, padded to whole sectors
  std::string how;              // what the line of standard output says
};

// One image of the title, and what changes in it.
struct ImagePlan {
  int index = 0;
  int sectors_per_track = 0;
  std::vector<title::DirectoryEntry> entries;  // entries[0] is entry 1
  std::vector<Change> changes;
};

// A path of the program's (bytes; UTF-8 on Windows) as the library takes it,
// and back.
std::filesystem::path PathOf(const std::string& path) {
#ifdef _WIN32
  return {std::u8string(path.begin(), path.end())};
#else
  return {path};
#endif
}
std::string StringOf(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

// The names of what a directory of the tree holds.
std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(PathOf(directory), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    names.push_back(StringOf(it->path().filename()));
  }
  return names;
}

// Whether a file of the tree holds the bytes of its entry: the same bytes,
// or (as d88pack left a file that wasn't whole sectors) the same with the
// zeros that padded it to whole sectors.
bool SameAsEntry(const std::vector<uint8_t>& file, const std::vector<uint8_t>& entry) {
  if (file.size() == entry.size() || file.size() % title::kSectorSize == 0) {
    return file == entry;
  }
  const size_t padded =
      (file.size() + title::kSectorSize - 1) / title::kSectorSize * title::kSectorSize;
  return padded == entry.size() && std::equal(file.begin(), file.end(), entry.begin()) &&
         std::all_of(entry.begin() + static_cast<ptrdiff_t>(file.size()), entry.end(),
                     [](uint8_t b) { return b == 0; });
}

std::string Sectors(int count) {
  return Format("%d %s", count, count == 1 ? "sector" : "sectors");
}

std::string SectorText(const title::SectorAddress& s) {
  return Format("%02x %02x", s.track, s.sector);
}

// The sector `count` sectors after `first` in a file's order (as
// title::Extent steps).
title::SectorAddress Advance(title::SectorAddress first, int count, int sectors_per_track) {
  for (int k = 0; k < count; ++k) {
    first = first.sector == sectors_per_track ? title::SectorAddress{first.track + 1, 1}
                                              : title::SectorAddress{first.track, first.sector + 1};
  }
  return first;
}

// The file read in blocks, for walking the records of every track.
class FileBlocks {
 public:
  explicit FileBlocks(const d88::D88Image& image) : image_(image), block_(kBlockSize) {}

  // The `size` bytes (at most a header's) from `offset`, or nullptr when the
  // file ends before them.
  const uint8_t* At(uint64_t offset, size_t size) {
    if (offset < start_ || offset - start_ > length_ || length_ - (offset - start_) < size) {
      start_ = offset;
      length_ = image_.ReadFileBytes(offset, block_.data(), block_.size());
      if (length_ < size) {
        return nullptr;
      }
    }
    return block_.data() + (offset - start_);
  }

 private:
  static constexpr size_t kBlockSize = size_t{64} * 1024;
  const d88::D88Image& image_;
  std::vector<uint8_t> block_;
  uint64_t start_ = 0;
  size_t length_ = 0;
};

// A directory of the tree: where the files of one image are.
struct TreeDir {
  OutputDir files;
  std::string path;   // to list it
  std::string shown;  // as messages show it: "" or ending in '/'
};

class Packer {
 public:
  Packer(const PackOptions& options, d88::D88Image& image, const Console& console)
      : options_(options),
        image_(image),
        console_(console),
        names_(options.name_encoding, console),
        tree_shown_(options.tree.empty() ? "" : Printable(options.tree) + "/") {}

  int Run();

 private:
  bool Open();
  void PlanImage(int index);
  bool Extracted(const title::DirectoryEntry& entry, const FileName& file, int s);
  void PlanEntries(ImagePlan& plan, const TreeDir& dir, bool directory_whole);
  void WarnUnnamed(const std::vector<FileName>& files, const TreeDir& dir);
  void PlanFile(ImagePlan& plan, size_t k, const std::vector<uint8_t>& data,
                const std::string& path);
  bool SectorUsable(int track, int sector, std::string* why);
  bool DataIsOwn(uint64_t data_offset, std::string* why);
  bool EntrySectorUsable(const Change& change, std::string* why);
  void FindRecords();
  bool FindRoom(ImagePlan& plan, Change& change, int needed, int have);
  bool RunIsFree(const title::SectorAddress& first, int count, int sectors_per_track);
  int FreeSectors(int sectors_per_track);
  void Refuse(const std::string& text);
  void Apply(const ImagePlan& plan);
  bool Verify(const std::string& temporary);
  bool VerifyImage(d88::D88Image& written, const ImagePlan& plan);
  static std::vector<uint8_t> EntryBytes(d88::D88Image& image, const title::DirectoryEntry& entry,
                                         int sectors_per_track);
  int Write();
  int Stopped();

  const PackOptions& options_;
  d88::D88Image& image_;
  const Console& console_;
  const NamePolicy names_;
  const std::string tree_shown_;  // the tree's directory as messages show it: "" or ending in '/'
  OutputDir root_;
  Workspace work_;
  uint64_t file_size_ = 0;      // of the image file, as opened
  std::vector<Patch> patches_;  // what the new file has over a copy of it
  std::vector<ImagePlan> plans_;
  // How many entries of the current image claim each sector (track, sector),
  // and the sectors the planned changes take.
  std::map<std::pair<int, int>, int> claims_;
  // The bytes past the current image's header, to its disk size: where a
  // sector it writes must lie.
  uint64_t image_first_ = 0;
  uint64_t image_end_ = 0;
  // Where each sector record that a track's walk meets lies in the file, on
  // every track of every image, sorted; found when a sector is first looked
  // at (FindRecords).
  std::vector<uint64_t> records_;
  bool records_found_ = false;
  bool too_many_records_ = false;
  int refused_ = 0;
  int same_ = 0;
};

void Packer::Refuse(const std::string& text) {
  Warn(console_, "%s", text.c_str());
  ++refused_;
}

bool Packer::Open() {
  std::string error;
  root_ = OutputDir::OpenRoot(options_.tree, &error, "cannot read the files from it");
  if (!root_.IsOpen()) {
    Warn(console_, "%s: %s", Printable(options_.tree).c_str(), error.c_str());
    return false;
  }
  if (!image_.Open(options_.image_path)) {
    Warn(console_, "%s: %s", Printable(options_.image_path).c_str(), image_.GetOpenError().c_str());
    return false;
  }
  std::error_code same;
  if (!options_.in_place && std::filesystem::equivalent(PathOf(options_.output_path),
                                                        PathOf(options_.image_path), same)) {
    Warn(console_, "%s: is the image file itself: write it with --in-place",
         Printable(options_.output_path).c_str());
    return false;
  }
  file_size_ = image_.GetFileSize();
  return true;
}

// The bytes of an entry's file as d88unpack writes them: the image's, zeros
// for what it lacks.
std::vector<uint8_t> Packer::EntryBytes(d88::D88Image& image, const title::DirectoryEntry& entry,
                                        int sectors_per_track) {
  const int32_t size = title::ExtentOf(entry, sectors_per_track).Size();
  if (size <= 0 || static_cast<size_t>(size) > Workspace::kTransferSize) {
    return {};
  }
  std::vector<uint8_t> data(static_cast<size_t>(size), 0);
  image.ReadSectors(entry.start.track, entry.start.Cylinder(), entry.start.Head(),
                    entry.start.sector, title::kSectorSizeCode, data.data(), size);
  return data;
}

// Walks every track of every image of the file as the reader does
// (d88_image.h) and notes where each record it meets lies, the record that
// ends a walk with a sector count of 0 included.
void Packer::FindRecords() {
  records_found_ = true;
  FileBlocks file(image_);
  std::set<uint64_t> walked;  // tracks that start where another did walk alike
  for (int i = 0; i < image_.GetImageCount(); ++i) {
    const auto base = static_cast<uint64_t>(image_.GetImageOffset(i));
    const uint8_t* header = file.At(base, d88::D88Image::kHeaderSize);
    if (header == nullptr) {
      continue;  // the scan read it whole: only a file that shrank since
    }
    std::array<uint32_t, d88::D88Image::kTrackCount> table{};
    for (size_t t = 0; t < table.size(); ++t) {
      table[t] = d88::ReadLE32(header + d88::D88Image::kTrackTableOffset + 4 * t);
    }
    const uint32_t disk_size = d88::ReadLE32(header + d88::D88Image::kDiskSizeOffset);
    for (const uint32_t entry : table) {
      if (entry == 0 || entry >= disk_size || !walked.insert(base + entry).second) {
        continue;
      }
      uint64_t at = base + entry;
      for (uint32_t position = 0;; ++position) {
        const uint8_t* record = file.At(at, d88::D88Image::kRecordSize);
        if (record == nullptr) {
          break;
        }
        if (records_.size() == kMaxRecordsWalked) {
          too_many_records_ = true;
          records_.clear();
          return;
        }
        records_.push_back(at);
        const uint32_t count = d88::ReadLE16(record + d88::D88Image::kRecordCountOffset);
        if (count == 0 || position == count - 1) {
          break;
        }
        at += d88::D88Image::kRecordSize +
              d88::ReadLE16(record + d88::D88Image::kRecordDataSizeOffset);
      }
    }
  }
  std::sort(records_.begin(), records_.end());
  records_.erase(std::unique(records_.begin(), records_.end()), records_.end());
}

// Whether the 1024 bytes of data from `data_offset` are the current image's
// and no record's: inside its disk size, past its header, and clear of every
// sector record any track's walk meets. Only a damaged or hostile file has
// sector data elsewhere (a disk size that ends inside a track, tracks that
// run into each other); writing it would change another image, or what the
// reader finds on a track.
bool Packer::DataIsOwn(uint64_t data_offset, std::string* why) {
  if (data_offset < image_first_ || data_offset > image_end_ ||
      image_end_ - data_offset < static_cast<uint64_t>(kSector)) {
    *why = "its data lies outside the image's disk size";
    return false;
  }
  if (!records_found_) {
    FindRecords();
  }
  if (too_many_records_) {
    *why = Format("the file's tracks hold more than %zu records to check", kMaxRecordsWalked);
    return false;
  }
  // The first record that ends past the data's start.
  const auto it =
      std::upper_bound(records_.begin(), records_.end(), data_offset - d88::D88Image::kRecordSize);
  if (it != records_.end() && *it < data_offset + kSector) {
    *why = "its data runs over a sector record of the file";
    return false;
  }
  return true;
}

// Whether a sector can take new bytes: the image holds all 1024 of them, the
// dump doesn't flag it, and they are the image's own data (DataIsOwn).
bool Packer::SectorUsable(int track, int sector, std::string* why) {
  d88::D88Image::SectorPlace place{};
  if (!image_.FindSector(track, track / 2, track % 2, sector, title::kSectorSizeCode, &place) ||
      place.present < kSector) {
    *why = Format("track %02x sector %02x is missing", track, sector);
    return false;
  }
  if (place.deleted != 0 || place.status != 0) {
    const char* status = d88::SectorStatusName(place.status);
    *why = Format("track %02x sector %02x is flagged (%s)", track, sector,
                  status != nullptr ? status : "deleted data");
    return false;
  }
  std::string where;
  if (!DataIsOwn(place.data_offset, &where)) {
    *why = Format("track %02x sector %02x: ", track, sector) + where;
    return false;
  }
  return true;
}

// Whether the directory sector of a change's entry can take its new extent
// (DataIsOwn); an entry whose extent stays is not written.
bool Packer::EntrySectorUsable(const Change& change, std::string* why) {
  if (change.after.start == change.before.start && change.after.end == change.before.end) {
    return true;
  }
  const int sector = change.entry * static_cast<int>(title::kEntrySize) / kSector + 1;
  d88::D88Image::SectorPlace place{};
  std::string where = "it is missing";
  if (image_.FindSector(title::kDirectoryTrack, 0, 1, sector, title::kSectorSizeCode, &place) &&
      DataIsOwn(place.data_offset, &where)) {
    return true;
  }
  *why = Format("its entry is in track %02x sector %02x, ", title::kDirectoryTrack, sector) + where;
  return false;
}

bool Packer::RunIsFree(const title::SectorAddress& first, int count, int sectors_per_track) {
  std::string why;
  const title::SectorAddress last = Advance(first, count - 1, sectors_per_track);
  for (const title::SectorAddress s : title::Extent(first, last, sectors_per_track)) {
    if (s.track < 2 || s.track >= d88::D88Image::kTrackCount || s.sector < 1 ||
        s.sector > sectors_per_track || claims_.contains({s.track, s.sector}) ||
        !SectorUsable(s.track, s.sector, &why)) {
      return false;
    }
  }
  return true;
}

int Packer::FreeSectors(int sectors_per_track) {
  int free = 0;
  for (int t = 2; t < d88::D88Image::kTrackCount; ++t) {
    for (int s = 1; s <= sectors_per_track; ++s) {
      free += RunIsFree({t, s}, 1, sectors_per_track) ? 1 : 0;
    }
  }
  return free;
}

// Finds room for a file that has grown: the free sectors right after the
// entry, or else the lowest free run that holds it.
bool Packer::FindRoom(ImagePlan& plan, Change& change, int needed, int have) {
  const int s = plan.sectors_per_track;
  const title::SectorAddress after_end = Advance(change.before.end, 1, s);
  if (RunIsFree(after_end, needed - have, s)) {
    change.after.end = Advance(after_end, needed - have - 1, s);
    change.how = "grown into " + SectorText(after_end) + " - " + SectorText(change.after.end) +
                 Format(", %d -> %d sectors, END:%s (--grow)", have, needed,
                        SectorText(change.after.end).c_str());
    return true;
  }
  for (int t = 2; t < d88::D88Image::kTrackCount; ++t) {
    for (int first = 1; first <= s; ++first) {
      if (RunIsFree({t, first}, needed, s)) {
        change.after.start = {t, first};
        change.after.end = Advance({t, first}, needed - 1, s);
        change.how = "moved to " + SectorText(change.after.start) + " - " +
                     SectorText(change.after.end) + " (--grow)";
        return true;
      }
    }
  }
  return false;
}

// Decides what becomes of entry k, whose file in the tree differs from it.
void Packer::PlanFile(ImagePlan& plan, size_t k, const std::vector<uint8_t>& data,
                      const std::string& path) {
  const int s = plan.sectors_per_track;
  Change change{.entry = static_cast<int>(k) + 1,
                .before = plan.entries[k],
                .after = plan.entries[k],
                .path = path,
                .data = data,
                .how = ""};
  const title::Extent extent = title::ExtentOf(change.before, s);
  std::string why;
  for (const title::SectorAddress sector : extent) {
    if (sector.track <= title::kDirectoryTrack || sector.track >= d88::D88Image::kTrackCount ||
        sector.sector < 1 || sector.sector > s) {
      Refuse(path +
             Format(": changed, but its entry claims track %02x sector %02x, ", sector.track,
                    sector.sector) +
             (sector.track <= title::kDirectoryTrack ? "on the system tracks" : "past the disk") +
             ": refused");
      return;
    }
    if (claims_.at({sector.track, sector.sector}) > 1) {
      Refuse(path + Format(": changed, but another entry claims its sector %s too: refused",
                           SectorText(sector).c_str()));
      return;
    }
    if (!SectorUsable(sector.track, sector.sector, &why)) {
      Refuse(Format("%s: changed, but its sectors can't take it (%s): refused", path.c_str(),
                    why.c_str()));
      return;
    }
  }
  const int have = extent.SectorCount();
  const int needed = std::max(1, static_cast<int>((data.size() + kSector - 1) / kSector));
  if (data.size() % kSector != 0 || data.empty()) {
    Warn(console_, "%s: %zu bytes, padded with zeros to %s of 1024 bytes", path.c_str(),
         data.size(), Sectors(needed).c_str());
  }
  change.data.resize(static_cast<size_t>(needed) * kSector, 0);
  if (needed <= have) {
    change.after.end = Advance(change.before.start, needed - 1, s);
    change.how = needed == have ? "in place, " + Sectors(have)
                                : Format("in place, %d -> %d sectors, END:%s", have, needed,
                                         SectorText(change.after.end).c_str());
  } else if (!options_.grow || !FindRoom(plan, change, needed, have)) {
    Refuse(
        Format("%s: needs %d sectors, has %d; %d free%s: refused", path.c_str(), needed, have,
               FreeSectors(s),
               options_.grow ? ", none in one run that holds it" : " (--grow lets it take them)"));
    return;
  }
  if (!EntrySectorUsable(change, &why)) {
    Refuse(Format("%s: %s: refused", path.c_str(), why.c_str()));
    return;
  }
  for (const title::SectorAddress sector : title::ExtentOf(change.after, s)) {
    claims_.try_emplace({sector.track, sector.sector}, 1);
  }
  plan.changes.push_back(std::move(change));
}

// Whether d88unpack writes a file for the entry (as it decides): a name that
// stays in its directory, an extent that ends after it starts and fits the
// largest disk, and a first sector the image holds.
bool Packer::Extracted(const title::DirectoryEntry& entry, const FileName& file, int s) {
  const int32_t size = title::ExtentOf(entry, s).Size();
  std::array<uint8_t, kSector> first{};
  return file.verdict != NameVerdict::kUnsafe && size > 0 &&
         static_cast<size_t>(size) <= Workspace::kTransferSize &&
         image_.ReadSectors(entry.start.track, entry.start.Cylinder(), entry.start.Head(),
                            entry.start.sector, title::kSectorSizeCode, first.data(), kSector) > 0;
}

// Compares each entry's file in the tree's directory with the entry, and
// plans the changes.
void Packer::PlanEntries(ImagePlan& plan, const TreeDir& dir, bool directory_whole) {
  const int s = plan.sectors_per_track;
  // The file of a name is the last entry's: d88unpack wrote the later over
  // the earlier.
  std::map<std::string, size_t> owner;
  std::vector<FileName> files;
  std::vector<bool> extracted;
  for (size_t k = 0; k < plan.entries.size(); ++k) {
    files.push_back(names_.FileNameFor(title::FileNameOf(plan.entries[k])));
    extracted.push_back(Extracted(plan.entries[k], files[k], s));
    if (extracted[k]) {
      owner[names_.CollisionKey(files[k].name)] = k;
    }
  }
  for (size_t k = 0; k < plan.entries.size(); ++k) {
    if (!extracted[k]) {
      continue;
    }
    const std::string path = dir.shown + Printable(files[k].name);
    const size_t file_owner = owner.at(names_.CollisionKey(files[k].name));
    if (file_owner != k) {
      Warn(console_, "%s: is the file of entry %zu; entry %zu of the same name is left as it is",
           path.c_str(), file_owner + 1, k + 1);
      continue;
    }
    std::vector<uint8_t> data;
    bool found = false;
    std::string error;
    if (!dir.files.ReadFile(files[k].name, Workspace::kTransferSize, &data, &found, &error)) {
      Refuse(Format("%s: %s: refused", path.c_str(), error.c_str()));
    } else if (found && !SameAsEntry(data, EntryBytes(image_, plan.entries[k], s))) {
      if (directory_whole) {
        PlanFile(plan, k, data, path);
      } else {
        Refuse(path + ": changed, but the directory is not whole on the image: refused");
      }
    } else if (found) {
      ++same_;
    }
  }
  WarnUnnamed(files, dir);
}

// Warns of each file of the tree's directory that no entry names: d88pack
// puts back, it doesn't add.
void Packer::WarnUnnamed(const std::vector<FileName>& files, const TreeDir& dir) {
  std::set<std::string> named;
  for (const FileName& file : files) {
    named.insert(names_.CollisionKey(file.name));
  }
  for (const std::string& name : NamesIn(dir.path)) {
    if (!named.contains(names_.CollisionKey(name))) {
      Warn(console_, "%s%s: no entry of the image names it: left out (d88pack doesn't add files)",
           dir.shown.c_str(), Printable(name).c_str());
    }
  }
}

// Reads image `index`'s directory and plans what changes in it.
void Packer::PlanImage(int index) {
  image_.SelectImage(index);
  const int s = title::SectorsPerTrack(*title::EditionOf(image_.GetMediaType()));
  image_.SetSectorRange(1, s);
  image_first_ = static_cast<uint64_t>(image_.GetImageOffset(index)) + d88::D88Image::kHeaderSize;
  image_end_ = static_cast<uint64_t>(image_.GetImageOffset(index)) + image_.GetDiskSize();
  ImagePlan plan{.index = index, .sectors_per_track = s, .entries = {}, .changes = {}};
  const std::string name = options_.flat ? "" : Format("%03d", index);
  OutputError error;
  TreeDir dir{
      .files = options_.flat ? std::move(root_) : root_.OpenExistingSubdirectory(name, &error),
      .path = (options_.tree.empty() ? std::string(".") : options_.tree) +
              (name.empty() ? "" : "/" + name),
      .shown = tree_shown_ + (name.empty() ? "" : name + "/")};
  if (!dir.files.IsOpen()) {
    Warn(console_, "%s%s: %s: image %d is left as it is", tree_shown_.c_str(), name.c_str(),
         error.reason.c_str(), index);
    return;
  }
  int wanted = 0;
  const bool whole = ReadDirectoryTrack(image_, work_, s, &wanted) == wanted && work_.marks.empty();
  claims_.clear();
  for (int k = 1; k < title::kEntries && !title::IsEndOfDirectory(EntryAt(work_.directory, k));
       ++k) {
    plan.entries.push_back(title::DecodeEntry(EntryAt(work_.directory, k)));
    for (const title::SectorAddress sector : title::ExtentOf(plan.entries.back(), s)) {
      if (sector.track >= d88::D88Image::kTrackCount) {
        break;  // past the disk: no sector there to claim
      }
      ++claims_[{sector.track, sector.sector}];
    }
  }
  PlanEntries(plan, dir, whole);
  plans_.push_back(std::move(plan));
}

// Writes the planned changes into the file's bytes: the files' sectors, and
// the bytes of the directory entries whose extent changed.
void Packer::Apply(const ImagePlan& plan) {
  image_.SelectImage(plan.index);
  image_.SetSectorRange(1, plan.sectors_per_track);
  for (const Change& change : plan.changes) {
    size_t at = 0;
    for (const title::SectorAddress s : title::ExtentOf(change.after, plan.sectors_per_track)) {
      d88::D88Image::SectorPlace place{};
      image_.FindSector(s.track, s.Cylinder(), s.Head(), s.sector, title::kSectorSizeCode, &place);
      patches_.push_back({.offset = place.data_offset,
                          .bytes = std::vector<uint8_t>(
                              change.data.begin() + static_cast<ptrdiff_t>(at),
                              change.data.begin() + static_cast<ptrdiff_t>(at + kSector))});
      at += kSector;
    }
    std::array<uint8_t, title::kEntrySize> before{};
    std::array<uint8_t, title::kEntrySize> after{};
    title::EncodeExtent(change.before, before);
    title::EncodeExtent(change.after, after);
    for (size_t b = 8; b < 12; ++b) {
      if (before[b] == after[b]) {
        continue;
      }
      const size_t offset = static_cast<size_t>(change.entry) * title::kEntrySize + b;
      d88::D88Image::SectorPlace place{};
      image_.FindSector(title::kDirectoryTrack, 0, 1, static_cast<int>(offset / kSector) + 1,
                        title::kSectorSizeCode, &place);
      patches_.push_back({.offset = place.data_offset + offset % kSector,
                          .bytes = {static_cast<uint8_t>(~after[b])}});
    }
  }
}

// Checks one image of the written file: every entry's extent is the one
// planned, and its bytes are what was meant (the new file's, or the old).
bool Packer::VerifyImage(d88::D88Image& written, const ImagePlan& plan) {
  const int s = plan.sectors_per_track;
  written.SetSectorRange(1, s);
  image_.SelectImage(plan.index);
  image_.SetSectorRange(1, s);
  int wanted = 0;
  ReadDirectoryTrack(written, work_, s, &wanted);
  std::map<int, const Change*> changed;
  for (const Change& change : plan.changes) {
    changed[change.entry] = &change;
  }
  for (size_t k = 0; k < plan.entries.size(); ++k) {
    const int entry = static_cast<int>(k) + 1;
    const auto it = changed.find(entry);
    const title::DirectoryEntry meant = it != changed.end() ? it->second->after : plan.entries[k];
    const title::DirectoryEntry got = title::DecodeEntry(EntryAt(work_.directory, entry));
    const std::vector<uint8_t> bytes = EntryBytes(written, got, s);
    const bool same_bytes =
        it != changed.end() ? bytes == it->second->data : bytes == EntryBytes(image_, meant, s);
    if (got.start != meant.start || got.end != meant.end || !same_bytes) {
      Warn(console_, "image %d entry %d is not what was meant once written: nothing written",
           plan.index, entry);
      return false;
    }
  }
  return true;
}

// Reads the written file back and checks every image that changes or not.
bool Packer::Verify(const std::string& temporary) {
  d88::D88Image written;
  if (!written.Open(temporary) || written.GetFileSize() != file_size_ ||
      written.GetImageCount() != image_.GetImageCount()) {
    Warn(console_, "%s: cannot read back what was written: nothing written",
         Printable(temporary).c_str());
    return false;
  }
  for (const ImagePlan& plan : plans_) {
    if (!written.SelectImage(plan.index) || !VerifyImage(written, plan)) {
      return false;
    }
  }
  return true;
}

// Says that an interrupted run wrote nothing; returns its status.
int Packer::Stopped() {
  Warn(console_, "interrupted: nothing written");
  return 128 + Interrupted();
}

// Writes the new file under a temporary name, checks it and gives it its
// name. Returns the status.
int Packer::Write() {
  // In place, through a symbolic link: the file it names is replaced, the
  // link stays.
  std::error_code no_link;
  const std::filesystem::path real =
      options_.in_place ? std::filesystem::canonical(PathOf(options_.image_path), no_link)
                        : std::filesystem::path();
  const std::string target = !options_.in_place ? options_.output_path
                             : no_link          ? options_.image_path
                                                : StringOf(real);
  std::string temporary;
  std::string error;
  if (Interrupted() != 0) {
    return Stopped();
  }
  if (!WritePatchedCopy(options_.image_path, file_size_, patches_, target, &temporary, &error)) {
    Warn(console_, "%s: %s: nothing written", Printable(target).c_str(), error.c_str());
    return kPackFailure;
  }
  if (!Verify(temporary) || Interrupted() != 0) {
    DiscardTemporary(temporary);
    return Interrupted() != 0 ? Stopped() : kPackFailure;
  }
  // Windows renames nothing over a file that is open: the image is done
  // with by now.
  image_.Close();
  if (!CommitTemporary(temporary, target, &error)) {
    Warn(console_, "%s: %s: nothing written", Printable(target).c_str(), error.c_str());
    return kPackFailure;
  }
  if (Interrupted() != 0) {
    // Too late to keep it from being written: say that it was, whole.
    Warn(console_, "interrupted: %s was written whole", Printable(target).c_str());
  }
  return 0;
}

int Packer::Run() {
  if (!Open()) {
    return kPackFailure;
  }
  std::vector<int> recognised;
  for (int i = 0; i < image_.GetImageCount(); ++i) {
    if (image_.SelectImage(i) && title::EditionOf(image_.GetMediaType())) {
      recognised.push_back(i);
    }
  }
  if (options_.flat && recognised.size() != 1) {
    Warn(console_, "-d: %s holds %zu images of the title; -d takes a file of one",
         Printable(options_.image_path).c_str(), recognised.size());
    return kPackFailure;
  }
  for (const int i : recognised) {
    PlanImage(i);
  }
  int changed = 0;
  for (const ImagePlan& plan : plans_) {
    for (const Change& change : plan.changes) {
      // Listed relative to the tree, as d88unpack lists its files.
      Print(console_, Stream::kOut, "%s  %s\n", change.path.c_str() + tree_shown_.size(),
            change.how.c_str());
      ++changed;
    }
  }
  if (refused_ > 0) {
    Warn(console_, "%d %s refused: nothing written", refused_, refused_ == 1 ? "file" : "files");
    return kPackFailure;
  }
  if (changed == 0) {
    Print(console_, Stream::kOut, "nothing changed\n");
  } else {
    Print(console_, Stream::kOut, "%d %s changed, %d the same%s\n", changed,
          changed == 1 ? "file" : "files", same_, options_.dry_run ? " (-n: nothing written)" : "");
  }
  if (options_.dry_run || (changed == 0 && options_.in_place)) {
    return 0;  // --in-place with nothing changed leaves the file as it is, times and all
  }
  for (const ImagePlan& plan : plans_) {
    Apply(plan);
  }
  return Write();
}

}  // namespace

int PackMain(int argc, const char* const* argv, d88::D88Image& image,
             const Console& process_console) {
  Console console = process_console;
  console.program = "d88pack";
  const PackOptions options = ParsePackCommandLine(argc, argv);
  switch (options.action) {
    case PackOptions::Action::kHelp:
      Print(console, Stream::kOut, "%s", PackHelpText().c_str());
      return 0;
    case PackOptions::Action::kVersion:
      Print(console, Stream::kOut, "d88pack %s\n", D88UNPACK_VERSION);
      return 0;
    case PackOptions::Action::kUsageError:
      if (!options.error.empty()) {
        Warn(console, "%s", options.error.c_str());
      }
      Print(console, Stream::kErr, "%s", PackUsageText(options.program_name).c_str());
      return kPackFailure;
    case PackOptions::Action::kPack:
      break;
  }
  Packer packer(options, image, console);
  return packer.Run();
}

}  // namespace d88unpack
