// Reader for D88 disk image files.
//
// A D88 file holds one or more disk images back to back. Each image starts
// with a 688-byte header; all multi-byte values are little-endian.
//
//   Image header
//   0x000  16  disk name (bytes up to the first NUL)
//   0x010  11  name terminator, reserved, write-protect flag (not read)
//   0x01B   1  media type (0x00 2D, 0x10 2DD, 0x20 2HD, ...)
//   0x01C   4  disk size: bytes of this image, header included
//   0x020 656  track table: 164 x 32-bit offsets of each track's first
//              sector record, from the start of the image; 0 = no track
//
//   Sector record (a track is a sequence of these, each followed by its data)
//   0x0     1  C  cylinder
//   0x1     1  H  head
//   0x2     1  R  sector number
//   0x3     1  N  size code (128 << N bytes)
//   0x4     2  sector count: records on this track, carried by every record
//   0x6     1  density (not read)
//   0x7     1  deleted mark: 0x00 normal data, 0x10 deleted data
//   0x8     1  status the floppy controller gave when the disk was dumped:
//              0x00 normal, 0x10 deleted data, 0xA0 ID CRC error, 0xB0 data
//              CRC error, 0xE0 no address mark, 0xF0 no data mark
//   0x9     5  reserved (not read)
//   0xE     2  data size: bytes of data that follow this 16-byte record
//
// Images are found by chaining disk sizes from offset 0. Sectors are found by
// walking a track's records from its first one and comparing IDs: the first
// record whose C, H, R and N all match wins; the walk ends after the record
// whose position equals its own sector count - 1, at a record whose sector
// count is 0, or at the end of the file. Anything cut off by the end of the
// file counts as missing. A sector's data is read whatever its deleted mark
// and status say; the reads tell the caller which sectors carry either.
//
// The reader never trusts the file: every read is positioned and checked for
// its length, offsets are 64-bit, and memory use is bounded whatever the
// image declares.

#ifndef D88UNPACK_D88_D88_IMAGE_H_
#define D88UNPACK_D88_D88_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file.h"

namespace d88 {

// Little-endian assembly from unsigned bytes, independent of the host.
inline uint16_t ReadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(static_cast<uint16_t>(p[0]) | (static_cast<uint16_t>(p[1]) << 8));
}
inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// What a header's media type names ("2D", "2DD", "2HD", "1D", "1DD"), and
// what a record's status byte means ("data CRC error", ...); nullptr for a
// value the format doesn't name.
const char* MediaTypeName(int media_type);
const char* SectorStatusName(int status);

class D88Image {
 public:
  static constexpr int kMaxImages = 64;
  static constexpr int kTrackCount = 164;
  static constexpr size_t kHeaderSize = 0x2B0;  // 688
  // Some tools write a header of 672 bytes, with 160 track entries: no track
  // starts before this.
  static constexpr uint32_t kShortestHeaderSize = 0x2A0;
  static constexpr size_t kNameOffset = 0x00;
  static constexpr size_t kNameSize = 16;
  static constexpr size_t kMediaTypeOffset = 0x1B;
  static constexpr size_t kDiskSizeOffset = 0x1C;
  static constexpr size_t kTrackTableOffset = 0x20;
  static constexpr size_t kRecordSize = 16;
  static constexpr size_t kRecordCountOffset = 4;
  static constexpr size_t kRecordDeletedOffset = 7;
  static constexpr size_t kRecordStatusOffset = 8;
  static constexpr size_t kRecordDataSizeOffset = 14;

  // Why the scan in Open stopped looking for images.
  enum class ScanEnd {
    kEndOfFile,      // the last image ends at or past the end of the file
    kShortHeader,    // fewer bytes than a header follow the last image
    kImageLimit,     // kMaxImages images were found and the file goes on
    kSmallDiskSize,  // the last image's disk size is smaller than its header
  };

  // A sector whose data a read used although its record carries a deleted
  // mark or a status other than 0.
  struct MarkedSector {
    int track;
    int c, h, r, n;
    int deleted;  // the record's deleted mark
    int status;   // the record's status
  };

  D88Image();
  ~D88Image();
  D88Image(const D88Image&) = delete;
  D88Image& operator=(const D88Image&) = delete;

  // Opens `path` for reading and counts its images. Returns false if the file
  // can't be opened or is not a regular file (a directory, a FIFO, a device);
  // GetOpenError() then says why. A reader that held a file closes it first.
  // A file with no complete image header opens with 0 images.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  // Why the last Open failed ("is a directory", or the system's reason).
  const std::string& GetOpenError() const { return open_error_; }

  int GetImageCount() const { return image_count_; }
  // The size of the open file.
  uint64_t GetFileSize() const { return file_.Size(); }
  // Why the scan stopped, and the file offset from which no image was looked
  // for: where the next image would have started, or for kSmallDiskSize the
  // end of the last image's header. Bytes from there to the end of the file,
  // if any, are not part of any image.
  ScanEnd GetScanEnd() const { return scan_end_; }
  uint64_t GetScanEndOffset() const { return scan_end_offset_; }
  // The byte that every byte of the file from `offset` to its end holds, or
  // -1 if they differ, there are none, or they can't be read.
  int GetFillByte(uint64_t offset);
  // Reads up to `size` bytes of the file from `offset`, whatever they belong
  // to. Returns the bytes read: fewer only at the end of the file.
  size_t ReadFileBytes(uint64_t offset, uint8_t* dest, size_t size) const;

  // Makes image `index` (0-based, file order) current. Returns false, leaving
  // no image current, if no file is open, the index is out of range or the
  // header can't be read in full.
  bool SelectImage(int index);

  int GetMediaType() const { return media_type_; }
  // The disk name as stored: up to 16 bytes, ending at the first NUL.
  std::string GetDiskName() const { return disk_name_; }
  uint32_t GetDiskSize() const { return disk_size_; }
  // File offset of image `index`, or -1 if there is no such image.
  int64_t GetImageOffset(int index) const;
  // Track table entry of the current image (0 for an absent index).
  uint32_t GetTrackOffset(int track) const;
  // Whether track index `track` of the current image has a table entry that
  // points inside the image (its records may still be missing or cut off).
  bool HasTrack(int track) const;

  // Where a sector's data lies in the file: what a writer of the image
  // needs. `present` is the bytes the file holds of it (at most its data
  // size).
  struct SectorPlace {
    uint64_t data_offset;
    uint16_t present;
    uint8_t deleted;
    uint8_t status;
  };
  // The place of sector (c, h, r, n) of track index `track` of the current
  // image, found as ReadSector finds it; false if the track doesn't have it.
  bool FindSector(int track, int c, int h, int r, int n, SectorPlace* place);

  // Calls visit(data, size) with the data of every sector record of track
  // index `track` of the current image, in the order the track's walk meets
  // them (what the file holds of it, for a record cut off by its end).
  void ForEachSectorData(int track, const std::function<void(const uint8_t*, size_t)>& visit);

  // Sector numbers of a track, used by ReadSectors to step from one track to
  // the next. 1 to 16 on a new reader.
  void SetSectorRange(int first, int last);

  // Copies at most `max_bytes` of the data of sector (c, h, r, n) on track
  // index `track` into `dest`. Returns the bytes copied: 0 if the sector is
  // not on the track, fewer than asked if its data is shorter or cut off by
  // the end of the file. With `marks`, a sector whose data was copied and
  // whose record carries a deleted mark or a status is appended to it.
  int ReadSector(int track, int c, int h, int r, int n, uint8_t* dest, int max_bytes,
                 std::vector<MarkedSector>* marks = nullptr);

  // Reads `total_bytes` from a run of consecutive sectors starting at
  // (c, h, r, n) on track index `track`, in pieces of 128 << n bytes (the last
  // one may be shorter). After the last sector of the range the run goes on at
  // the first sector of the next track index, with h toggled and c stepped
  // when h wraps. Returns the bytes of the pieces that came in full; the run
  // ends at the first piece that doesn't. With `marks`, every sector of the
  // pieces returned whose record carries a deleted mark or a status is
  // appended to it, in the order read.
  int ReadSectors(int track, int c, int h, int r, int n, uint8_t* dest, int total_bytes,
                  std::vector<MarkedSector>* marks = nullptr);

 private:
  // One sector record of an indexed track.
  struct Record {
    uint32_t id;           // C | H << 8 | R << 16 | N << 24
    uint16_t available;    // bytes of data present in the file (<= data size)
    uint8_t deleted;       // deleted mark
    uint8_t status;        // status
    uint64_t data_offset;  // file offset of the data
  };
  static void NoteMark(const Record& record, int track, std::vector<MarkedSector>* marks);
  // What is known of one track of the current image.
  struct TrackState {
    bool indexed = false;
    bool complete = false;       // the walk ended within the indexed records
    uint32_t first = 0;          // first record in records_
    uint32_t count = 0;          // records indexed
    uint64_t resume_offset = 0;  // where the walk goes on when !complete
    uint32_t resume_position = 0;
  };

  void ClearCurrent();
  bool TrackStart(int track, uint64_t* offset) const;
  const TrackState& IndexTrack(int track);
  bool FindRecord(int track, uint32_t id, Record* found);
  // Walks records from `offset`, the `position`-th record of its track.
  // Calls visit(record) for each record that takes part in the walk; stops
  // when visit returns false, when the walk ends, or after `limit` records.
  // Returns true if the walk ended by itself.
  template <typename Visit>
  bool Walk(uint64_t* offset, uint32_t* position, uint32_t limit, Visit visit);
  // The 16-byte sector record at `offset`, read through the window; nullptr
  // if the file ends before it does.
  const uint8_t* RecordAt(uint64_t offset);
  // Copies `size` bytes of the file from `offset` into `dest`, through the
  // window. Returns the bytes copied.
  size_t CopyData(uint64_t offset, uint8_t* dest, size_t size);
  // The bytes [offset, offset + size) of the file if the window holds all of
  // them, else nullptr.
  const uint8_t* InWindow(uint64_t offset, size_t size) const;
  // Reads the window from `offset` on.
  void LoadWindow(uint64_t offset);

  File file_;
  std::string open_error_;
  int image_count_ = 0;
  uint64_t image_offsets_[kMaxImages] = {};
  ScanEnd scan_end_ = ScanEnd::kEndOfFile;
  uint64_t scan_end_offset_ = 0;

  int64_t current_offset_ = -1;
  uint32_t disk_size_ = 0;
  uint32_t track_table_[kTrackCount] = {};
  int media_type_ = -1;
  std::string disk_name_;
  int first_sector_ = 1;
  int last_sector_ = 16;

  TrackState tracks_[kTrackCount];
  std::vector<Record> records_;
  std::vector<uint8_t> window_;
  uint64_t window_offset_ = 0;
  size_t window_length_ = 0;
};

}  // namespace d88

#endif  // D88UNPACK_D88_D88_IMAGE_H_
