// Writes the fuzzers' seed corpora: small D88 files in the title's layout
// (both editions, several images to a file) and odd ones that take the reader
// and the tool down their rarer paths; with --pack, D88 files followed by the
// edit d88pack_fuzz.cpp reads from an input's last 8 bytes.
//
//   d88fuzzseeds [--pack] DIRECTORY

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d88_builder.h"

namespace {

using d88build::Bytes;
using d88build::Edition;
using d88build::Image;
using d88build::MakeEntry;
using d88build::Pattern;
using d88build::TitleDisk;

constexpr size_t kModeByte = 0x11;  // see d88unpack_fuzz.cpp
constexpr uint8_t kModeFlat = 0x08;
constexpr uint8_t kModeShiftJis = 0x10;

// Drops the tracks from `keep` on so that seeds stay small.
Image Trim(Image image, int keep) {
  image.tracks.erase(image.tracks.lower_bound(keep), image.tracks.end());
  return image;
}

Image SmallDisk(Edition edition, const std::string& name, uint32_t seed) {
  TitleDisk disk(edition, name);
  disk.AppendFile("README", Pattern(300, seed));
  disk.AppendFile("PROG", Pattern(2 * 1024, seed + 1));
  disk.AppendFile("data1", Pattern(7 * 1024, seed + 2));
  return Trim(disk.ToImage(), 6);
}

Image HostileNames(Edition edition) {
  TitleDisk disk(edition, "NAMES");
  disk.AppendFile("OK", Pattern(100, 7));
  for (const char* name : {"../x", "/tmp/x", "a/b", ".", "..", "", "abcdefgh", "OK"}) {
    disk.AddEntry(MakeEntry(name, 2, 1, 2, 1));
  }
  Bytes nul = {'A', 0, 'B'};
  disk.AddEntry(MakeEntry(std::string(nul.begin(), nul.end()), 2, 1, 2, 1));
  disk.AddEntry(MakeEntry("BIG", 2, 1, 255, 255));  // more than any disk
  disk.AddEntry(MakeEntry("BACK", 3, 2, 2, 1));     // ends before it starts
  disk.AddEntry(MakeEntry("FAR", 200, 1, 201, 1));  // beyond the track table
  disk.AddEntry(MakeEntry("GONE", 5, 1, 5, 2));     // first sector not present
  return Trim(disk.ToImage(), 4);
}

Image OddRecords() {
  Image image = SmallDisk(Edition::k2D, "ODD RECORDS", 20);
  // Track 2: records in reverse order, one cut short, one with N = 1.
  std::vector<d88build::Sector>& t2 = image.tracks[2];
  std::reverse(t2.begin(), t2.end());
  t2[1].data.resize(100);
  t2[2].n = 1;
  // Track 3: a sector count of 0 in the first record, a count too small later.
  image.tracks[3][0].count = 0;
  image.tracks[4][1].count = 1;
  image.tracks[5][2].data_size = 65535;
  return image;
}

Image OddOffsets() {
  Image image = SmallDisk(Edition::k2HD, "ODD OFFSETS", 30);
  image.track_offsets[3] = 0x10;        // inside the header
  image.track_offsets[4] = 0xFFFFFFF0;  // past the disk size
  image.track_offsets[5] = 0;           // absent
  return image;
}

// A 2HD directory with no end mark: every one of its 511 entries is read.
Image FullDirectory() {
  TitleDisk disk(Edition::k2HD, "FULL");
  disk.AppendFile("A", Pattern(1024, 40));
  for (int k = 1; k < 511; ++k) {
    char name[9];
    std::snprintf(name, sizeof name, "F%03d", k);
    disk.AddEntry(MakeEntry(name, 2, 1 + k % 8, 2 + k % 3, 1 + k % 5));
  }
  return Trim(disk.ToImage(), 5);
}

Bytes WithMode(Bytes bytes, uint8_t mode) {
  bytes[kModeByte] = mode;
  return bytes;
}

// The edit at the end of a d88pack_fuzz input (see d88pack_fuzz.cpp).
constexpr uint8_t kEditGrow = 0x01;
constexpr uint8_t kEditTwoFiles = 0x02;
constexpr uint8_t kEditFlipOne = 0x04;
constexpr uint8_t kEditCp932 = 0x08;
constexpr uint8_t kEditFlat = 0x10;
constexpr uint8_t kEditDryRun = 0x20;
constexpr uint8_t kEditNone = 0x40;

Bytes WithEdit(Bytes bytes, uint8_t flags, uint16_t file, int16_t delta, uint16_t seed = 1) {
  const auto d = static_cast<uint16_t>(delta);
  for (const int b :
       {flags & 0xFF, file & 0xFF, file >> 8, d & 0xFF, d >> 8, seed & 0xFF, seed >> 8, 0x5A}) {
    bytes.push_back(static_cast<uint8_t>(b));
  }
  return bytes;
}

Image WithJapaneseNames() {
  TitleDisk disk(Edition::k2HD, "\x83\x66\x83\x42\x83\x58\x83\x4e");
  uint32_t seed = 50;
  for (const char* name : {"\xb1\xb2\xb3", "\x8a\xbf\x8e\x9a", "CON", "A:B", "\x85\x40X"}) {
    disk.AppendFile(name, Pattern(1500, seed++));
  }
  return Trim(disk.ToImage(), 4);
}

// Two entries of one name, a flagged sector and a missing one: what d88pack
// leaves or refuses.
Image Troubles() {
  TitleDisk disk(Edition::k2D, "TROUBLES");
  disk.AppendFile("TWICE", Pattern(1024, 60));
  disk.AppendFile("FLAGGED", Pattern(2048, 61));
  disk.AppendFile("TWICE", Pattern(3000, 62));
  disk.AppendFile("HOLE", Pattern(3 * 1024, 63));
  Image image = Trim(disk.ToImage(), 6);
  image.tracks[2][1].status = 0xB0;                    // FLAGGED's first sector: a data CRC error
  image.tracks[3][1].deleted = 0x10;                   // HOLE's first sector: deleted data
  image.tracks[3].erase(image.tracks[3].begin() + 3);  // and its last missing
  return image;
}

// The edits of d88pack_fuzz's seeds: files in place, shrunk, grown with and
// without --grow, two at once, with -d, -O cp932 and -n, none at all.
std::vector<std::pair<std::string, Bytes>> PackSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  const Image d2 = SmallDisk(Edition::k2D, "SEED 2D", 1);  // 000/PROG 000/README 000/data1_
  const Image hd = SmallDisk(Edition::k2HD, "SEED 2HD", 10);
  const Bytes f2d = d88build::Build(d2);
  const Bytes f2hd = d88build::Build(hd);
  const Bytes both = d88build::Build({d2, hd});
  seeds.emplace_back("2d_unedited", WithEdit(f2d, kEditNone, 0, 0));
  seeds.emplace_back("2d_flip", WithEdit(f2d, kEditFlipOne, 0, 0));
  seeds.emplace_back("2d_shrink", WithEdit(f2d, 0, 2, -3000));
  seeds.emplace_back("2d_grow_after", WithEdit(f2d, kEditGrow, 2, 2000));
  seeds.emplace_back("2d_grow_moved", WithEdit(f2d, kEditGrow | kEditFlipOne, 0, 2048));
  seeds.emplace_back("2d_grow_refused", WithEdit(f2d, 0, 0, 2048));
  seeds.emplace_back("2d_empty", WithEdit(f2d, 0, 1, -300));
  seeds.emplace_back("2d_two", WithEdit(f2d, kEditTwoFiles | kEditFlipOne, 1, 10));
  seeds.emplace_back("2d_dry_run", WithEdit(f2d, kEditDryRun, 0, 0));
  seeds.emplace_back("2d_flat", WithEdit(f2d, kEditFlat | kEditFlipOne, 2, 0));
  seeds.emplace_back("2hd_grow", WithEdit(f2hd, kEditGrow, 0, 5000));
  seeds.emplace_back("2d_2hd_second", WithEdit(both, kEditFlipOne | kEditTwoFiles, 2, 0));
  seeds.emplace_back("2d_2hd_flat_unedited", WithEdit(both, kEditFlat | kEditNone, 0, 0));
  seeds.emplace_back("2d_2hd_flat", WithEdit(both, kEditFlat, 0, 0));
  Bytes trailing = both;
  trailing.insert(trailing.end(), 300, 0xE5);
  seeds.emplace_back("trailing_bytes", WithEdit(trailing, kEditGrow, 4, 3000));
  const Bytes japanese = d88build::Build(WithJapaneseNames());
  seeds.emplace_back("japanese_raw", WithEdit(japanese, kEditFlipOne, 1, 0));
  seeds.emplace_back("japanese_cp932", WithEdit(japanese, kEditCp932 | kEditGrow, 1, 1024));
  const Bytes troubles = d88build::Build(Troubles());
  for (uint16_t file = 0; file < 4; ++file) {
    seeds.emplace_back("troubles_" + std::to_string(file),
                       WithEdit(troubles, kEditFlipOne | kEditGrow, file, 100));
  }
  seeds.emplace_back("names", WithEdit(d88build::Build(HostileNames(Edition::k2D)), 0, 0, 0));
  seeds.emplace_back("odd_records", WithEdit(d88build::Build(OddRecords()), kEditGrow, 1, 1024));
  seeds.emplace_back("odd_offsets", WithEdit(d88build::Build(OddOffsets()), kEditFlipOne, 2, 0));
  // The first image's disk size ends inside the first record of its track 5,
  // whose data runs on over the next image's header (an image of other
  // media, which d88pack doesn't read back); data1_ grows into it.
  Image short_size = d2;
  const size_t track5 = 0x2B0 + 5 * 5 * (16 + 1024);
  short_size.disk_size = static_cast<uint32_t>(track5 + 16 + 100);
  Bytes over = d88build::Build(short_size);
  over.resize(*short_size.disk_size);
  Image other = hd;
  other.media = 0x10;
  const Bytes next = d88build::Build(other);
  over.insert(over.end(), next.begin(), next.end());
  seeds.emplace_back("disk_size_inside_a_track", WithEdit(over, kEditGrow, 2, 6000));
  // Track 0's walk starts in README's data: the bytes of its first record,
  // which the filler rewrites.
  Image walk_into_readme = d2;
  walk_into_readme.track_offsets[0] = 0x2B0 + 2 * 5 * (16 + 1024) + 16;
  seeds.emplace_back("walk_into_a_file", WithEdit(d88build::Build(walk_into_readme), 0, 1, 0));
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  const bool pack = argc == 3 && std::strcmp(argv[1], "--pack") == 0;
  if (argc != 2 && !pack) {
    std::fprintf(stderr, "Usage: %s [--pack] DIRECTORY\n", argc > 0 ? argv[0] : "d88fuzzseeds");
    return 1;
  }
  const std::string dir = argv[argc - 1];
  if (pack) {
    for (const auto& [name, bytes] : PackSeeds()) {
      if (!d88build::WriteFile(dir + "/" + name + ".bin", bytes)) {
        std::perror((dir + "/" + name).c_str());
        return 1;
      }
    }
    return 0;
  }
  std::vector<std::pair<std::string, Bytes>> seeds;
  Image d2 = SmallDisk(Edition::k2D, "SEED 2D", 1);
  Image hd = SmallDisk(Edition::k2HD, "SEED 2HD", 10);
  Image other = SmallDisk(Edition::k2D, "SEED 2DD", 5);
  other.media = 0x10;

  seeds.emplace_back("2d", d88build::Build(d2));
  seeds.emplace_back("2hd", d88build::Build(hd));
  seeds.emplace_back("2d_2hd", d88build::Build({d2, hd}));
  seeds.emplace_back("2d_2dd_2hd_sjis", WithMode(d88build::Build({d2, other, hd}), kModeShiftJis));
  seeds.emplace_back("2hd_2d_flat", WithMode(d88build::Build({hd, d2}), kModeFlat));
  seeds.emplace_back("names_2d_flat",
                     WithMode(d88build::Build(HostileNames(Edition::k2D)), kModeFlat));
  seeds.emplace_back("names_2hd", d88build::Build(HostileNames(Edition::k2HD)));
  seeds.emplace_back("odd_records", d88build::Build(OddRecords()));
  seeds.emplace_back("odd_offsets", d88build::Build(OddOffsets()));
  seeds.emplace_back("full_directory", d88build::Build(FullDirectory()));

  // Disk sizes that end the scan, repeat one image or point past the file.
  for (uint32_t size : {0u, 687u, 688u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    Image image = d2;
    image.disk_size = size;
    char name[32];
    std::snprintf(name, sizeof name, "disk_size_%x", size);
    seeds.emplace_back(name, d88build::Build({image, hd}));
  }
  // A file cut off inside a sector record of the directory track.
  Bytes cut = d88build::Build({d2, hd});
  cut.resize(688 + 5 * 1040 + 2 * 1040 + 7);
  seeds.emplace_back("cut_in_record", cut);
  // Header only, and less than a header.
  seeds.emplace_back("header_only", Bytes(688, 0));
  seeds.emplace_back("short", Bytes(100, 0));

  for (const auto& [name, bytes] : seeds) {
    if (!d88build::WriteFile(dir + "/" + name + ".d88", bytes)) {
      std::perror((dir + "/" + name).c_str());
      return 1;
    }
  }
  return 0;
}
