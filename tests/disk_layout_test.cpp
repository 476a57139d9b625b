// The title's layout read off its bytes: which editions there are, what a
// directory entry holds (all sixteen bytes of it), the file name and size
// rules, and the sectors an extent covers.

#include "disk_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "d88_builder.h"

namespace {

using title::DirectoryEntry;
using title::Extent;
using title::SectorAddress;

std::array<uint8_t, 16> Bytes(const std::string& name, int st, int ss, int et, int es,
                              std::array<uint8_t, 4> tail = {}) {
  std::array<uint8_t, 16> e{};
  const d88build::Entry made = d88build::MakeEntry(name, st, ss, et, es);
  std::copy(made.begin(), made.end(), e.begin());
  std::copy(tail.begin(), tail.end(), e.begin() + 12);
  return e;
}

TEST(DiskLayoutTest, EditionsByMediaType) {
  EXPECT_EQ(title::EditionOf(0x00), title::Edition::k2D);
  EXPECT_EQ(title::EditionOf(0x20), title::Edition::k2HD);
  for (int other : {0x10, 0x30, 0x40, 0x01, 0xFF, -1}) {
    EXPECT_FALSE(title::EditionOf(other).has_value()) << other;
  }
  EXPECT_EQ(title::SectorsPerTrack(title::Edition::k2D), 5);
  EXPECT_EQ(title::SectorsPerTrack(title::Edition::k2HD), 8);
}

TEST(DiskLayoutTest, AnEntryKeepsEveryByte) {
  const auto bytes = Bytes("map01", 0x02, 0x04, 0x03, 0x05, {0x12, 0x00, 0xFF, 0x80});
  const DirectoryEntry e = title::DecodeEntry(bytes);
  EXPECT_EQ(std::string(e.name.begin(), e.name.end()), "map01   ");
  EXPECT_EQ(e.start, (SectorAddress{.track = 2, .sector = 4}));
  EXPECT_EQ(e.end, (SectorAddress{.track = 3, .sector = 5}));
  EXPECT_EQ(e.reserved, (std::array<uint8_t, 4>{0x12, 0x00, 0xFF, 0x80}));
  // Bytes read as 0 to 255, never as signed values.
  const DirectoryEntry high = title::DecodeEntry(Bytes("X", 0xFF, 0x80, 0xFE, 0xFF));
  EXPECT_EQ(high.start, (SectorAddress{.track = 255, .sector = 128}));
  EXPECT_EQ(high.end, (SectorAddress{.track = 254, .sector = 255}));
}

TEST(DiskLayoutTest, TheDirectoryIsStoredInvertedAndEndsAtItsMark) {
  std::vector<uint8_t> stored = {0x00, 0xFF, 0x5A, 0xA5};
  title::InvertDirectory(stored);
  EXPECT_EQ(stored, (std::vector<uint8_t>{0xFF, 0x00, 0xA5, 0x5A}));
  EXPECT_TRUE(title::IsEndOfDirectory(Bytes("\xFF", 0, 0, 0, 0)));
  EXPECT_FALSE(title::IsEndOfDirectory(Bytes("\xFE", 0, 0, 0, 0)));
  EXPECT_FALSE(title::IsEndOfDirectory(Bytes("A\xFF", 0, 0, 0, 0)));
}

TEST(DiskLayoutTest, FileNamesFollowTheTitlesRule) {
  struct Case {
    std::string stored;  // the eight name bytes, space padded by MakeEntry
    std::string file;
  };
  const Case cases[] = {
      {"abc", "abc_"},
      {"ABC", "ABC"},
      {"abcdefgh", "abcdefgh_"},
      {"AB CD", "AB"},
      {"zebra", "zebra_"},
      {"a", "a_"},
      {"`ab", "`ab"},  // the bytes around the lowercase letters get nothing
      {"{ab", "{ab"},
      {"Mixed", "Mixed"},
      {"", ""},
      {std::string("ab\0cd", 5), "ab"},  // a NUL ends the name, "_" and all
      {"\x8A\xBF\x8E\x9A", "\x8A\xBF\x8E\x9A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(title::FileNameOf(title::DecodeEntry(Bytes(c.stored, 2, 1, 2, 1))), c.file);
  }
}

TEST(DiskLayoutTest, ExtentsCoverTheirSectorsInOrder) {
  struct Case {
    const char* what;
    SectorAddress first, last;
    int sectors_per_track;
    int32_t size;
    std::vector<SectorAddress> sectors;
  };
  const Case cases[] = {
      {"one sector", {2, 1}, {2, 1}, 5, 0x400, {{2, 1}}},
      {"2D across a track", {2, 5}, {3, 1}, 5, 0x800, {{2, 5}, {3, 1}}},
      {"2HD whole track",
       {0x10, 1},
       {0x10, 8},
       8,
       0x2000,
       {{16, 1}, {16, 2}, {16, 3}, {16, 4}, {16, 5}, {16, 6}, {16, 7}, {16, 8}}},
      {"2D from the middle of one track into the next but one",
       {2, 4},
       {4, 2},
       5,
       0x2400,
       {{2, 4}, {2, 5}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {4, 1}, {4, 2}}},
      // A first sector above S never wraps: the reader keeps counting up.
      {"first sector past S", {2, 9}, {3, 2}, 8, 0x0800, {{2, 9}, {2, 10}}},
      {"empty", {3, 1}, {2, 8}, 8, 0, {}},
      {"ends a sector before it starts", {3, 2}, {3, 0}, 8, -0x400, {}},
      {"largest", {0, 0}, {255, 255}, 8, 2296 * 1024, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Extent extent(c.first, c.last, c.sectors_per_track);
    EXPECT_EQ(extent.Size(), c.size);
    EXPECT_EQ(extent.SectorCount(), c.size / 1024);
    if (c.size <= 0 || !c.sectors.empty()) {
      EXPECT_EQ(std::vector<SectorAddress>(extent.begin(), extent.end()), c.sectors);
    }
  }
  // Sector numbers past S step as a run of the reader does: the count comes
  // from the size rule, the sectors from the stepping.
  const Extent largest({0, 0}, {255, 255}, 8);
  std::vector<SectorAddress> all(largest.begin(), largest.end());
  ASSERT_EQ(all.size(), 2296u);
  EXPECT_EQ(all[8], (SectorAddress{0, 8}));
  EXPECT_EQ(all[9], (SectorAddress{1, 1}));
  EXPECT_EQ(all.back(), (SectorAddress{286, 7}));
}

TEST(DiskLayoutTest, SectorAddressesGiveCylinderAndHead) {
  EXPECT_EQ((SectorAddress{1, 1}.Cylinder()), 0);
  EXPECT_EQ((SectorAddress{1, 1}.Head()), 1);
  EXPECT_EQ((SectorAddress{2, 1}.Cylinder()), 1);
  EXPECT_EQ((SectorAddress{2, 1}.Head()), 0);
  EXPECT_EQ((SectorAddress{163, 1}.Cylinder()), 81);
}

}  // namespace
