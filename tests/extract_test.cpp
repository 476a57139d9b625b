// The directory stage, through the real program: how entries are decoded and
// listed, which bytes each file gets, and what happens when the image lacks
// them or a name can't be used.

#include <gtest/gtest.h>

#include "command_line.h"
#include "tool_fixture.h"

namespace {

using namespace d88build;
using namespace d88test;

// Adds to ToolTest one helper, so that expected file contents come from the very image that the
// program is given.
class DirectoryStageTest : public ToolTest {
 protected:
  // Returns the data of the record on track t whose r matches. at(t) throws if the image has no
  // such track. A record that isn't found gives empty bytes, so the expected contents come out
  // shorter and the comparison fails, rather than this lookup.
  static Bytes SectorBytes(const Image& image, int t, int r) {
    for (const auto& s : image.tracks.at(t)) {
      if (s.r == r) {
        return s.data;
      }
    }
    return {};
  }
};

// Each case gets its own one-sector file at sector 1 of its own track, so every listed size is
// 0400 and the track number tells the cases apart.
TEST_F(DirectoryStageTest, NamesAreDecodedAsTheDiskHasThem) {
  struct Case {
    std::string stored;  // the 8 name bytes, space padded
    std::string file;    // the name listed and written
    // The file's name where names are always decoded (Windows), if it differs.
    std::string decoded_file = {};
  };
  // Expected name for the case whose stored bytes are above 0x7F, used only where names are
  // decoded.
  const std::u8string katakana = u8"ｱｲｳ";
  const Case cases[] = {
      {"abc     ", "abc_"},
      {"ABC     ", "ABC"},
      {"abcdefgh", "abcdefgh_"},
      {"AB CD   ", "AB"},
      {std::string("xy\0cdefg", 8), "xy"},  // a NUL ends it, "_" included
      // Bytes above 0x7F pass unchanged.
      {"\xb1\xb2\xb3     ", "\xb1\xb2\xb3", std::string(katakana.begin(), katakana.end())},
      {"zz.DAT  ", "zz.DAT_"},
  };
  TitleDisk disk(Edition::k2D, "NAMES");
  std::string listing;
  // The track is 2 + i, so case 6 ("zz.DAT") sits on track 8 and is listed as START:08 01. The
  // "%-9s  " format pads the listed name to nine columns plus two spaces, so "abc_" is followed by
  // seven spaces before START.
  for (size_t i = 0; i < std::size(cases); ++i) {
    int track = 2 + static_cast<int>(i);
    disk.AddFile(cases[i].stored, track, 1, Pattern(1024, static_cast<uint32_t>(i)));
    char line[80];
    std::snprintf(line, sizeof line, "%-9s  START:%02x 01    END:%02x 01   SIZE:0400\n",
                  cases[i].file.c_str(), track, track);
    listing += line;
  }
  std::string image = WriteImages({disk.ToImage()});
  auto run = Run({image});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kRecognised2D + "\n[NAMES] -> 000\n" + listing);
  auto out = Output();
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string file = cases[i].file;
    // On a decoding system, the decoded name replaces the listed one only for cases that give one.
    // Every other case expects the listed name as the file name.
    if (d88unpack::kThisSystem.unicode && !cases[i].decoded_file.empty()) {
      file = cases[i].decoded_file;
    }
    EXPECT_EQ(out["000/" + file], Summary(Padded(Pattern(1024, static_cast<uint32_t>(i))))) << file;
  }
  // One file per case plus the "000" directory itself, so a stray extra file fails the count.
  EXPECT_EQ(out.size(), std::size(cases) + 1);
}

// Both images go into one file, so the 2D disk extracts to 000 and the 2HD disk to 001, as the
// listing expects.
TEST_F(DirectoryStageTest, ExtentsRunAcrossTracksInSectorOrder) {
  // 2D: track 2 sector 5 to track 3 sector 1 is two sectors on two tracks.
  TitleDisk disk2d(Edition::k2D, "TWO D");
  disk2d.AddEntry(MakeEntry("SPAN", 0x02, 5, 0x03, 1));
  Image image2d = disk2d.ToImage();
  // 2HD: a whole track, and a file ending on the last sector of a track.
  TitleDisk disk2hd(Edition::k2HD, "TWO HD");
  disk2hd.AddEntry(MakeEntry("TRACK", 0x10, 1, 0x10, 8));
  disk2hd.AddEntry(MakeEntry("ONE", 0x11, 8, 0x11, 8));
  Image image2hd = disk2hd.ToImage();
  // Every sector off track 1, the directory track, gets a pattern seeded with track*16 + sector.
  // For example, track 3 sector 1 gets seed 49, so reading a wrong sector or the right ones in a
  // wrong order changes the summary.
  for (auto* image : {&image2d, &image2hd}) {
    for (auto& [t, records] : image->tracks) {
      if (t != 1) {
        for (auto& s : records) {
          s.data = Pattern(1024, static_cast<uint32_t>(t * 16 + s.r));
        }
      }
    }
  }
  std::string path = WriteImages({image2d, image2hd});
  auto run = Run({path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kRecognised2D + "\n[TWO D] -> 000\n" +
                         "SPAN       START:02 05    END:03 01   SIZE:0800\n" + kRecognised2HD +
                         "\n[TWO HD] -> 001\n" +
                         "TRACK      START:10 01    END:10 08   SIZE:2000\n" +
                         "ONE        START:11 08    END:11 08   SIZE:0400\n");
  auto out = Output();
  // On 2D a track has 5 sectors, so sector 5 of track 2 is followed by sector 1 of track 3.
  EXPECT_EQ(out["000/SPAN"],
            Summary(Str(SectorBytes(image2d, 2, 5)) + Str(SectorBytes(image2d, 3, 1))));
  std::string track;
  // TRACK is sectors 1 to 8 of track 0x10 in order, the whole 2HD track.
  for (int r = 1; r <= 8; ++r) {
    track += Str(SectorBytes(image2hd, 0x10, r));
  }
  EXPECT_EQ(out["001/TRACK"], Summary(track));
  EXPECT_EQ(out["001/ONE"], Summary(Str(SectorBytes(image2hd, 0x11, 8))));
}

// The listed sizes fit (end track - start track) * sectors per track + (end sector - start sector)
// + 1 sectors. For BACK that is 0 + (1 - 2) + 1 = 0. For BEHIND it is -1 sector, printed as the
// 32-bit fffffc00. For FAR it is -255*5 - 255 + 1 = -1529 sectors, which is -1565696 bytes, or
// ffe81c00.
TEST_F(DirectoryStageTest, EmptyOrBackwardExtentsAreListedButNotWritten) {
  TitleDisk disk(Edition::k2D, "ODD");
  disk.AddEntry(MakeEntry("BACK", 0x03, 2, 0x03, 1));    // 0 sectors
  disk.AddEntry(MakeEntry("BEHIND", 0x03, 3, 0x03, 1));  // -1 sector
  disk.AddEntry(MakeEntry("FAR", 0xFF, 0xFF, 0x00, 0x00));
  std::string path = WriteImages({disk.ToImage()});
  auto run = Run({path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "d88unpack: image 0 (000) entry 1 \"BACK\": ends (track 03 sector 01) before it starts "
            "(track 03 sector 02): nothing to write\n"
            "d88unpack: image 0 (000) entry 2 \"BEHIND\": ends (track 03 sector 01) before it "
            "starts (track 03 sector 03): nothing to write\n"
            "d88unpack: image 0 (000) entry 3 \"FAR\": ends (track 00 sector 00) before it starts "
            "(track ff sector ff): nothing to write\n"
            "d88unpack: 1 image read, 0 skipped; 0 files written whole, 0 written incomplete, 3 "
            "not written\n");
  EXPECT_EQ(run.out, kRecognised2D + "\n[ODD] -> 000\n" +
                         "BACK       START:03 02    END:03 01   SIZE:0000\n"
                         "BEHIND     START:03 03    END:03 01   SIZE:fffffc00\n"
                         "FAR        START:ff ff    END:00 00   SIZE:ffe81c00\n");
  // Each of the three entries is listed and warned about, but only the image's directory appears.
  EXPECT_EQ(Output(), (Tree{{"000", "<dir>"}}));
}

TEST_F(DirectoryStageTest, MissingSectorsAreReportedAndNeverFilledWithStaleBytes) {
  ProgramResult run = Run({WriteImages({DamagedDisk()})});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kRecognised2D + "\n[DAMAGED] -> 000\n" +
                         "FULL       START:02 01    END:02 05   SIZE:1400\n"
                         "HOLED      START:03 01    END:03 04   SIZE:1000\n"
                         "GONE       START:04 01    END:04 01   SIZE:0400\n"
                         "OK         START:05 01    END:05 01   SIZE:0400\n");
  EXPECT_EQ(run.err,
            "d88unpack: 000/HOLED: incomplete: the image holds 2048 of its 4096 bytes, the rest is "
            "zeros\n"
            "d88unpack: 000/GONE: first sector (track 04 sector 01) is not on the image: not "
            "written\n"
            "d88unpack: 1 image read, 0 skipped; 2 files written whole, 1 written incomplete, 1 "
            "not written\n");
  // HOLED's expected contents keep the pattern for the 2048 bytes the image holds and zero
  // everything after. Bytes left over from FULL, read before it, would not match.
  Bytes holed = Pattern(4 * 1024, 2);
  std::fill(holed.begin() + 2048, holed.end(), 0);
  EXPECT_EQ(Output(), (Tree{{"000", "<dir>"},
                            {"000/FULL", Summary(Str(Pattern(5 * 1024, 1)))},
                            {"000/HOLED", Summary(Str(holed))},
                            {"000/OK", Summary(Str(Pattern(1024, 4)))}}));
}

// All 511 entries end one sector before they start, so they are listed with size 0 and nothing is
// written. The expected listing has exactly 511 lines, so no further entry is read. The EMPTY
// disk, whose directory holds only its end mark, lists nothing.
TEST_F(DirectoryStageTest, DirectoryEndsAtEndMarkOrAfterEntry511) {
  TitleDisk empty(Edition::k2D, "EMPTY");
  TitleDisk full(Edition::k2HD, "FULL");
  for (int k = 1; k <= 511; ++k) {
    full.AddEntry(MakeEntry("E" + std::to_string(k), 0x02, 2, 0x02, 1));  // size 0
  }
  std::string path = WriteImages({empty.ToImage(), full.ToImage()});
  auto run = Run({path});
  EXPECT_EQ(run.status, 0);
  std::string expected =
      kRecognised2D + "\n[EMPTY] -> 000\n" + kRecognised2HD + "\n[FULL] -> 001\n";
  for (int k = 1; k <= 511; ++k) {
    char line[80];
    std::snprintf(line, sizeof line, "%-9s  START:02 02    END:02 01   SIZE:0000\n",
                  ("E" + std::to_string(k)).c_str());
    expected += line;
  }
  EXPECT_EQ(run.out, expected);
}

// The second image has no track 1, so nothing may be listed under its label. Comparing from
// "\n[SECOND]" onward also shows that none of FIRST's 400 entries leak into it. THIRD's shorter 2D
// directory must likewise list only its own entry.
TEST_F(DirectoryStageTest, AnImageWithoutADirectoryTrackListsNothingOfTheImageBefore) {
  TitleDisk first(Edition::k2HD, "FIRST");
  for (int k = 1; k <= 400; ++k) {  // entries in all 8 directory sectors
    first.AddEntry(MakeEntry("F" + std::to_string(k), 0x02, 2, 0x02, 1));
  }
  TitleDisk second(Edition::k2D, "SECOND");
  second.AddFile("ONLY", 2, 1, Pattern(1024, 9));
  Image second_image = second.ToImage();
  second_image.tracks.erase(1);
  TitleDisk third(Edition::k2D, "THIRD");  // a 5-sector directory after an 8-sector one
  third.AddFile("MINE", 2, 1, Pattern(1024, 10));
  std::string path = WriteImages({first.ToImage(), second_image, third.ToImage()});
  auto run = Run({path});
  EXPECT_EQ(run.status, 0);
  auto tail = run.out.substr(run.out.find("\n[SECOND]"));
  EXPECT_EQ(tail, "\n[SECOND] -> 001\n" + kRecognised2D + "\n[THIRD] -> 002\n" +
                      "MINE       START:02 01    END:02 01   SIZE:0400\n");
}

// Both entries are written to the same path in directory order. The 1024-byte second file must
// replace the 2048-byte first one, not merely overwrite its start.
TEST_F(DirectoryStageTest, LaterEntryOfTheSameNameWins) {
  TitleDisk disk(Edition::k2D, "TWICE");
  disk.AddFile("SAME", 2, 1, Pattern(2048, 1));
  disk.AddFile("SAME", 3, 1, Pattern(1024, 2));
  std::string path = WriteImages({disk.ToImage()});
  auto run = Run({path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Output()["000/SAME"], Summary(Str(Pattern(1024, 2))));
}

// Listed, warned about and not written, with numbered directories and
// without; names that only look like them are written.
TEST_F(DirectoryStageTest, NamesThatWouldLeaveTheDirectoryAreNotWritten) {
  // Every file written from this disk holds the same contents, good. Outside() is taken before any
  // run, so each run can be checked for writing nothing beyond the work directory.
  const std::string path = WriteImages({UnsafeNamesDisk()});
  const std::string good = Summary(Str(SmallDisk().good));
  const Tree outside = Outside();
  struct Case {
    std::vector<std::string> args;
    std::string dir;  // where the files go, "" or ending in '/'
  };
  // The first case writes into the numbered directory. With -d the files go straight into the work
  // directory, so dir is empty.
  const Case cases[] = {{{path}, "000/"}, {{path, "-d"}, ""}};
  // Where names are always decoded (Windows), a trailing dot, which Windows
  // would drop, is escaped.
  const bool decoded = d88unpack::kThisSystem.unicode;
  // A decoding system writes the "..." name escaped and warns that it did; elsewhere it is written
  // as it stands with no warning.
  const std::string dots = decoded ? "%2E%2E%2E" : "...";
  const std::string dots_warning =
      decoded ? "d88unpack: image 0 entry 8: \"...\" (bytes 2e 2e 2e) can't be a file name as it "
                "stands: written as \"%2E%2E%2E\"\n"
              : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    ClearWork();
    ProgramResult run = Run(c.args);
    EXPECT_EQ(run.status, 0);
    // Unsafe names still appear in the listing, found here by their padded column and start.
    EXPECT_NE(run.out.find("\n..         START:02 01"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n/tmp/x     START:02 01"), std::string::npos);
    EXPECT_NE(run.out.find("\n           START:02 01"), std::string::npos);  // the empty name
    EXPECT_EQ(
        run.err,
        "d88unpack: image 0 entry 2: unsafe file name \"..\": not written\n"
        "d88unpack: image 0 entry 3: unsafe file name \".\": not written\n"
        "d88unpack: image 0 entry 4: unsafe file name \"/tmp/x\": not written\n"
        "d88unpack: image 0 entry 5: unsafe file name \"a/b_\": not written\n"
        "d88unpack: image 0 entry 6: unsafe file name \"../x\": not written\n"
        "d88unpack: image 0 entry 7: unsafe file name \"\": not written\n" +
            dots_warning +
            "d88unpack: 1 image read, 0 skipped; 3 files written whole, 0 written incomplete, 6 "
            "not written\n");
    // Only GOOD, the three-dot name and ".x" are written, plus 000 when numbered directories are
    // in use.
    Tree expected = {{c.dir + "GOOD", good}, {c.dir + dots, good}, {c.dir + ".x", good}};
    if (!c.dir.empty()) {
      expected["000"] = "<dir>";
    }
    EXPECT_EQ(Output(), expected);
    EXPECT_EQ(Outside(), outside);
  }
}

// On 2HD, (0xFF - 2) * 8 + (0xFF - 1) + 1 = 2279 sectors, which is 2333696 bytes, listed as
// 239c00.
TEST_F(DirectoryStageTest, AnExtentLargerThanADiskKeepsEveryByteTheImageHolds) {
  // From track 2 sector 1 to track 0xFF sector 0xFF of a 2HD disk: 2279
  // sectors listed, of which the image holds tracks 2 to 153.
  TitleDisk disk(Edition::k2HD, "HUGE");
  disk.AddEntry(MakeEntry("HUGE", 0x02, 1, 0xFF, 0xFF));
  Image image = disk.ToImage();
  std::string held;
  // Tracks 2 to 153 are 152 tracks of 8 sectors, so held grows to 1216 * 1024 = 1245184 bytes. It
  // is appended in the order the file should hold them, with each sector seeded t*8 + r so that
  // misplaced sectors show.
  for (int t = 2; t < 154; ++t) {
    for (auto& s : image.tracks[t]) {
      s.data = Pattern(1024, static_cast<uint32_t>(t * 8 + s.r));
      held += Str(s.data);
    }
  }
  std::string path = WriteImages({image});
  auto run = Run({path});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("HUGE       START:02 01    END:ff ff   SIZE:239c00\n"), std::string::npos);
  EXPECT_EQ(run.err, "d88unpack: 000/HUGE: incomplete: the image holds " +
                         std::to_string(held.size()) +
                         " of its 2333696 bytes, the rest is zeros\n"
                         "d88unpack: 1 image read, 0 skipped; 0 files written whole, 1 written "
                         "incomplete, 0 not written\n");
  std::string file = ReadFileBytes(work_ / "000/HUGE");
  ASSERT_EQ(file.size(), 2333696u);
  EXPECT_EQ(file.substr(0, held.size()), held);
  // After the held bytes, the file must be zeros up to its full listed size.
  EXPECT_EQ(file.find_first_not_of('\0', held.size()), std::string::npos);
}

}  // namespace
