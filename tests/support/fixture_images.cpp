/*
 * Builds the D88 fixtures the tool tests run on, together with the output and file tree expected
 * from each. Each fixture starts as a d88build::TitleDisk; KeepTracks then trims it to the tracks
 * its directory and files use. TwoDisks keeps every file's contents so that Files can derive the
 * expected tree, padding each file to whole sectors. DamagedDisk and UnsafeNamesDisk derive faulty
 * images by dropping sector records or adding directory entries.
 */
#include "fixture_images.h"

#include <algorithm>

namespace d88test {

using d88build::Edition;
using d88build::MakeEntry;
using d88build::Pattern;
using d88build::TitleDisk;

std::string Str(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string Padded(const Bytes& data) {
  std::string s = Str(data);
  // Rounds the size up to a multiple of kSector, so one byte past a sector becomes two whole
  // sectors, while an empty input stays empty.
  s.resize((data.size() + kSector - 1) / kSector * kSector, '\0');
  return s;
}

Image KeepTracks(Image image, int first, int end) {
  // Keeps only the tracks whose number, the key in `first`, lies in [first, end).
  std::erase_if(image.tracks, [&](const auto& t) { return t.first < first || t.first >= end; });
  return image;
}

void DropSector(Image& image, int track, int r) {
  // Removes every record with that sector number, duplicates included.
  std::erase_if(image.tracks[track], [r](const d88build::Sector& s) { return s.r == r; });
}

TwoDisks::TwoDisks() {
  files_a = {{"COMMON", Pattern(1024, 1)}, {"alpha_", Pattern(6 * 1024, 2)}};
  files_b = {{"COMMON", Pattern(2048, 3)}, {"BETA", Pattern(6 * 1024 - 100, 4)}};
  TitleDisk a(Edition::k2D, "DISK A");
  a.AppendFile("COMMON", files_a[0].second);
  // The disk holds "alpha", but files_a names it "alpha_" because that is the name the tool
  // writes.
  a.AppendFile("alpha", files_a[1].second);
  TitleDisk b(Edition::k2HD, "DISK B");
  for (const auto& [name, contents] : files_b) {
    b.AppendFile(name, contents);
  }
  // A keeps tracks 1 to 3 because alpha_ crosses into track 3; B keeps tracks 1 and 2.
  images = {KeepTracks(a.ToImage(), 1, 4), KeepTracks(b.ToImage(), 1, 3)};
  listing_a =
      "COMMON     START:02 01    END:02 01   SIZE:0400\n"
      "alpha_     START:02 02    END:03 02   SIZE:1800\n";
  // SIZE is in whole sectors: BETA's 6 * 1024 - 100 = 6044 bytes show as 1800 hex, which is 6144.
  listing_b =
      "COMMON     START:02 01    END:02 02   SIZE:0800\n"
      "BETA       START:02 03    END:02 08   SIZE:1800\n";
}

Bytes TwoDisks::FileWithUnsupportedBetween() const {
  Image other;
  other.name = "OTHER MEDIA";
  other.media = 0x10;
  // The extra image has no tracks; placed second, it shifts B's number from 001 to 002.
  return d88build::Build({images[0], other, images[1]});
}

std::string TwoDisks::Stdout() const {
  return kRecognised2D + "\n[DISK A] -> 000\n" + listing_a + kRecognised2HD +
         "\n[DISK B] -> 001\n" + listing_b;
}

Tree TwoDisks::Files(const std::string& dir_a, const std::string& dir_b, bool whole_files) const {
  Tree tree;
  auto add = [&](const std::string& dir, const std::vector<std::pair<std::string, Bytes>>& files) {
    // With an empty directory name, no "<dir>" entry is made and the files sit at the top. Because
    // add runs for B after A, B's COMMON overwrites A's key.
    if (!dir.empty()) {
      tree[dir] = "<dir>";
    }
    for (const auto& [name, contents] : files) {
      const std::string written = Padded(contents);
      // Expected contents are compared through Summary unless whole_files is set.
      tree[dir.empty() ? name : dir + "/" + name] = whole_files ? written : Summary(written);
    }
  };
  add(dir_a, files_a);
  add(dir_b, files_b);
  return tree;
}

SmallDisk::SmallDisk() : disk(Edition::k2D, "SMALL") {
  disk.AppendFile("GOOD", good);
}

Image DamagedDisk() {
  TitleDisk disk(Edition::k2D, "DAMAGED");
  disk.AddFile("FULL", 2, 1, Pattern(5 * 1024, 1));  // fills the transfer buffer first
  disk.AddFile("HOLED", 3, 1, Pattern(4 * 1024, 2));
  disk.AddFile("GONE", 4, 1, Pattern(1024, 3));
  disk.AddFile("OK", 5, 1, Pattern(1024, 4));
  Image image = KeepTracks(disk.ToImage(), 1, 6);
  // Removes HOLED's third sector.
  DropSector(image, 3, 3);
  // Removes GONE's only sector.
  DropSector(image, 4, 1);
  return image;
}

Image UnsafeNamesDisk() {
  SmallDisk d;
  for (const char* name : {"..", ".", "/tmp/x", "a/b", "../x", "", "...", ".x"}) {
    // Each entry points at track 2 sector 1, the sector GOOD occupies.
    d.disk.AddEntry(MakeEntry(name, 2, 1, 2, 1));
  }
  return d.ToImage();
}

}  // namespace d88test
