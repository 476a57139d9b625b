// The D88 files the tool tests run on, and what the tool makes of them.

#ifndef D88UNPACK_TESTS_SUPPORT_FIXTURE_IMAGES_H_
#define D88UNPACK_TESTS_SUPPORT_FIXTURE_IMAGES_H_

#include <string>
#include <vector>

#include "d88_builder.h"
#include "scratch.h"

namespace d88test {

using d88build::Bytes;
using d88build::Image;

constexpr int kSector = d88build::kSectorSize;

// The fixed messages as the README shows them, in UTF-8 (which the tool also
// prints in the C locale).
inline const std::string kRecognised2D = "2D版(PC88/X1)を認識しました.\n";
inline const std::string kRecognised2HD = "2HD版(PC98)を認識しました.\n";
inline const std::string kUnsupported = "未対応のディスクイメージ形式です.\n";
inline const std::string kCannotOpen = "ファイルをオープンできません.\n";
inline const std::string kUsage =
    "Usage: d88unpack [d88file]\n"
    "       -d : not make sub directory\n"
    "Try 'd88unpack --help' for more information.\n";
// What a run prints for the image d88sample makes, as the README shows it.
inline const std::string kSampleStdout = kRecognised2D +
                                         "\n[SAMPLE DISK 2D] -> 000\n"
                                         "README     START:02 01    END:02 01   SIZE:0400\n"
                                         "LOADER     START:02 02    END:02 03   SIZE:0800\n"
                                         "map01_     START:02 04    END:03 05   SIZE:1c00\n" +
                                         kRecognised2HD +
                                         "\n[SAMPLE DISK 2HD] -> 001\n"
                                         "README     START:02 01    END:02 01   SIZE:0400\n"
                                         "PROGRAM    START:02 02    END:03 05   SIZE:3000\n"
                                         "scene_     START:03 06    END:03 08   SIZE:0c00\n";

std::string Str(const Bytes& bytes);
// `data` as the tool writes it: padded with zeros to whole sectors.
std::string Padded(const Bytes& data);
// The image with only its tracks in [first, end), so that test files stay
// small.
Image KeepTracks(Image image, int first, int end);
// Removes the records of sector `r` from track `track`.
void DropSector(Image& image, int track, int r);

// A 2D disk "DISK A" and a 2HD disk "DISK B" that share the file name
// COMMON. A's second file starts with a lowercase letter and crosses from
// track 2 to track 3. Only the tracks the directories and files use are
// stored.
struct TwoDisks {
  TwoDisks();

  Bytes File() const { return d88build::Build(images); }
  // An image of a media type the title never came on (a header and nothing
  // else) between the two: they become 000 and 002.
  Bytes FileWithUnsupportedBetween() const;

  // What a run prints for A and for B, edition line and header line aside.
  std::string listing_a;
  std::string listing_b;
  // What a run with numbered directories prints.
  std::string Stdout() const;
  // What a run writes, as Snapshot shows it, with A's files under `dir_a`
  // and B's under `dir_b`; "" for both is a run with -d, where B's COMMON
  // replaces A's.
  Tree Files(const std::string& dir_a = "000", const std::string& dir_b = "001",
             bool whole_files = false) const;

  std::vector<Image> images;
  std::vector<std::pair<std::string, Bytes>> files_a;  // name written -> contents
  std::vector<std::pair<std::string, Bytes>> files_b;
};

// A 2D disk "SMALL" with one file, GOOD, of one sector at track 2 sector 1;
// tests add entries to `disk`. Tracks 1 to 3 are stored.
struct SmallDisk {
  SmallDisk();
  Image ToImage() const { return KeepTracks(disk.ToImage(), 1, 4); }
  Bytes File() const { return d88build::Build(ToImage()); }

  Bytes good = d88build::Pattern(kSector, 100);
  d88build::TitleDisk disk;
};

// A 2D disk "DAMAGED" with sectors missing: FULL (track 2, five sectors,
// whole), HOLED (track 3, four sectors, the third missing), GONE (track 4,
// one sector, missing) and OK (track 5, one sector).
Image DamagedDisk();

// The small disk with an entry for each name that could leave the output
// directory, all pointing at GOOD's sector: "..", ".", "/tmp/x", "a/b"
// (shown as "a/b_"), "../x" and "" (all spaces), in that order after GOOD;
// then two names that only look like them and are written: "..." and ".x".
Image UnsafeNamesDisk();

}  // namespace d88test

#endif  // D88UNPACK_TESTS_SUPPORT_FIXTURE_IMAGES_H_
