// What a run says on standard error about what it read, what it did not
// and why, while standard output holds the listing alone: the warnings
// about the directory track, unsupported images, the file's layout, odd
// entries, flagged sectors and ignored words; names on a terminal; a closed
// pipe; the summary line; the listings of the real-world files and the
// sample.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "d88_image.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace d88build;
using namespace d88test;

// Splits text at each newline, so a final newline adds no empty line while a blank line in between
// does: "a\n\nb\n" gives {"a", "", "b"}, and "" gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each search starts just past the newline found before, so consecutive newlines give empty
  // lines.
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Text after the last newline, with no newline of its own, still counts as a line.
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}

// The last line of standard error, and the lines before it.
std::string LastLine(const std::string& err) {
  // An empty standard error gives "", so callers can compare without checking the count first.
  auto lines = Lines(err);
  return lines.empty() ? "" : lines.back();
}
// The summary ends standard error, so everything but the last line is the run's warnings in order;
// no lines stay no lines.
std::vector<std::string> BeforeLast(const std::string& err) {
  auto lines = Lines(err);
  if (!lines.empty()) {
    lines.pop_back();
  }
  return lines;
}

// Builds the summary the tool ends standard error with. Only the image count and the whole-file
// count switch to the singular at exactly 1. For example, SummaryLine(1, 4, 2, 0, 0) gives
// "d88unpack: 1 image read, 4 skipped; 2 files written whole, 0 written incomplete, 0 not
// written".
std::string SummaryLine(int read, int skipped, int whole, int incomplete, int not_written) {
  return "d88unpack: " + std::to_string(read) + (read == 1 ? " image" : " images") + " read, " +
         std::to_string(skipped) + " skipped; " + std::to_string(whole) +
         (whole == 1 ? " file" : " files") + " written whole, " + std::to_string(incomplete) +
         " written incomplete, " + std::to_string(not_written) + " not written";
}

// Sets the deleted mark and the status of sector `r` on track `track`.
void SetFlags(Image& image, int track, int r, uint8_t deleted, uint8_t status) {
  // Only the first sector with a matching record number is changed; later duplicates keep their
  // flags.
  for (d88build::Sector& sector : image.tracks.at(track)) {
    if (sector.r == r) {
      sector.deleted = deleted;
      sector.status = status;
      return;
    }
  }
  // A missing sector records a test failure but lets the test go on, so a wrong sector number
  // shows up as a failed expectation rather than a silent no-op.
  ADD_FAILURE() << "no sector " << r << " on track " << track;
}

// A 2D disk with two files, every track stored, and the listing it gives.
struct TwoFileDisk {
  // ONE takes one 1024-byte sector, and TWO takes three. The listing below follows from that: ONE
  // at track 02 sector 01, TWO from sector 02 to 04, with sizes 0x400 = 1024 and 0xc00 = 3072.
  TwoFileDisk() : disk(Edition::k2D, "SMALL") {
    disk.AppendFile("ONE", Pattern(1024, 1));
    disk.AppendFile("TWO", Pattern(3 * 1024, 2));
  }
  TitleDisk disk;
  // Names are padded to 11 columns before START, so "ONE" is followed by eight spaces.
  const std::string listing =
      "ONE        START:02 01    END:02 01   SIZE:0400\n"
      "TWO        START:02 02    END:02 04   SIZE:0c00\n";
};

using DiagnosticsTest = ToolTest;

// --- The directory track -------------------------------------------------------

TEST_F(DiagnosticsTest, ADirectoryTrackThatGivesTooFewBytesIsReported) {
  // Every no-directory or cut-short warning ends with this suffix.
  const std::string maybe = "; this may not be a disk of this title";
  // Each case damages track 01 of the same disk in one way and says what the run must print. The
  // arguments go before the image path.
  struct Case {
    const char* what;
    std::function<void(Image&)> damage;
    std::vector<std::string> args;  // before the image
    std::string warning;
    bool listed;  // the entries in sector 1 still come out
  };
  // In a 2D image track 01 holds five 1024-byte sectors, hence the 5120 bytes named in every
  // warning.
  const Case cases[] = {
      {"track absent",
       [](Image& i) { i.tracks.erase(1); },
       {},
       "image 0 (000): no directory: none of the 5120 bytes of track 01 could be read (the track "
       "is "
       "not on the image)" +
           maybe,
       false},
      {"sectors of another size",
       [](Image& i) {
         // Every sector of track 01 becomes 256 bytes (n = 1). The warning then names the size of
         // sector 1 rather than a missing sector.
         for (auto& s : i.tracks[1]) {
           s.n = 1;
           s.data.resize(256);
         }
       },
       {},
       "image 0 (000): no directory: none of the 5120 bytes of track 01 could be read (its sector "
       "1 is of 256 bytes, not 1024)" +
           maybe,
       false},
      {"sector 1 short",
       [](Image& i) { i.tracks[1][0].data.resize(512); },
       {},
       "image 0 (000): no directory: none of the 5120 bytes of track 01 could be read (it holds no "
       "whole sector 1 of 1024 bytes)" +
           maybe,
       false},
      {"sector 3 missing",
       [](Image& i) { std::erase_if(i.tracks[1], [](const auto& s) { return s.r == 3; }); },
       {},
       "image 0 (000): directory cut short: 2048 of the 5120 bytes of track 01 were read (it holds "
       "no whole sector 3 of 1024 bytes), and the listing ends there" +
           maybe,
       true},
      {"no numbered directory",
       [](Image& i) { i.tracks.erase(1); },
       {"-d"},
       "image 0: no directory: none of the 5120 bytes of track 01 could be read (the track is not "
       "on the image)" +
           maybe,
       false},
      {"output directory",
       [](Image& i) { i.tracks.erase(1); },
       {"-C", "out"},
       "image 0 (out/000): no directory: none of the 5120 bytes of track 01 could be read (the "
       "track is not on the image)" +
           maybe,
       false},
  };
  // Each case starts from a fresh copy of the disk and a cleared work area.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearWork();
    // "out" is made again after clearing, so the -C case finds its directory.
    fs::create_directory(work_ / "out");
    TwoFileDisk small;
    Image image = small.disk.ToImage();
    c.damage(image);
    std::vector<std::string> args = c.args;
    // The image path goes last, after any options the case gives.
    args.push_back(WriteImages({image}));
    auto run = Run(args);
    EXPECT_EQ(run.status, 0);
    // Without -d, standard output names the directory each image is written to ("[SMALL] -> 000").
    // With -d, that line is left out, and so is the number in the warning's parentheses.
    const bool numbered = c.args.empty() || c.args[0] != "-d";
    EXPECT_EQ(run.out, kRecognised2D + (numbered ? "\n[SMALL] -> 000\n" : "") +
                           (c.listed ? small.listing : ""));
    EXPECT_EQ(run.err,
              "d88unpack: " + c.warning + "\n" + SummaryLine(1, 0, c.listed ? 2 : 0, 0, 0) + "\n");
  }
}

// --- Unsupported images ------------------------------------------------------------

TEST_F(DiagnosticsTest, AnUnsupportedImageIsNamedWithItsOffsetAndMediaType) {
  // The one 2D disk is written in full, and four header-only images follow it with media types the
  // tool does not read.
  TwoFileDisk small;
  std::vector<Image> images = {small.disk.ToImage()};
  for (int media : {0x10, 0x30, 0x40, 0x77}) {
    Image other;
    other.name = "OTHER";
    other.media = static_cast<uint8_t>(media);
    // Each header-only image takes exactly one 688-byte header. With the 2D disk being 688 + 80 ×
    // 5 × (16 + 1024) = 416688 bytes, the following offsets are 416688, 417376, 418064 and 418752.
    images.push_back(other);  // a header alone: 688 bytes
  }
  auto run = Run({WriteImages(images)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kRecognised2D + "\n[SMALL] -> 000\n" + small.listing);
  const std::string reads = " is not one this tool reads (0x00 2D, 0x20 2HD): skipped\n";
  // Each skipped image gets its own kUnsupported lead-in and warning. 0x77 has no name in
  // parentheses, unlike the known types. The summary then counts 1 image read and 4 skipped.
  EXPECT_EQ(run.err,
            kUnsupported + "d88unpack: image 1 at offset 416688: media type 0x10 (2DD)" + reads +
                kUnsupported + "d88unpack: image 2 at offset 417376: media type 0x30 (1D)" + reads +
                kUnsupported + "d88unpack: image 3 at offset 418064: media type 0x40 (1DD)" +
                reads + kUnsupported + "d88unpack: image 4 at offset 418752: media type 0x77" +
                reads + SummaryLine(1, 4, 2, 0, 0) + "\n");
  // Only the 2D image produces output; the skipped images write nothing.
  EXPECT_EQ(Output(), (Tree{{"000", "<dir>"},
                            {"000/ONE", Summary(Str(Pattern(1024, 1)))},
                            {"000/TWO", Summary(Str(Pattern(3 * 1024, 2)))}}));
}

// --- The file's layout -------------------------------------------------------------

TEST_F(DiagnosticsTest, TheFilesLayoutIsReported) {
  TwoFileDisk small;
  // The built bytes of the whole two-file disk are kept so that each case can cut them or append
  // to them.
  const Bytes disk = d88build::Build(small.disk.ToImage());
  // Returns a copy of the whole disk with the given bytes after it, leaving `disk` itself
  // unchanged.
  auto with = [&](Bytes tail) {
    Bytes all = disk;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // A 2DD image with one 1024-byte sector is 688 + 16 + 1024 = 1728 bytes. Cutting it to 1000
  // gives "1000 of its 1728 bytes".
  Image dd;
  dd.media = 0x10;
  d88build::Sector sector;
  sector.data = Pattern(1024, 9);
  dd.tracks[0] = {sector};
  Bytes dd_cut = d88build::Build(dd);
  dd_cut.resize(1000);
  // With a disk size of 100, the image ends before its own 688-byte header does, so no image after
  // it can be found.
  Image tiny;  // a disk size that can't hold its own header
  tiny.disk_size = 100;
  // Sixty-five header-only images, one more than the tool reads. The 65th starts at 64 × 688 =
  // 44032 and is reported as 688 unread bytes.
  Bytes many;  // 65 headers of 1D images
  for (int i = 0; i < 65; ++i) {
    Image one;
    one.media = 0x30;
    Bytes b = d88build::Build(one);
    many.insert(many.end(), b.begin(), b.end());
  }
  // The first 64 headers are followed by 4096 zero bytes in place of the 65th image, so the
  // leftover is padding rather than an image.
  Bytes many_padded(many.begin(), many.begin() + 64 * 688);
  many_padded.resize(64 * 688 + 4096, 0x00);
  // The bytes run 0, 1, 2 and so on, wrapping after 255. Since no two neighbours are equal, the
  // 300 bytes are not padding.
  Bytes mixed(300);
  for (size_t i = 0; i < mixed.size(); ++i) {
    mixed[i] = static_cast<uint8_t>(i);
  }
  // Warnings about the file as a whole start with the path as the run was given it, not with an
  // image number.
  const std::string file = "../image.d88: ";

  struct Case {
    const char* what;
    Bytes bytes;
    std::string listing;            // standard output
    std::vector<std::string> last;  // the warnings that end standard error before the summary
  };
  // The cases that keep the whole disk readable expect this same listing.
  const std::string small_out = kRecognised2D + "\n[SMALL] -> 000\n" + small.listing;
  Bytes cut = disk;
  // 200000 of 416688 bytes still holds the directory track and both files, so the listing is
  // unchanged and only the shortness is reported.
  cut.resize(200000);
  const Case cases[] = {
      {"cut short",
       cut,
       small_out,
       {"image 0 (000): cut short: the file holds 200000 of its 416688 bytes; sectors past the end "
        "count as missing"}},
      {"unsupported image cut short",
       dd_cut,
       "",
       {"image 0 at offset 0: media type 0x10 (2DD) is not one this tool reads (0x00 2D, 0x20 "
        "2HD): skipped",
        "image 0: cut short: the file holds 1000 of its 1728 bytes"}},
      {"0x1a padding",
       with(Bytes(256, 0x1A)),
       small_out,
       {file + "256 bytes after image 0 (from offset 416688) are not read: they are fewer than an "
               "image header's 688; they are padding (every byte is 0x1a)"}},
      {"zero padding",
       with(Bytes(100, 0x00)),
       small_out,
       {file + "100 bytes after image 0 (from offset 416688) are not read: they are fewer than an "
               "image header's 688; they are padding (every byte is 0x00)"}},
      {"bytes that are not padding",
       with(mixed),
       small_out,
       {file + "300 bytes after image 0 (from offset 416688) are not read: they are fewer than an "
               "image header's 688; they are not padding (the bytes differ)"}},
      {"disk size smaller than a header",
       [&] {
         // The tiny header comes first, so its disk size of 100 stops the search. The whole 2D
         // disk after it, 416688 bytes from offset 688, is then reported as unread.
         Bytes b = d88build::Build(tiny);
         b.insert(b.end(), disk.begin(), disk.end());
         return b;
       }(),
       kRecognised2D + "\n[] -> 000\n",
       {"image 0 (000): no directory: none of the 5120 bytes of track 01 could be read (the track "
        "is not on the image); this may not be a disk of this title",
        file + "416688 bytes after image 0 (from offset 688) are not read: the image's disk size, "
               "100, is smaller than its header, which ends the search for images; they are not "
               "padding (the bytes differ)"}},
      {"images after the 64th",
       many,
       "",
       {file + "688 bytes after image 63 (from offset 44032) are not read: at most 64 images are "
               "read; they are not padding (the bytes differ)"}},
      {"padding after the 64th image",
       many_padded,
       "",
       {file + "4096 bytes after image 63 (from offset 44032) are not read: at most 64 images are "
               "read; they are padding (every byte is 0x00)"}},
      {"empty file", {}, "", {file + "the file holds no image: it is empty"}},
      {"padding alone",
       Bytes(100, 0x1A),
       "",
       {file + "the file holds no image: its 100 bytes are fewer than an image header's 688; they "
               "are padding (every byte is 0x1a)"}},
      {"a partial header alone",
       Bytes(disk.begin(), disk.begin() + 687),
       "",
       {file + "the file holds no image: its 687 bytes are fewer than an image header's 688; they "
               "are not padding (the bytes differ)"}},
  };
  // Only the end of standard error is checked. Earlier lines, such as the lead-in for an
  // unsupported image, may differ from case to case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearWork();
    auto run = Run({WriteImage(c.bytes)});
    EXPECT_EQ(run.status, 0);
    // Only a prefix of standard output is compared. An empty expected listing therefore checks
    // nothing of standard output.
    EXPECT_EQ(run.out.substr(0, c.listing.size()), c.listing);
    // The expected warnings must be the last ones before the summary, and in the given order.
    std::vector<std::string> before = BeforeLast(run.err);
    ASSERT_GE(before.size(), c.last.size()) << run.err;
    for (size_t i = 0; i < c.last.size(); ++i) {
      EXPECT_EQ(before[before.size() - c.last.size() + i], "d88unpack: " + c.last[i]);
    }
    // rfind with position 0 matches only at the start, so this checks that the last line begins
    // with the tool's name.
    EXPECT_EQ(LastLine(run.err).rfind("d88unpack: ", 0), 0u);
    EXPECT_NE(LastLine(run.err).find(" read, "), std::string::npos) << run.err;
  }
}

// --- Entries -----------------------------------------------------------------------

TEST_F(DiagnosticsTest, EntriesWithNothingToWriteOrThatReplaceAFileAreReported) {
  // Two disks that both hold COMMON; the first also lists SAME twice and an
  // entry that ends before it starts.
  TitleDisk a(Edition::k2D, "A");
  // Image 0 numbers its entries from 1: COMMON is entry 1, the two SAME entries are 2 and 3, and
  // BACK is 4. BACK starts at track 05 sector 02 but ends at sector 01.
  a.AppendFile("COMMON", Pattern(1024, 1));
  a.AppendFile("SAME", Pattern(1024, 2));
  a.AppendFile("SAME", Pattern(2048, 3));
  a.AddEntry(MakeEntry("BACK", 0x05, 2, 0x05, 1));
  // Image 1 holds a different COMMON. This clashes with image 0's only when -d puts both images in
  // one directory.
  TitleDisk b(Edition::k2HD, "B");
  b.AppendFile("COMMON", Pattern(1024, 4));
  const std::string path = WriteImages({a.ToImage(), b.ToImage()});
  // Made once, since the work area is not cleared between the cases below. The output of earlier
  // runs stays for the checks after the loop.
  fs::create_directory(work_ / "out");

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;
  };
  // Without -d each image has its own directory, so only the duplicate SAME is reported, not
  // COMMON.
  const Case cases[] = {
      {{path},
       {"000/SAME: written again for image 0 entry 3, replacing the file of entry 2 (two "
        "entries of one name)",
        "image 0 (000) entry 4 \"BACK\": ends (track 05 sector 01) before it starts (track 05 "
        "sector 02): nothing to write"}},
      {{"-d", path},
       {"SAME: written again for image 0 entry 3, replacing the file of entry 2 (two entries of "
        "one "
        "name)",
        "image 0 entry 4 \"BACK\": ends (track 05 sector 01) before it starts (track 05 sector "
        "02): "
        "nothing to write",
        "COMMON: written again for image 1 entry 1, replacing the file of image 0 entry 1 (-d puts "
        "the files of every image in one directory)"}},
      // A list says what would happen.
      {{"-l", "-d", "-C", "out", path},
       {"out/SAME: would be written again for image 0 entry 3, and would replace the file of "
        "entry 2 (two entries of one name)",
        "image 0 entry 4 \"BACK\": ends (track 05 sector 01) before it starts (track 05 sector "
        "02): nothing to write",
        "out/COMMON: would be written again for image 1 entry 1, and would replace the file of "
        "image 0 entry 1 (-d puts the files of every image in one directory)"}},
  };
  // The first argument tells the cases apart: the path, "-d" or "-l".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto run = Run(c.args);
    EXPECT_EQ(run.status, 0);
    // The warnings must be exactly these lines before the summary, with nothing else between them.
    EXPECT_EQ(BeforeLast(run.err), [&] {
      std::vector<std::string> lines;
      for (const std::string& w : c.warnings) {
        lines.push_back("d88unpack: " + w);
      }
      return lines;
    }());
  }
  // The later file is the one kept.
  EXPECT_EQ(ReadFileBytes(work_ / "000/SAME"), Str(Pattern(2048, 3)));
  // COMMON comes from the -d run, which writes straight into the work area. Image 1's bytes
  // overwrite those of image 0.
  EXPECT_EQ(ReadFileBytes(work_ / "COMMON"), Str(Pattern(1024, 4)));
  // The -l run only says what it would do, so "out" stays without COMMON.
  EXPECT_FALSE(fs::exists(work_ / "out/COMMON"));
}

// The entry name begins with an escape sequence that would clear a screen. Every run here has
// standard error captured, yet the warning still shows the byte as \x1b.
TEST_F(DiagnosticsTest, NamesInWarningsShowControlBytesWhereverTheListingGoes) {
  // Standard error may be a terminal while the listing goes to a file.
  TitleDisk disk(Edition::k2D, "ESC");
  // The entry ends before it starts, so its only effect is the warning; -l keeps anything from
  // being written.
  disk.AddEntry(MakeEntry("\x1b[2JAB", 0x05, 2, 0x05, 1));
  const std::string path = WriteImages({disk.ToImage()});
  auto run = Run({"-l", path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(BeforeLast(run.err),
            std::vector<std::string>{"d88unpack: image 0 (000) entry 1 \"\\x1b[2JAB\": ends "
                                     "(track 05 sector 01) before it starts (track 05 sector 02): "
                                     "nothing to write"});
}

// --- Flagged sectors ---------------------------------------------------------------

TEST_F(DiagnosticsTest, SectorsTheDumpFlagsAreNamedAndTheirDataIsKept) {
  // Each case sets a deleted mark and an FDC status on one sector. It also gives the words the
  // warning must use for them.
  struct Case {
    uint8_t deleted;
    uint8_t status;
    std::string meaning;
  };
  // When both the mark and the status say deleted, only the status is named. A CRC error with a
  // deleted mark names both, status first; any other status is reported as unknown.
  const Case cases[] = {
      {0x10, 0x00, "deleted data (mark 0x10)"},
      {0x00, 0x10, "deleted data (status 0x10)"},
      {0x10, 0x10, "deleted data (status 0x10)"},
      {0x00, 0xA0, "ID CRC error (status 0xa0)"},
      {0x00, 0xB0, "data CRC error (status 0xb0)"},
      {0x00, 0xE0, "no address mark (status 0xe0)"},
      {0x00, 0xF0, "no data mark (status 0xf0)"},
      {0x10, 0xB0, "data CRC error (status 0xb0), deleted data (mark 0x10)"},
      {0x00, 0x55, "unknown status (status 0x55)"},
  };
  TwoFileDisk small;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meaning);
    ClearWork();
    Image image = small.disk.ToImage();
    // TWO starts at track 02 sector 02, so sector 03 holds its second 1024 bytes.
    SetFlags(image, 2, 3, c.deleted, c.status);  // the second sector of TWO
    auto run = Run({WriteImages({image})});
    EXPECT_EQ(run.status, 0);
    // A flagged sector changes neither the listing nor the summary's 2 whole files: its data is
    // still written.
    EXPECT_EQ(run.out, kRecognised2D + "\n[SMALL] -> 000\n" + small.listing);
    EXPECT_EQ(run.err,
              "d88unpack: 000/TWO: image 0 entry 2 was read from sectors the dump flags: track 02 "
              "sector 03 " +
                  c.meaning + "; check the file against another dump\n" +
                  SummaryLine(1, 0, 2, 0, 0) + "\n");
    EXPECT_EQ(Output()["000/TWO"], Summary(Str(Pattern(3 * 1024, 2))));
  }

  // The directory track, and a file with more flagged sectors than are named.
  TitleDisk big(Edition::k2D, "BIG");
  // 7 KiB fills track 02 sectors 1 to 5, then track 03 sectors 1 and 2.
  big.AppendFile("LONG", Pattern(7 * 1024, 5));  // track 2 sector 1 to track 3 sector 2
  Image image = big.ToImage();
  // A flag on the directory track gets its own warning, ahead of the file's warning.
  SetFlags(image, 1, 2, 0x00, 0xB0);
  // Five ID CRC errors on track 02 plus the deleted mark on track 03 make six flagged sectors. The
  // warning names the first four and says "and 2 more".
  for (int r = 1; r <= 5; ++r) {
    SetFlags(image, 2, r, 0x00, 0xA0);
  }
  SetFlags(image, 3, 2, 0x10, 0x00);
  auto run = Run({WriteImages({image})});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(BeforeLast(run.err),
            (std::vector<std::string>{
                "d88unpack: image 0 (000): the directory was read from sectors the dump flags: "
                "track 01 sector 02 data CRC error (status 0xb0); the listing may be wrong",
                "d88unpack: 000/LONG: image 0 entry 1 was read from sectors the dump flags: track "
                "02 sector 01 "
                "ID CRC error (status 0xa0), track 02 sector 02 ID CRC error (status 0xa0), track "
                "02 sector 03 ID CRC error (status 0xa0), track 02 sector 04 ID CRC error (status "
                "0xa0) and 2 more; check the file against another dump"}));
}

// Only the sectors whose data a read returned are reported, and each once.
TEST(DiagnosticsReaderTest, ReadsReportTheFlaggedSectorsTheyUsed) {
  // Uses the reader class directly, without running the tool, to see which flagged sectors each
  // read reports.
  TitleDisk disk(Edition::k2D, "R");
  Image image = disk.ToImage();
  // tracks[4][2] is the third sector stored on track 4, sector 3. At 100 bytes it is shorter than
  // its 1024-byte size.
  image.tracks[4][2].data.resize(100);  // track 4 sector 3 is short
  SetFlags(image, 3, 5, 0x10, 0x00);
  SetFlags(image, 4, 2, 0x00, 0xB0);
  // This flag must not be reported by the multi-sector read, since that read stops before taking
  // this sector's data.
  SetFlags(image, 4, 3, 0x00, 0xF0);  // ends the run, not used
  ScratchDir dir;
  ASSERT_TRUE(d88build::WriteFile(dir / "r.d88", d88build::Build(image)));
  d88::D88Image reader;
  ASSERT_TRUE(reader.Open((dir / "r.d88").string()));
  ASSERT_TRUE(reader.SelectImage(0));
  // Reads treat sectors 1 to 5 as a track's sectors.
  reader.SetSectorRange(1, 5);
  std::vector<uint8_t> buffer(8 * 1024);
  std::vector<d88::D88Image::MarkedSector> marks;
  // The read returns 4096 bytes, four whole sectors, less than the 5120 it may take. The short
  // sector ends the run. Of the three flagged sectors, only the two whose data was returned are
  // reported, each once and in read order.
  EXPECT_EQ(reader.ReadSectors(3, 1, 1, 4, 3, buffer.data(), 5 * 1024, &marks), 4 * 1024);
  ASSERT_EQ(marks.size(), 2u);
  // The first mark gives every field: track 3, c 1, h 1, r 5, n 3, the deleted mark 0x10 and
  // status 0.
  EXPECT_EQ((std::vector<int>{marks[0].track, marks[0].c, marks[0].h, marks[0].r, marks[0].n,
                              marks[0].deleted, marks[0].status}),
            (std::vector<int>{3, 1, 1, 5, 3, 0x10, 0x00}));
  EXPECT_EQ((std::vector<int>{marks[1].track, marks[1].r, marks[1].status}),
            (std::vector<int>{4, 2, 0xB0}));
  // Marks are appended by each read, so the vector is cleared before the next one.
  marks.clear();
  // Reading the short sector on its own returns its 100 bytes, so its 0xF0 status is now reported.
  EXPECT_EQ(reader.ReadSector(4, 2, 0, 3, 3, buffer.data(), 1024, &marks), 100);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].status, 0xF0);
  marks.clear();
  // An unflagged sector returns its full 1024 bytes and adds no mark.
  EXPECT_EQ(reader.ReadSector(4, 2, 0, 1, 3, buffer.data(), 1024, &marks), 1024);
  EXPECT_TRUE(marks.empty());
}

// --- Words after the image -----------------------------------------------------------

TEST_F(DiagnosticsTest, WordsAfterTheImageAreNamedAndChangeNothing) {
  TwoFileDisk small;
  const std::string path = WriteImages({small.disk.ToImage()});
  // An existing file, to show that a word naming one gets the same warning as a name that only
  // ends in .D88.
  d88build::WriteFile(work_ / "notes.txt", {'x'});
  const std::string ignored = "' after the image file is ignored";
  const std::string unknown = ignored + ": it is not an option of this tool";
  const std::string second = ignored + ": one image file is read per run";
  const std::string dash_d =
      ignored + ": -d counts after the image file only as the one word there";
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> warnings;
  };
  // Words that start with '-' but are not options get the unknown-option reason. Names that look
  // like image files are told that one image file is read per run. Any other word is simply
  // ignored. A control byte in a word is shown escaped.
  const Case cases[] = {
      {{"keep"}, {"'keep" + ignored}},
      {{"-D"}, {"'-D" + unknown}},
      {{"--lis"}, {"'--lis" + unknown}},
      {{"-lq"}, {"'-lq" + unknown}},
      {{"other.D88"}, {"'other.D88" + second}},
      {{"notes.txt"}, {"'notes.txt" + second}},
      {{"a\x1b[2Jb"}, {"'a\\x1b[2Jb" + ignored}},
      {{"x", "-d"}, {"'x" + ignored, "'-d" + dash_d}},
      {{"-d", "x"}, {"'-d" + dash_d, "'x" + ignored}},
      // After "--" even the tool's options are words.
      {{"--", "-l"}, {"'-l" + unknown}},
  };
  const std::string out = kRecognised2D + "\n[SMALL] -> 000\n" + small.listing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    // Only 000 is removed, leaving notes.txt in place for its case.
    fs::remove_all(work_ / "000");
    std::vector<std::string> args = {path};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto run = Run(args);
    EXPECT_EQ(run.status, 0);
    // No ignored word changes the listing or the directory line.
    EXPECT_EQ(run.out, out);
    std::vector<std::string> expected;
    for (const std::string& w : c.warnings) {
      expected.push_back("d88unpack: " + w);
    }
    expected.push_back(SummaryLine(1, 0, 2, 0, 0));
    // Standard error must hold exactly the warnings, in order, then the summary.
    EXPECT_EQ(Lines(run.err), expected);
    EXPECT_EQ(Output().count("000/TWO"), 1u);
    // No word makes an output directory.
    EXPECT_FALSE(fs::exists(work_ / "out"));
  }
  // A lone -d after the image still counts, and says nothing.
  fs::remove_all(work_ / "000");
  // Here -d takes effect: the directory line goes from standard output. With no warning, standard
  // error stays empty, with no summary either.
  auto run = Run({path, "-d"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kRecognised2D + small.listing);
}

// --- Names on a terminal -------------------------------------------------------------

TEST_F(DiagnosticsTest, ControlBytesInNamesAreEscapedOnlyOnATerminal) {
  // The terminal case needs a pseudo-terminal, which not every platform gives.
  if (!CanRun(Stdout::kTerminal)) {
    GTEST_SKIP() << "no terminal can be made for standard output here";
  }
  // The title holds an escape sequence, a BEL byte and a DEL byte, and the file name holds a
  // screen-clearing sequence.
  TitleDisk disk(Edition::k2D, "\x1b]0;T\x07 x\x7f");
  disk.AppendFile("\x1b[2JAB", Pattern(1024, 1));
  const std::string path = WriteImages({disk.ToImage()});
  // Raw bytes go out unchanged, so the 6-byte name "\x1b[2JAB" is padded with five spaces to the
  // 11 columns before START.
  const std::string raw = kRecognised2D +
                          "\n[\x1b]0;T\x07 x\x7f] -> 000\n"
                          "\x1b[2JAB     START:02 01    END:02 01   SIZE:0400\n";
  // Escaped, the name takes 9 columns, so only two spaces follow it. The padding counts what is
  // shown, not the bytes.
  const std::string shown = kRecognised2D +
                            "\n[\\x1b]0;T\\x07 x\\x7f] -> 000\n"
                            "\\x1b[2JAB  START:02 01    END:02 01   SIZE:0400\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{path}, std::vector<std::string>{"-l", path}}) {
    SCOPED_TRACE(args[0]);
    // On a terminal, both a write run and a -l run escape control bytes on standard output, and
    // say nothing on standard error.
    auto terminal = RunWithStdout(Stdout::kTerminal, args);
    EXPECT_EQ(terminal.status, 0);
    EXPECT_EQ(terminal.out, shown);
    EXPECT_EQ(terminal.err, "");
    // A pipe and a file both get the raw bytes.
    auto pipe = RunWithStdout(Stdout::kPipe, args);
    EXPECT_EQ(pipe.out, raw);
    auto file = Run(args);
    EXPECT_EQ(file.out, raw);
  }
  // The file on disk keeps its raw name.
  EXPECT_EQ(Output()["000/\x1b[2JAB"], Summary(Str(Pattern(1024, 1))));
}

// --- A closed pipe ---------------------------------------------------------------------

TEST_F(DiagnosticsTest, AClosedPipeDoesNotCutTheRunShort) {
  // Far more listing than a pipe's buffer and the program's own: the first
  // write fails long before the last file is due.
  TitleDisk disk(Edition::k2HD, "MANY");
  // 400 listing lines. The comment above gives the reason for so many: the first write fails long
  // before the last file is due.
  const int files = 400;
  for (int i = 0; i < files; ++i) {
    disk.AppendFile("F" + std::to_string(1000 + i), Pattern(1024, static_cast<uint32_t>(i)));
  }
  const std::string path = WriteImages({disk.ToImage()});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{path}, std::vector<std::string>{path, "-d"}}) {
    SCOPED_TRACE(args.size());
    ClearWork();
    // Standard output is a pipe with no reader. Writing fails, the run exits with 1, yet it goes
    // on writing files.
    auto run = RunWithStdout(Stdout::kClosedPipe, args);
    EXPECT_EQ(run.status, 1);
#ifdef _WIN32
    // The reason is what the C runtime makes of the system's error
    // ("Invalid argument" under Wine).
    EXPECT_TRUE(run.err.starts_with("d88unpack: cannot write to standard output: ")) << run.err;
    // On Windows the reason's words vary, so only the prefix, the summary and the count of two
    // lines are checked.
    EXPECT_TRUE(run.err.ends_with("\n" + SummaryLine(1, 0, files, 0, 0) + "\n")) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 2u) << run.err;
#else
    // The failure is reported once, not once per line, followed by a summary counting all 400
    // files written whole.
    EXPECT_EQ(run.err, "d88unpack: cannot write to standard output: Broken pipe\n" +
                           SummaryLine(1, 0, files, 0, 0) + "\n");
#endif
    // Without -d the files go into 000. With -d they go straight into the work area, which must
    // then hold nothing but them.
    const fs::path dir = args.size() == 1 ? work_ / "000" : work_;
    // F1399 is the last file, 1000 + 399, written with pattern 399, so the run reached its end.
    EXPECT_EQ(ReadFileBytes(dir / "F1399"), Str(Pattern(1024, static_cast<uint32_t>(files - 1))));
    // Exactly 400 entries show that every file was written and nothing else was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), files);
  }
}

// --- Many warnings of a kind -------------------------------------------------------------

// An image says at most 8 warnings of a kind, then how many more there
// were; -v says them all.
TEST_F(DiagnosticsTest, AnImageSaysAFewWarningsOfAKindAndCountsTheRest) {
  TitleDisk disk(Edition::k2D, "NOISY");
  // Twelve entries start at track 0x30, which the kept tracks leave out, so each is "not on the
  // image".
  for (int k = 0; k < 12; ++k) {
    disk.AddEntry(MakeEntry("GONE" + std::to_string(k), 0x30, 1, 0x30, 1));
  }
  // Ten entries with empty names start at track 02, which is kept, so they fail on their names
  // instead.
  for (int k = 0; k < 10; ++k) {
    disk.AddEntry(MakeEntry("", 0x02, 1, 0x02, 1));
  }
  const Image image = KeepTracks(disk.ToImage(), 1, 3);
  // Two copies of the image, so the limit of eight per kind must hold for each image separately.
  const std::string path = WriteImages({image, image});
  // Counts every match, moving one byte on each time, so matches may overlap.
  auto count = [](const std::string& err, const std::string& text) {
    size_t n = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  const ProgramResult run = Run({path});
  EXPECT_EQ(run.status, 0);
  // Eight of twelve per image, times two images, gives 16 shown. Likewise 8 of 10 unsafe names per
  // image gives 16.
  EXPECT_EQ(count(run.err, "is not on the image: not written"), 16u);
  EXPECT_EQ(count(run.err, "unsafe file name \""), 16u);
  for (int i : {0, 1}) {
    const std::string image_i = " in image " + std::to_string(i);
    // Each image ends with its two counts, 12 − 8 = 4 and 10 − 8 = 2, the unsafe-name count first
    // and on adjacent lines.
    EXPECT_NE(run.err.find("d88unpack: ... and 2 more like this" + image_i +
                           " (an unsafe file name)\n"
                           "d88unpack: ... and 4 more like this" +
                           image_i + " (a first sector not on the image)\n"),
              std::string::npos)
        << run.err;
  }
  // 12 + 10 = 22 entries per image go unwritten, so 44 in all, with nothing written.
  EXPECT_EQ(LastLine(run.err), SummaryLine(2, 0, 0, 0, 44));
  // With -v every warning is said (24 and 20) and no count line appears. Standard output is the
  // same as without -v.
  const ProgramResult verbose = Run({"-v", path});
  EXPECT_EQ(count(verbose.err, "is not on the image: not written"), 24u);
  EXPECT_EQ(count(verbose.err, "unsafe file name \""), 20u);
  EXPECT_EQ(count(verbose.err, "more like this"), 0u);
  EXPECT_EQ(verbose.out, run.out);
}

// --- Files that are not D88 files ----------------------------------------------------

// A file of another kind says so once, naming what its first header gets
// wrong, rather than warning about the image it can't be.
TEST_F(DiagnosticsTest, AFileThatIsNoD88FileIsNamedSo) {
  // The start of a PNG picture: its signature, then chunks.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0x0d, 'I', 'H', 'D', 'R'};
  // Filled to 5008 bytes so that the header fields below fall inside the file.
  const Bytes rest = Pattern(5008 - png.size(), 7);
  png.insert(png.end(), rest.begin(), rest.end());
  // The header's fields are set to values no D88 image can have: the disk size, read
  // little-endian, is 0x27f61c20 = 670440480 bytes in a 5008-byte file. Track 0 at 0x10 lies
  // inside the 688-byte header.
  png[0x1b] = 0x0d;                                                        // media type
  png[0x1c] = 0x20, png[0x1d] = 0x1c, png[0x1e] = 0xf6, png[0x1f] = 0x27;  // disk size
  png[0x20] = 0x10, png[0x21] = 0x00, png[0x22] = 0x00, png[0x23] = 0x00;  // track 0
  const std::string path = WriteImage(png, "picture.png");
  const ProgramResult run = Run({path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // The file is named once as not a D88 file and counted as one skipped image; no image warning
  // follows.
  EXPECT_EQ(run.err, kUnsupported +
                         "d88unpack: ../picture.png: not a D88 file: its header gives media type "
                         "0x0d, a disk size of 670440480 bytes in a file of 5008, and track 0 at "
                         "offset 0x10, inside the header\n"
                         "d88unpack: 0 images read, 1 skipped; 0 files written whole, 0 written "
                         "incomplete, 0 not written\n");
  // --strict turns the same file into exit status 1.
  EXPECT_EQ(Run({path, "--strict"}).status, 1);
  // A D88 image of another media type, cut short, is still one.
  Image dd = SmallDisk().ToImage();
  dd.media = 0x10;
  Bytes cut = Build(dd);
  cut.resize(cut.size() / 2);
  const ProgramResult other = Run({WriteImage(cut, "cut.d88")});
  EXPECT_NE(other.err.find("media type 0x10 (2DD) is not one this tool reads"), std::string::npos)
      << other.err;
  EXPECT_EQ(other.err.find("not a D88 file"), std::string::npos) << other.err;
}

// --- The summary -------------------------------------------------------------------------

TEST_F(DiagnosticsTest, TheSummaryCountsImagesAndFiles) {
  TitleDisk disk(Edition::k2HD, "MIXED");
  // WHOLE takes track 02 sector 01, and HOLED sectors 02 and 03. NOSTART starts on track 0x20,
  // which is erased below, and ".." is an unsafe name.
  disk.AppendFile("WHOLE", Pattern(1024, 1));
  disk.AppendFile("HOLED", Pattern(2048, 2));
  disk.AddEntry(MakeEntry("NOSTART", 0x20, 1, 0x20, 1));
  disk.AddEntry(MakeEntry("..", 0x02, 1, 0x02, 1));
  Image image = disk.ToImage();
  // With sector 3 gone, HOLED is written incomplete.
  std::erase_if(image.tracks[2], [](const auto& s) { return s.r == 3; });  // HOLED's second
  image.tracks.erase(0x20);
  // A 2DD copy is placed first, so it is skipped and the 2HD image is image 1.
  Image dd = image;
  dd.media = 0x10;
  const std::string path = WriteImages({dd, image});
  auto run = Run({path});
  EXPECT_EQ(run.status, 0);
  // One whole (WHOLE), one incomplete (HOLED) and two not written (NOSTART and ".."), from the one
  // image read and the one skipped.
  EXPECT_EQ(LastLine(run.err), SummaryLine(1, 1, 1, 1, 2));
  auto list = Run({"-l", path});
  // Under -l the summary says "would" and adds that nothing was written.
  EXPECT_EQ(LastLine(list.err),
            "d88unpack: 1 image read, 1 skipped; 1 file would be written whole, 1 would be written "
            "incomplete, 2 would not be written (-l: nothing was written)");
}

// --- The listings of real files --------------------------------------------------------

// What the tool prints for an image file, the same on a file and on a pipe:
// the listing on standard output, every warning on standard error.
struct Listing {
  // The empty string picks the sample image that d88sample writes.
  const char* file;  // in the real-world folder, or "" for the sample image
  std::string out;
  std::string err;  // with every warning, which must be true of the file
};

TEST_F(DiagnosticsTest, RealWorldFilesAndTheSampleGiveTheirListings) {
  // Each real-world file that gives no directory ends with this suffix and then a summary with all
  // counts zero.
  const std::string maybe = "; this may not be a disk of this title\n";
  const std::string none = "d88unpack: image 0 (000): no directory: none of the ";
  const std::string quiet =
      "d88unpack: 1 image read, 0 skipped; 0 files written whole, 0 written "
      "incomplete, 0 not written\n";
  const Listing listings[] = {
      {"", kSampleStdout, ""},
      // Track 1 holds sixteen sectors of 256 bytes: a disk of another format.
      {"hubasic_2d.d88", kRecognised2D + "\n[by_github_ORYZAP] -> 000\n",
       none + "5120 bytes of track 01 could be read (its sector 1 is of 256 bytes, not 1024)" +
           maybe + quiet},
      {"x1ndp_sample_2d.d88", kRecognised2D + "\n[X1NDP_SAMPLE] -> 000\n",
       none + "5120 bytes of track 01 could be read (its sector 1 is of 256 bytes, not 1024)" +
           maybe + quiet},
      {"legacy89_short_last_track.d88", kRecognised2D + "\n[TEST DISK] -> 000\n",
       none + "5120 bytes of track 01 could be read (its sector 1 is of 256 bytes, not 1024)" +
           maybe + quiet},
      // Only track 0 is stored.
      {"x1t_crtcv_2hd.d88", kRecognised2HD + "\n[x1t_crtcv_2hd] -> 000\n",
       none + "8192 bytes of track 01 could be read (the track is not on the image)" + maybe +
           quiet},
      // Eight sectors of 1024 bytes on track 1: the directory reads, and its
      // one entry, eight 0x09 bytes, starts at a sector that isn't there.
      {"tsugaru_util_2hd.d77",
       kRecognised2D + "\n[D77_DISK] -> 000\n" +
           "\t\t\t\t\t\t\t\t   START:09 09    END:09 09   SIZE:0400\n",
#ifdef _WIN32
       // Decoded names: a control byte can't be in a Windows name, so the
       // file would have had an escaped name.
       "d88unpack: 000/%09%09%09%09%09%09%09%09: first sector (track 09 sector 09) is not on the "
       "image: not written\n"
#else
       "d88unpack: 000/\\x09\\x09\\x09\\x09\\x09\\x09\\x09\\x09: first sector (track 09 sector 09) "
       "is "
       "not on the image: not written\n"
#endif
       "d88unpack: 1 image read, 0 skipped; 0 files written whole, 0 written incomplete, 1 not "
       "written\n"},
  };
  // Makes the sample image one level above the work area, where the first listing expects it.
  ProgramResult made =
      RunProgram({.program = D88SAMPLE_EXE, .args = {"d88sample", "../sample.d88"}, .cwd = work_});
  ASSERT_EQ(made.status, 0) << made.err;
  for (const Listing& l : listings) {
    // The first character decides: an empty name means the sample.
    const std::string image =
        *l.file == '\0' ? "../sample.d88" : std::string(D88_REALWORLD_DIR) + "/" + l.file;
    SCOPED_TRACE(image);
    ClearWork();
    auto to_file = Run({image});
    // Each file is run twice. Written to a file, standard output and standard error must both
    // match. With -l to a pipe, standard output must match as well.
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.out, l.out);
    EXPECT_EQ(to_file.err, l.err);
    auto to_pipe = RunWithStdout(Stdout::kPipe, {"-l", image});
    EXPECT_EQ(to_pipe.status, 0);
    EXPECT_EQ(to_pipe.out, l.out);
  }
}

}  // namespace
