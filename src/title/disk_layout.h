// The title's own layout inside a disk image: its two editions, the
// directory on track index 1 and the extents of its files.
//
// Every sector is of 1024 bytes (N = 3), numbered 1 to S on each track, S
// being 5 on the 2D edition (media type 0x00) and 8 on the 2HD edition
// (media type 0x20). Sectors of track index t carry C = t / 2, H = t % 2.
//
// The directory fills track index 1 (C 0, H 1), sectors 1 to S, every byte
// stored inverted. Decoded, it is a sequence of 16-byte entries; entry 0 is
// not a file, and the first entry whose first byte is 0xFF ends the list.
//
//   Directory entry (decoded)
//   0   8  name, padded with spaces
//   8   1  start track (track index)
//   9   1  start sector
//   10  1  end track
//   11  1  end sector
//   12  4  not used by the files; kept as they are
//
// A file takes every sector from its start to its end in sector order: the
// rest of the start track, then sectors 1 to S of each following track
// index. File data is stored plain.

#ifndef D88UNPACK_TITLE_DISK_LAYOUT_H_
#define D88UNPACK_TITLE_DISK_LAYOUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>

namespace title {

constexpr int kSectorSize = 1024;
constexpr int kSectorSizeCode = 3;  // 128 << 3 = 1024
constexpr int kDirectoryTrack = 1;
constexpr size_t kEntrySize = 16;
// The decoded directory is read as room for the 2HD edition's track, 8
// sectors, whatever the edition: 512 entries.
constexpr size_t kDirectoryAreaSize = size_t{8} * kSectorSize;
constexpr int kEntries = static_cast<int>(kDirectoryAreaSize / kEntrySize);
constexpr uint8_t kEndMark = 0xFF;

enum class Edition { k2D, k2HD };

// The edition of the title on media of this type, if it came on such media.
std::optional<Edition> EditionOf(int media_type);
int SectorsPerTrack(Edition edition);  // 5 or 8

// A sector of the title's layout: its track index and sector number.
struct SectorAddress {
  int track = 0;
  int sector = 0;

  int Cylinder() const { return track / 2; }
  int Head() const { return track % 2; }
  bool operator==(const SectorAddress&) const = default;
};

struct DirectoryEntry {
  std::array<uint8_t, 8> name{};  // as stored, padded with spaces
  SectorAddress start;
  SectorAddress end;
  std::array<uint8_t, 4> reserved{};  // bytes 12 to 15, kept as they are
};

using EntryBytes = std::span<const uint8_t, kEntrySize>;

// The directory track is stored inverted: this turns the bytes either way.
void InvertDirectory(std::span<uint8_t> bytes);

// Whether a decoded entry ends the directory.
bool IsEndOfDirectory(EntryBytes decoded);

DirectoryEntry DecodeEntry(EntryBytes decoded);

// Writes the entry's start and end (bytes 8 to 11) into its decoded bytes;
// the name and bytes 12 to 15 stay as they are.
void EncodeExtent(const DirectoryEntry& entry, std::span<uint8_t, kEntrySize> decoded);

// The file's name: the name up to its first space, with "_" after it when
// it starts with a lowercase ASCII letter; it ends at a NUL byte if one comes
// first. At most 9 bytes; no other byte is changed.
std::string FileNameOf(const DirectoryEntry& entry);

// The run of sectors of a file: as many as the size rule counts from its
// first sector to its last, stepping as a file does: after sector S comes
// sector 1 of the next track index. A sector number above S never wraps:
// it keeps rising on its track (so an entry whose sector numbers lie
// outside 1 to S covers other sectors than the ones it names).
class Extent {
 public:
  Extent(SectorAddress first, SectorAddress last, int sectors_per_track);

  SectorAddress first() const { return first_; }
  SectorAddress last() const { return last_; }
  // Sectors from first to last; 0 or less when the last comes before the
  // first.
  int32_t SectorCount() const;
  // The size of the file: SectorCount() sectors of 1024 bytes, in 32-bit
  // arithmetic (0 or less for an extent that ends before it starts).
  int32_t Size() const;

  // The sectors it covers, first to last.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = SectorAddress;
    using difference_type = std::ptrdiff_t;
    using pointer = const SectorAddress*;
    using reference = SectorAddress;
    Iterator() = default;
    SectorAddress operator*() const { return at_; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const { return left_ == other.left_; }

   private:
    friend class Extent;
    Iterator(SectorAddress at, int32_t left, int sectors_per_track)
        : at_(at), left_(left), sectors_per_track_(sectors_per_track) {}
    SectorAddress at_;
    int32_t left_ = 0;
    int sectors_per_track_ = 0;
  };
  Iterator begin() const;
  Iterator end() const;

 private:
  SectorAddress first_;
  SectorAddress last_;
  int sectors_per_track_;
};

Extent ExtentOf(const DirectoryEntry& entry, int sectors_per_track);

}  // namespace title

#endif  // D88UNPACK_TITLE_DISK_LAYOUT_H_
