/*
 * Reads the title's directory and file runs out of decoded bytes. InvertDirectory turns the stored
 * directory track into plain bytes and back again. DecodeEntry and IsEndOfDirectory read its
 * 16-byte entries, and EncodeExtent writes a changed start and end back into them. ExtentOf turns
 * an entry into an Extent, whose iterator yields each sector of the file in order.
 */
#include "disk_layout.h"

#include <algorithm>
#include <cstring>

namespace title {

std::optional<Edition> EditionOf(int media_type) {
  switch (media_type) {
    case 0x00:
      return Edition::k2D;
    case 0x20:
      return Edition::k2HD;
    default:
      return std::nullopt;
  }
}

int SectorsPerTrack(Edition edition) {
  // Any edition other than 2D gets 8 sectors.
  return edition == Edition::k2D ? 5 : 8;
}

void InvertDirectory(std::span<uint8_t> bytes) {
  // Eight bytes at a time: the whole track is turned for every image.
  size_t i = 0;
  // memcpy moves each 8-byte word without assuming alignment. The second loop turns the 0 to 7
  // bytes left over, so a span of any length works.
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    word = ~word;
    std::memcpy(bytes.data() + i, &word, 8);
  }
  for (; i < bytes.size(); ++i) {
    bytes[i] ^= 0xFF;
  }
}

bool IsEndOfDirectory(EntryBytes decoded) {
  return decoded[0] == kEndMark;
}

DirectoryEntry DecodeEntry(EntryBytes decoded) {
  DirectoryEntry entry;
  std::copy_n(decoded.begin(), entry.name.size(), entry.name.begin());
  entry.start = {.track = decoded[8], .sector = decoded[9]};
  entry.end = {.track = decoded[10], .sector = decoded[11]};
  std::copy_n(decoded.begin() + 12, entry.reserved.size(), entry.reserved.begin());
  return entry;
}

void EncodeExtent(const DirectoryEntry& entry, std::span<uint8_t, kEntrySize> decoded) {
  decoded[8] = static_cast<uint8_t>(entry.start.track);
  decoded[9] = static_cast<uint8_t>(entry.start.sector);
  decoded[10] = static_cast<uint8_t>(entry.end.track);
  decoded[11] = static_cast<uint8_t>(entry.end.sector);
}

std::string FileNameOf(const DirectoryEntry& entry) {
  const auto* const space = std::find(entry.name.begin(), entry.name.end(), ' ');
  std::string name(entry.name.begin(), space);
  // Only the first byte is tested: "abc" padded with spaces gives "abc_", while "ABC" and "1ab"
  // stay as they are.
  if (entry.name[0] >= 'a' && entry.name[0] <= 'z') {
    name += '_';
  }
  return name.substr(0, name.find('\0'));
}

Extent::Extent(SectorAddress first, SectorAddress last, int sectors_per_track)
    : first_(first), last_(last), sectors_per_track_(sectors_per_track) {}

int32_t Extent::SectorCount() const {
  const int s = sectors_per_track_;
  // Sectors are numbered linearly as track * S + sector. With S = 5, first (2,4) and last (3,2)
  // give 17 - 14 + 1 = 4 sectors: (2,4), (2,5), (3,1), (3,2).
  return (last_.track * s + last_.sector) - (first_.track * s + first_.sector) + 1;
}

int32_t Extent::Size() const {
  return SectorCount() * kSectorSize;
}

Extent::Iterator Extent::begin() const {
  // A count of zero or less starts the iterator at zero left, so begin() equals end() and the loop
  // covers nothing.
  return {first_, std::max<int32_t>(SectorCount(), 0), sectors_per_track_};
}

Extent::Iterator Extent::end() const {
  return {first_, 0, sectors_per_track_};
}

Extent::Iterator& Extent::Iterator::operator++() {
  // The wrap happens only on an exact match with S. A sector already above S, such as 7 with S =
  // 5, keeps counting up on the same track.
  if (at_.sector == sectors_per_track_) {
    at_ = {.track = at_.track + 1, .sector = 1};
  } else {
    ++at_.sector;
  }
  --left_;
  return *this;
}

Extent ExtentOf(const DirectoryEntry& entry, int sectors_per_track) {
  return {entry.start, entry.end, sectors_per_track};
}

}  // namespace title
