#include "d88_image.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace d88 {
namespace {

// A track that holds more records than this is indexed only this far; a
// sector that isn't among them is looked for by walking on from there.
constexpr uint32_t kMaxIndexedPerTrack = 1U << 16;
// Records indexed for the current image at most (16 bytes each). Real disks
// need a few thousand; hostile ones start the index afresh when it is full.
constexpr size_t kRecordBudget = size_t{2} * kMaxIndexedPerTrack;
// The file is read through a window so that walking a track takes one read
// rather than one per record. The window holds the data between the records
// too, so the usual front-to-back extraction reads each byte of the file
// once, in reads of this size. It holds any sector's data (at most 64 KiB)
// and stays small enough to sit in a core's cache.
constexpr size_t kWindowSize = size_t{128} * 1024;

uint32_t MakeId(int c, int h, int r, int n) {
  return static_cast<uint32_t>(c) | (static_cast<uint32_t>(h) << 8) |
         (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(n) << 24);
}

bool IsByte(int v) {
  return v >= 0 && v <= 255;
}

struct Named {
  int value;
  const char* name;
};

template <size_t N>
const char* NameIn(const Named (&table)[N], int value) {
  const auto* it = std::find_if(std::begin(table), std::end(table),
                                [value](const Named& n) { return n.value == value; });
  return it != std::end(table) ? it->name : nullptr;
}

}  // namespace

const char* MediaTypeName(int media_type) {
  static constexpr Named kNames[] = {
      {0x00, "2D"}, {0x10, "2DD"}, {0x20, "2HD"}, {0x30, "1D"}, {0x40, "1DD"},
  };
  return NameIn(kNames, media_type);
}

const char* SectorStatusName(int status) {
  static constexpr Named kNames[] = {
      {0x10, "deleted data"},    {0xA0, "ID CRC error"}, {0xB0, "data CRC error"},
      {0xE0, "no address mark"}, {0xF0, "no data mark"},
  };
  return NameIn(kNames, status);
}

D88Image::D88Image() {
  records_.reserve(kRecordBudget);
}

D88Image::~D88Image() {
  Close();
}

void D88Image::Close() {
  file_.Close();
  image_count_ = 0;
  scan_end_ = ScanEnd::kEndOfFile;
  scan_end_offset_ = 0;
  ClearCurrent();
}

bool D88Image::Open(const std::string& path) {
  Close();
  open_error_.clear();
  if (!file_.Open(path, &open_error_)) {
    return false;
  }
  uint8_t header[kHeaderSize];
  uint64_t offset = 0;
  for (;;) {
    if (image_count_ == kMaxImages) {
      scan_end_ = offset < file_.Size() ? ScanEnd::kImageLimit : ScanEnd::kEndOfFile;
      break;
    }
    if (file_.ReadAt(offset, header, kHeaderSize) != kHeaderSize) {
      scan_end_ = offset < file_.Size() ? ScanEnd::kShortHeader : ScanEnd::kEndOfFile;
      break;
    }
    image_offsets_[image_count_++] = offset;
    uint32_t disk_size = ReadLE32(header + kDiskSizeOffset);
    // A size that can't even hold the header would make the next image start
    // on top of this one: count the bytes once and stop.
    if (disk_size < kHeaderSize) {
      scan_end_ = ScanEnd::kSmallDiskSize;
      offset += kHeaderSize;
      break;
    }
    offset += disk_size;
  }
  scan_end_offset_ = offset;
  return true;
}

int D88Image::GetFillByte(uint64_t offset) {
  const uint64_t size = file_.Size();
  if (!file_.IsOpen() || offset >= size) {
    return -1;
  }
  const int fill = [&] {
    uint8_t first = 0;
    return file_.ReadAt(offset, &first, 1) == 1 ? first : -1;
  }();
  while (fill >= 0 && offset < size) {
    LoadWindow(offset);
    if (window_length_ == 0) {
      return -1;
    }
    const auto length = static_cast<size_t>(std::min<uint64_t>(window_length_, size - offset));
    if (std::any_of(window_.begin(), window_.begin() + static_cast<ptrdiff_t>(length),
                    [fill](uint8_t b) { return b != fill; })) {
      return -1;
    }
    offset += length;
  }
  return fill;
}

size_t D88Image::ReadFileBytes(uint64_t offset, uint8_t* dest, size_t size) const {
  return file_.IsOpen() ? file_.ReadAt(offset, dest, size) : 0;
}

void D88Image::ForEachSectorData(int track,
                                 const std::function<void(const uint8_t*, size_t)>& visit) {
  uint64_t offset = 0;
  if (!TrackStart(track, &offset)) {
    return;
  }
  std::vector<uint8_t> data;
  uint32_t position = 0;
  Walk(&offset, &position, UINT32_MAX, [&](const Record& record) {
    // The window holds any sector's data (at most 64 KiB): no copy then.
    const uint8_t* held = InWindow(record.data_offset, record.available);
    if (held == nullptr) {
      LoadWindow(record.data_offset);
      held = InWindow(record.data_offset, record.available);
    }
    if (held != nullptr) {
      visit(held, record.available);
    } else {
      // Only a read error or a file that shrank since it was opened gets here.
      data.resize(record.available);
      data.resize(file_.ReadAt(record.data_offset, data.data(), data.size()));
      visit(data.data(), data.size());
    }
    return true;
  });
}

int64_t D88Image::GetImageOffset(int index) const {
  if (index < 0 || index >= image_count_) {
    return -1;
  }
  return static_cast<int64_t>(image_offsets_[index]);
}

uint32_t D88Image::GetTrackOffset(int track) const {
  return (track >= 0 && track < kTrackCount) ? track_table_[track] : 0;
}

bool D88Image::HasTrack(int track) const {
  uint64_t offset = 0;
  return TrackStart(track, &offset);
}

void D88Image::ClearCurrent() {
  current_offset_ = -1;
  disk_size_ = 0;
  media_type_ = -1;
  disk_name_.clear();
  std::fill(std::begin(track_table_), std::end(track_table_), 0U);
  std::fill(std::begin(tracks_), std::end(tracks_), TrackState{});
  records_.clear();
  window_length_ = 0;
}

bool D88Image::SelectImage(int index) {
  if (!file_.IsOpen()) {
    return false;
  }
  ClearCurrent();
  if (index < 0 || index >= image_count_) {
    return false;
  }
  uint8_t header[kHeaderSize];
  if (file_.ReadAt(image_offsets_[index], header, kHeaderSize) != kHeaderSize) {
    return false;
  }
  current_offset_ = static_cast<int64_t>(image_offsets_[index]);
  for (int t = 0; t < kTrackCount; ++t) {
    track_table_[t] = ReadLE32(header + kTrackTableOffset + 4 * static_cast<size_t>(t));
  }
  media_type_ = header[kMediaTypeOffset];
  disk_size_ = ReadLE32(header + kDiskSizeOffset);
  const char* name = reinterpret_cast<const char*>(header + kNameOffset);
  disk_name_.assign(name, strnlen(name, kNameSize));
  return true;
}

void D88Image::SetSectorRange(int first, int last) {
  first_sector_ = first;
  last_sector_ = last;
}

void D88Image::LoadWindow(uint64_t offset) {
  if (window_.empty()) {
    window_.resize(kWindowSize);
  }
  window_offset_ = offset;
  window_length_ = file_.ReadAt(offset, window_.data(), window_.size());
}

const uint8_t* D88Image::InWindow(uint64_t offset, size_t size) const {
  if (offset < window_offset_ || offset - window_offset_ > window_length_ ||
      size > window_length_ - (offset - window_offset_)) {
    return nullptr;
  }
  return window_.data() + (offset - window_offset_);
}

const uint8_t* D88Image::RecordAt(uint64_t offset) {
  if (offset < window_offset_ || offset - window_offset_ + kRecordSize > window_length_) {
    LoadWindow(offset);
    if (window_length_ < kRecordSize) {
      return nullptr;
    }
  }
  return window_.data() + (offset - window_offset_);
}

size_t D88Image::CopyData(uint64_t offset, uint8_t* dest, size_t size) {
  const uint8_t* held = InWindow(offset, size);
  if (held == nullptr && size <= kWindowSize) {
    LoadWindow(offset);
    held = InWindow(offset, size);
  }
  if (held == nullptr) {
    // Only a read error or a file that shrank since it was opened gets here.
    return file_.ReadAt(offset, dest, size);
  }
  std::memcpy(dest, held, size);
  return size;
}

bool D88Image::TrackStart(int track, uint64_t* offset) const {
  if (!file_.IsOpen() || current_offset_ < 0 || track < 0 || track >= kTrackCount) {
    return false;
  }
  uint32_t entry = track_table_[track];
  // An entry at or past the disk size points outside the image: no track.
  if (entry == 0 || entry >= disk_size_) {
    return false;
  }
  *offset = static_cast<uint64_t>(current_offset_) + entry;
  return true;
}

template <typename Visit>
bool D88Image::Walk(uint64_t* offset, uint32_t* position, uint32_t limit, Visit visit) {
  for (uint32_t i = 0; i < limit; ++i) {
    // A record cut off by the end of the file ends the walk; so does the end
    // of the file itself. Every record moves on by at least 16 bytes, so no
    // walk outlasts the file.
    const uint8_t* raw = RecordAt(*offset);
    if (raw == nullptr) {
      return true;
    }
    uint32_t count = ReadLE16(raw + kRecordCountOffset);
    uint32_t data_size = ReadLE16(raw + kRecordDataSizeOffset);
    if (count == 0) {
      return true;
    }
    Record record;
    record.id = ReadLE32(raw);
    record.deleted = raw[kRecordDeletedOffset];
    record.status = raw[kRecordStatusOffset];
    record.data_offset = *offset + kRecordSize;
    const uint64_t file_size = file_.Size();
    record.available =
        record.data_offset >= file_size
            ? 0
            : static_cast<uint16_t>(std::min<uint64_t>(data_size, file_size - record.data_offset));
    uint32_t here = *position;
    *offset = record.data_offset + data_size;
    *position = here + 1;
    if (!visit(record)) {
      return false;
    }
    // The count that ends the walk is the one this record carries.
    if (here == count - 1) {
      return true;
    }
  }
  return false;
}

const D88Image::TrackState& D88Image::IndexTrack(int track) {
  TrackState& state = tracks_[track];
  if (state.indexed) {
    return state;
  }
  uint64_t offset = 0;
  if (!TrackStart(track, &offset)) {
    state.indexed = true;
    state.complete = true;
    return state;
  }
  if (records_.size() + kMaxIndexedPerTrack > kRecordBudget) {
    std::fill(std::begin(tracks_), std::end(tracks_), TrackState{});
    records_.clear();
  }
  state.first = static_cast<uint32_t>(records_.size());
  uint32_t position = 0;
  state.complete = Walk(&offset, &position, kMaxIndexedPerTrack, [this](const Record& record) {
    records_.push_back(record);
    return true;
  });
  state.count = static_cast<uint32_t>(records_.size()) - state.first;
  state.resume_offset = offset;
  state.resume_position = position;
  state.indexed = true;
  return state;
}

bool D88Image::FindRecord(int track, uint32_t id, Record* found) {
  // A run can step past the last track index, and a directory entry can name
  // any track up to 255: neither has a state to look at.
  if (track < 0 || track >= kTrackCount) {
    return false;
  }
  const TrackState& state = IndexTrack(track);
  for (uint32_t i = state.first; i < state.first + state.count; ++i) {
    if (records_[i].id == id) {
      *found = records_[i];
      return true;
    }
  }
  if (state.complete) {
    return false;
  }
  uint64_t offset = state.resume_offset;
  uint32_t position = state.resume_position;
  bool hit = false;
  Walk(&offset, &position, UINT32_MAX, [&](const Record& record) {
    if (record.id != id) {
      return true;
    }
    *found = record;
    hit = true;
    return false;
  });
  return hit;
}

void D88Image::NoteMark(const Record& record, int track, std::vector<MarkedSector>* marks) {
  if (marks != nullptr && (record.deleted != 0 || record.status != 0)) {
    marks->push_back(MarkedSector{.track = track,
                                  .c = static_cast<int>(record.id & 0xFF),
                                  .h = static_cast<int>((record.id >> 8) & 0xFF),
                                  .r = static_cast<int>((record.id >> 16) & 0xFF),
                                  .n = static_cast<int>(record.id >> 24),
                                  .deleted = record.deleted,
                                  .status = record.status});
  }
}

bool D88Image::FindSector(int track, int c, int h, int r, int n, SectorPlace* place) {
  Record record;
  if (!IsByte(c) || !IsByte(h) || !IsByte(r) || !IsByte(n) ||
      !FindRecord(track, MakeId(c, h, r, n), &record)) {
    return false;
  }
  *place = {.data_offset = record.data_offset,
            .present = record.available,
            .deleted = record.deleted,
            .status = record.status};
  return true;
}

int D88Image::ReadSector(int track, int c, int h, int r, int n, uint8_t* dest, int max_bytes,
                         std::vector<MarkedSector>* marks) {
  if (max_bytes <= 0 || dest == nullptr || !IsByte(c) || !IsByte(h) || !IsByte(r) || !IsByte(n)) {
    return 0;
  }
  Record record;
  if (!FindRecord(track, MakeId(c, h, r, n), &record)) {
    return 0;
  }
  const size_t want = std::min<size_t>(record.available, static_cast<size_t>(max_bytes));
  const size_t got = CopyData(record.data_offset, dest, want);
  if (got > 0) {
    NoteMark(record, track, marks);
  }
  return static_cast<int>(got);
}

int D88Image::ReadSectors(int track, int c, int h, int r, int n, uint8_t* dest, int total_bytes,
                          std::vector<MarkedSector>* marks) {
  if (total_bytes <= 0 || dest == nullptr || !IsByte(n)) {
    return 0;
  }
  // Pieces above 64 KiB can't come in full from any record (data sizes are
  // 16-bit), so a larger size code only needs to stay larger.
  const int piece = n >= 13 ? (1 << 20) : (128 << n);

  int done = 0;
  while (done < total_bytes) {
    const int want = std::min(piece, total_bytes - done);
    Record record;
    if (!IsByte(c) || !IsByte(h) || !IsByte(r) || !FindRecord(track, MakeId(c, h, r, n), &record) ||
        record.available < static_cast<uint32_t>(want) ||
        CopyData(record.data_offset, dest + done, static_cast<size_t>(want)) !=
            static_cast<size_t>(want)) {
      break;
    }
    NoteMark(record, track, marks);
    done += want;
    if (r == last_sector_) {
      ++track;
      if (h == 0) {
        h = 1;
      } else {
        h = 0;
        ++c;
      }
      r = first_sector_;
    } else {
      ++r;
    }
  }
  return done;
}

}  // namespace d88
