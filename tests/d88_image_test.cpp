// The D88 reader on images built to show one behaviour each.

#include "d88_image.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "d88_builder.h"
#include "scratch.h"

namespace {

using d88::D88Image;
using d88build::Build;
using d88build::Bytes;
using d88build::Image;
using d88build::Sector;

Sector MakeSector(int c, int h, int r, int n, Bytes data) {
  Sector s;
  s.c = static_cast<uint8_t>(c);
  s.h = static_cast<uint8_t>(h);
  s.r = static_cast<uint8_t>(r);
  s.n = static_cast<uint8_t>(n);
  s.data = std::move(data);
  return s;
}

Bytes Fill(size_t size, uint8_t value) {
  return Bytes(size, value);
}

class ReaderTest : public ::testing::Test {
 protected:
  // Writes `bytes` as a file and opens it.
  void OpenBytes(const Bytes& bytes) {
    path_ = (dir_ / "image.d88").string();
    ASSERT_TRUE(d88build::WriteFile(path_, bytes));
    ASSERT_TRUE(reader_.Open(path_));
  }
  void OpenImage(const Image& image) {
    OpenBytes(Build(image));
    ASSERT_TRUE(reader_.SelectImage(0));
  }
  int Read(int track, int c, int h, int r, int n, int max = 4096) {
    buffer_.assign(static_cast<size_t>(std::max(max, 1)), 0);
    return reader_.ReadSector(track, c, h, r, n, buffer_.data(), max);
  }

  d88test::ScratchDir dir_;
  std::string path_;
  D88Image reader_;
  Bytes buffer_;
};

TEST(LittleEndianTest, AssemblesLowestByteFirst) {
  const uint8_t bytes[] = {0x34, 0x12, 0xFF, 0x80};
  EXPECT_EQ(d88::ReadLE16(bytes), 0x1234);
  EXPECT_EQ(d88::ReadLE16(bytes + 2), 0x80FF);
  EXPECT_EQ(d88::ReadLE32(bytes), 0x80FF1234u);
}

TEST_F(ReaderTest, NewReaderHasNothingCurrent) {
  D88Image fresh;
  EXPECT_FALSE(fresh.IsOpen());
  EXPECT_EQ(fresh.GetImageCount(), 0);
  EXPECT_EQ(fresh.GetMediaType(), -1);
  EXPECT_EQ(fresh.GetDiskName(), "");
  EXPECT_FALSE(fresh.SelectImage(0));
  uint8_t b[16];
  EXPECT_EQ(fresh.ReadSectors(0, 0, 0, 1, 0, b, 16), 0);
}

TEST_F(ReaderTest, ScanCountsCompleteHeaders) {
  Image one;
  one.name = "ONE";
  Bytes two_images = Build(std::vector<Image>{one, one});

  struct Case {
    const char* what;
    Bytes bytes;
    int images;
  };
  Bytes short_file(687, 0);
  Bytes with_tail = two_images;
  with_tail.resize(with_tail.size() + 687, 0x55);
  const Case cases[] = {
      {"empty file", {}, 0},
      {"shorter than a header", short_file, 0},
      {"two images", two_images, 2},
      {"a partial header after the last image", with_tail, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenBytes(c.bytes);
    EXPECT_EQ(reader_.GetImageCount(), c.images);
  }
}

// The disk size says where the next image starts. One below a header's
// length is one image and ends the scan, and with it every track lies at or
// past the disk size, so no track is there; one past the end of the file is
// one image, read as far as the file goes.
TEST_F(ReaderTest, DiskSizeDecidesWhereTheNextImageStarts) {
  struct Case {
    uint32_t disk_size;
    int images;
    int bytes;  // what track 0 sector 1 reads as
  };
  const Case cases[] = {
      {0, 1, 0}, {1, 1, 0}, {687, 1, 0}, {0x7FFFFFFF, 1, 1024}, {0xFFFFFFFF, 1, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk_size);
    Image first;
    first.tracks[0] = {MakeSector(0, 0, 1, 3, Fill(1024, 0x01))};
    first.disk_size = c.disk_size;
    Image second = first;
    second.disk_size.reset();
    OpenBytes(Build(std::vector<Image>{first, second}));
    EXPECT_EQ(reader_.GetImageCount(), c.images);
    ASSERT_TRUE(reader_.SelectImage(0));
    EXPECT_EQ(Read(0, 0, 0, 1, 3), c.bytes);
  }
  // A size of exactly one header is a valid, empty image.
  Image empty;
  empty.disk_size = 688;
  OpenBytes(Build(std::vector<Image>{empty, empty}));
  EXPECT_EQ(reader_.GetImageCount(), 2);
}

TEST_F(ReaderTest, ImagesChainBySizeAndSelectReadsEachHeader) {
  Image a;
  a.name = "FIRST";
  a.media = 0x00;
  a.tracks[0] = {MakeSector(0, 0, 1, 3, Fill(1024, 0xA1))};
  Image b;
  b.name = "0123456789ABCDEFtail";  // 16 bytes and no NUL among them
  b.media = 0x20;
  b.tracks[0] = {MakeSector(0, 0, 1, 3, Fill(1024, 0xB2))};
  Bytes bytes = Build(std::vector<Image>{a, b});
  OpenBytes(bytes);
  ASSERT_EQ(reader_.GetImageCount(), 2);
  EXPECT_EQ(reader_.GetImageOffset(1), static_cast<int64_t>(Build(a).size()));

  ASSERT_TRUE(reader_.SelectImage(1));
  EXPECT_EQ(reader_.GetMediaType(), 0x20);
  EXPECT_EQ(reader_.GetDiskName(), "0123456789ABCDEF");
  EXPECT_EQ(reader_.GetDiskSize(), Build(b).size());
  ASSERT_EQ(Read(0, 0, 0, 1, 3), 1024);
  EXPECT_EQ(buffer_[0], 0xB2);

  ASSERT_TRUE(reader_.SelectImage(0));
  EXPECT_EQ(reader_.GetDiskName(), "FIRST");
  ASSERT_EQ(Read(0, 0, 0, 1, 3), 1024);
  EXPECT_EQ(buffer_[0], 0xA1);

  // Selecting past the end leaves no image current, and nothing readable.
  EXPECT_FALSE(reader_.SelectImage(reader_.GetImageCount()));
  EXPECT_EQ(reader_.GetMediaType(), -1);
  EXPECT_EQ(reader_.GetDiskName(), "");
  EXPECT_EQ(Read(0, 0, 0, 1, 3), 0);
}

// A file of several gigabytes, sparse: images chain by their 32-bit disk
// sizes to offsets where a 32-bit file offset goes negative (past 2 GiB) or
// wraps (past 4 GiB), and tracks lie there too, one of them across 4 GiB.
TEST_F(ReaderTest, ImagesAndSectorsPastTwoAndFourGiB) {
#ifdef _WIN32
  GTEST_SKIP() << "the file is written sparse with POSIX calls; NTFS would need it marked sparse";
#else
  constexpr uint64_t kImage1 = 0xC0000000;                // 3 GiB
  constexpr uint64_t kImage2 = kImage1 + 0xFFFFFFF0;      // about 7 GiB
  constexpr uint32_t kFarTrack0 = 0x80000100;             // data past 2 GiB
  constexpr uint32_t kFarTrack1 = 0x40000000 - 16 - 512;  // data across 4 GiB
  auto data = [](uint32_t seed) { return d88build::Pattern(1024, seed); };
  // A track's records and data as Build lays them out after the header.
  auto track_bytes = [](std::vector<Sector> sectors) {
    Image alone;
    alone.tracks[0] = std::move(sectors);
    Bytes bytes = Build(alone);
    return Bytes(bytes.begin() + D88Image::kHeaderSize, bytes.end());
  };

  Image low;
  low.name = "LOW";
  low.tracks[0] = {MakeSector(0, 0, 1, 3, data(10))};
  low.track_offsets[1] = kFarTrack0;
  low.disk_size = static_cast<uint32_t>(kImage1);
  Image middle;
  middle.name = "MIDDLE";
  middle.tracks[0] = {MakeSector(0, 0, 1, 3, data(20))};
  middle.track_offsets[1] = kFarTrack1;
  middle.disk_size = static_cast<uint32_t>(kImage2 - kImage1);
  Image high;
  high.name = "HIGH";
  high.media = 0x20;
  high.tracks[0] = {MakeSector(0, 0, 1, 3, data(30)), MakeSector(0, 0, 2, 3, data(31))};
  const Bytes high_bytes = Build(high);

  const std::vector<std::pair<uint64_t, Bytes> > pieces = {
      {0, Build(low)},
      {kFarTrack0,
       track_bytes({MakeSector(0, 1, 1, 3, data(11)), MakeSector(0, 1, 2, 3, data(12))})},
      {kImage1, Build(middle)},
      {kImage1 + kFarTrack1,
       track_bytes({MakeSector(0, 1, 1, 3, data(21)), MakeSector(0, 1, 2, 3, data(22))})},
      {kImage2, high_bytes},
  };
  const uint64_t file_size = kImage2 + high_bytes.size();

  path_ = (dir_ / "large.d88").string();
  static_assert(sizeof(off_t) >= 8, "files past 2 GiB need a 64-bit off_t (_FILE_OFFSET_BITS=64)");
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // Sized first, so that a file system without sparse files or without room
  // for a file this large says so before anything is written.
  if (::ftruncate(fd, static_cast<off_t>(file_size)) != 0) {
    int error = errno;
    ::close(fd);
    ASSERT_TRUE(error == EFBIG || error == ENOSPC || error == EDQUOT) << std::strerror(error);
    GTEST_SKIP() << "the file system refuses a file of " << file_size
                 << " bytes: " << std::strerror(error);
  }
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  if (static_cast<uint64_t>(st.st_blocks) * 512 > (64u << 20)) {
    ::close(fd);
    GTEST_SKIP() << "the file system does not keep the file sparse";
  }
  for (const auto& [offset, bytes] : pieces) {
    ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    ASSERT_EQ(put, static_cast<ssize_t>(bytes.size()))
        << "at " << offset << ": " << std::strerror(errno);
  }
  ASSERT_EQ(::close(fd), 0);

  ASSERT_TRUE(reader_.Open(path_));
  ASSERT_EQ(reader_.GetImageCount(), 3);
  EXPECT_EQ(reader_.GetImageOffset(1), static_cast<int64_t>(kImage1));
  EXPECT_EQ(reader_.GetImageOffset(2), static_cast<int64_t>(kImage2));

  struct Case {
    int image;
    const char* name;
    int media;
    int track, h, r;
    uint32_t seed;
  };
  const Case cases[] = {
      {0, "LOW", 0x00, 0, 0, 1, 10},    {0, "LOW", 0x00, 1, 1, 1, 11},
      {0, "LOW", 0x00, 1, 1, 2, 12},    {1, "MIDDLE", 0x00, 0, 0, 1, 20},
      {1, "MIDDLE", 0x00, 1, 1, 1, 21}, {1, "MIDDLE", 0x00, 1, 1, 2, 22},
      {2, "HIGH", 0x20, 0, 0, 1, 30},   {2, "HIGH", 0x20, 0, 0, 2, 31},
  };
  // From the last image to the first, so that every selection moves back.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    const Case& c = *it;
    SCOPED_TRACE(testing::Message() << "image " << c.image << " track " << c.track << " R " << c.r);
    ASSERT_TRUE(reader_.SelectImage(c.image));
    EXPECT_EQ(reader_.GetDiskName(), c.name);
    EXPECT_EQ(reader_.GetMediaType(), c.media);
    ASSERT_EQ(Read(c.track, 0, c.h, c.r, 3, 1024), 1024);
    EXPECT_TRUE(buffer_ == data(c.seed));
  }
  EXPECT_EQ(reader_.GetDiskSize(), static_cast<uint32_t>(kImage1));

  // Runs over the far tracks, the one across 4 GiB included.
  for (int image : {0, 1}) {
    SCOPED_TRACE(image);
    ASSERT_TRUE(reader_.SelectImage(image));
    reader_.SetSectorRange(1, 2);
    Bytes run(2048);
    ASSERT_EQ(reader_.ReadSectors(1, 0, 1, 1, 3, run.data(), 2048), 2048);
    Bytes want = data(static_cast<uint32_t>(10 * image + 11));
    Bytes second = data(static_cast<uint32_t>(10 * image + 12));
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_TRUE(run == want);
  }
#endif
}

TEST_F(ReaderTest, SelectFailsWhenTheHeaderIsGoneSinceTheScan) {
  Image a;
  Bytes bytes = Build(std::vector<Image>{a, a});
  OpenBytes(bytes);
  ASSERT_EQ(reader_.GetImageCount(), 2);
  std::filesystem::resize_file(path_, bytes.size() - 1);
  EXPECT_TRUE(reader_.SelectImage(0));
  EXPECT_FALSE(reader_.SelectImage(1));
  EXPECT_EQ(reader_.GetMediaType(), -1);
}

TEST_F(ReaderTest, SectorLookupFollowsTheWalk) {
  // Track 0: records out of order, a duplicate ID, a shorter sector, and a
  // record with N = 1. Track 2: a record past the walk's end (count 2).
  Image image;
  image.tracks[0] = {
      MakeSector(0, 0, 3, 3, Fill(1024, 0x03)), MakeSector(0, 0, 1, 3, Fill(1024, 0x01)),
      MakeSector(0, 0, 1, 3, Fill(1024, 0xEE)), MakeSector(0, 0, 2, 3, Fill(300, 0x02)),
      MakeSector(0, 0, 4, 1, Fill(256, 0x04)),
  };
  image.tracks[2] = {MakeSector(1, 0, 1, 3, Fill(1024, 0x11)),
                     MakeSector(1, 0, 2, 3, Fill(1024, 0x12)),
                     MakeSector(1, 0, 3, 3, Fill(1024, 0x13))};
  for (Sector& s : image.tracks[2]) {
    s.count = 2;
  }
  image.tracks[4] = {MakeSector(2, 0, 1, 3, Fill(1024, 0x21)),
                     MakeSector(2, 0, 2, 3, Fill(1024, 0x22))};
  image.tracks[4][0].count = 0;  // a zero count ends the walk, even on a match
  // Track 6: a count of 65535 runs the walk on through track 7 to the end of
  // the file. Track 8: a first record that declares no data, so that its
  // data is walked as records. Track 10 (the last): a first record that
  // declares 65535 bytes, so that the walk skips the rest of the file.
  image.tracks[6] = {MakeSector(3, 0, 1, 3, Fill(1024, 0x31)),
                     MakeSector(3, 0, 2, 3, Fill(1024, 0x32))};
  image.tracks[7] = {MakeSector(3, 1, 1, 3, Fill(1024, 0x33))};
  for (Sector& s : image.tracks[6]) {
    s.count = 0xFFFF;
  }
  image.tracks[8] = {MakeSector(4, 0, 1, 3, Fill(1024, 0x41)),
                     MakeSector(4, 0, 2, 3, Fill(1024, 0x42))};
  image.tracks[8][0].data_size = 0;
  image.tracks[10] = {MakeSector(5, 0, 1, 3, Fill(1024, 0x51)),
                      MakeSector(5, 0, 2, 3, Fill(1024, 0x52))};
  image.tracks[10][0].data_size = 0xFFFF;
  OpenImage(image);

  struct Case {
    const char* what;
    int track, c, h, r, n, max;
    int bytes;
    uint8_t first;
  };
  const Case cases[] = {
      {"second record", 0, 0, 0, 1, 3, 4096, 1024, 0x01},
      {"first of two with one ID wins", 0, 0, 0, 1, 3, 4096, 1024, 0x01},
      {"first record", 0, 0, 0, 3, 3, 4096, 1024, 0x03},
      {"short data gives its size", 0, 0, 0, 2, 3, 4096, 300, 0x02},
      {"max bytes caps the copy", 0, 0, 0, 3, 3, 100, 100, 0x03},
      {"size code must match too", 0, 0, 0, 4, 3, 4096, 0, 0},
      {"N = 1 record", 0, 0, 0, 4, 1, 4096, 256, 0x04},
      {"no such R", 0, 0, 0, 9, 3, 4096, 0, 0},
      {"wrong C", 0, 1, 0, 1, 3, 4096, 0, 0},
      {"within the count", 2, 1, 0, 2, 3, 4096, 1024, 0x12},
      {"past the count", 2, 1, 0, 3, 3, 4096, 0, 0},
      {"zero count on a match", 4, 2, 0, 1, 3, 4096, 0, 0},
      {"within a count of 65535", 6, 3, 0, 2, 3, 4096, 1024, 0x32},
      {"a count of 65535 ends at the end of the file", 6, 3, 0, 9, 3, 4096, 0, 0},
      {"declared data size 0", 8, 4, 0, 1, 3, 4096, 0, 0},
      {"declared data size 65535", 10, 5, 0, 1, 3, 1024, 1024, 0x51},
      {"after a record of 65535 bytes", 10, 5, 0, 2, 3, 4096, 0, 0},
      {"absent track", 1, 0, 1, 1, 3, 4096, 0, 0},
      {"track index out of range", 164, 0, 0, 1, 3, 4096, 0, 0},
      {"negative track index", -1, 0, 0, 1, 3, 4096, 0, 0},
      {"ID values beyond a byte", 0, 256, 0, 1, 3, 4096, 0, 0},
      {"no room", 0, 0, 0, 1, 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.track, c.c, c.h, c.r, c.n, c.max), c.bytes);
    if (c.bytes > 0) {
      EXPECT_EQ(buffer_[0], c.first);
      EXPECT_EQ(buffer_[static_cast<size_t>(c.bytes - 1)], c.first);
    }
  }
}

TEST_F(ReaderTest, TrackTableEntriesOutsideTheImageAreAbsent) {
  // The next image's header starts with bytes that read as a record of
  // track 0 sector 1 with 1024 bytes of data: an entry of this image that
  // points there must still find nothing.
  Image next;
  next.name = std::string("\0\0\x01\x03\x01\0\0\0\0\0\0\0\0\0\0\x04", 16);
  next.disk_size = 0x7FFFFFFF;         // past the end of the file
  next.track_offsets[0] = 0x10000000;  // below its disk size, past the end of the file
  Image image;
  image.tracks[0] = {MakeSector(0, 0, 1, 3, Fill(1024, 0x01))};
  const uint32_t size = static_cast<uint32_t>(Build(image).size());
  image.track_offsets[1] = size;       // at the disk size
  image.track_offsets[2] = size + 16;  // past it
  image.track_offsets[3] = 688;        // track 0 again, through another entry
  image.track_offsets[4] = 0x20;       // inside the header
  OpenBytes(Build(std::vector<Image>{image, next}));
  ASSERT_EQ(reader_.GetImageCount(), 2);
  ASSERT_TRUE(reader_.SelectImage(0));
  EXPECT_EQ(Read(1, 0, 0, 1, 3), 0);
  EXPECT_EQ(Read(2, 0, 0, 1, 3), 0);
  EXPECT_EQ(Read(3, 0, 0, 1, 3), 1024);
  EXPECT_EQ(Read(4, 0, 0, 1, 3), 0);  // header bytes make no matching record
  ASSERT_TRUE(reader_.SelectImage(1));
  EXPECT_EQ(Read(0, 0, 0, 1, 3), 0);
}

TEST_F(ReaderTest, DataCutOffByEndOfFileIsMissing) {
  Image image;
  image.tracks[0] = {MakeSector(0, 0, 1, 3, Fill(1024, 0x01)),
                     MakeSector(0, 0, 2, 3, Fill(1024, 0x02)),
                     MakeSector(0, 0, 3, 3, Fill(1024, 0x03))};
  image.disk_size = 688 + 3 * 1040;
  Bytes bytes = Build(image);
  // Cut inside sector 2's data: sector 3's record is gone, sector 2 is short.
  bytes.resize(688 + 1040 + 16 + 500);
  OpenBytes(bytes);
  ASSERT_TRUE(reader_.SelectImage(0));
  EXPECT_EQ(Read(0, 0, 0, 1, 3), 1024);
  EXPECT_EQ(Read(0, 0, 0, 2, 3), 500);
  EXPECT_EQ(Read(0, 0, 0, 3, 3), 0);
  uint8_t run[3 * 1024];
  EXPECT_EQ(reader_.ReadSectors(0, 0, 0, 1, 3, run, sizeof run), 1024);
}

TEST_F(ReaderTest, RunsStepAcrossTracksWithinTheSectorRange) {
  // 2D geometry: 5 sectors per track, each sector's bytes name its position.
  Image image;
  for (int t = 0; t < 6; ++t) {
    for (int r = 1; r <= 5; ++r) {
      image.tracks[t].push_back(
          MakeSector(t / 2, t % 2, r, 3, Fill(1024, static_cast<uint8_t>(t * 16 + r))));
    }
  }
  OpenImage(image);
  reader_.SetSectorRange(1, 5);
  Bytes run(4 * 1024);
  ASSERT_EQ(reader_.ReadSectors(1, 0, 1, 5, 3, run.data(), 3 * 1024), 3 * 1024);
  EXPECT_EQ(run[0], 0x15);     // track 1 sector 5
  EXPECT_EQ(run[1024], 0x21);  // track 2 (C 1, H 0) sector 1
  EXPECT_EQ(run[2048], 0x22);

  ASSERT_EQ(reader_.ReadSectors(2, 1, 0, 5, 3, run.data(), 2 * 1024), 2 * 1024);
  EXPECT_EQ(run[1024], 0x31);  // track 3 (C 1, H 1) sector 1

  // A run of 2500 bytes takes pieces of 1024, 1024 and 452.
  run.assign(run.size(), 0);
  ASSERT_EQ(reader_.ReadSectors(0, 0, 0, 4, 3, run.data(), 2500), 2500);
  EXPECT_EQ(run[2499], 0x11);
  EXPECT_EQ(run[2500], 0x00);

  EXPECT_EQ(reader_.ReadSectors(0, 0, 0, 1, 3, run.data(), 0), 0);
  EXPECT_EQ(reader_.ReadSectors(0, 0, 0, 1, 3, run.data(), -5), 0);
  // Starting above the range never wraps: R 6 isn't there, so nothing.
  EXPECT_EQ(reader_.ReadSectors(0, 0, 0, 6, 3, run.data(), 1024), 0);
  // Running off the last track ends the run there.
  EXPECT_EQ(reader_.ReadSectors(5, 2, 1, 4, 3, run.data(), 4 * 1024), 2 * 1024);
}

TEST_F(ReaderTest, RunStopsBeforeAShortSector) {
  Image image;
  image.tracks[0] = {MakeSector(0, 0, 1, 3, Fill(1024, 1)), MakeSector(0, 0, 2, 3, Fill(512, 2)),
                     MakeSector(0, 0, 3, 3, Fill(1024, 3))};
  OpenImage(image);
  reader_.SetSectorRange(1, 3);
  uint8_t run[3 * 1024];
  EXPECT_EQ(reader_.ReadSectors(0, 0, 0, 1, 3, run, sizeof run), 1024);
  // A last piece that only needs the short sector's bytes still comes in full.
  EXPECT_EQ(reader_.ReadSectors(0, 0, 0, 1, 3, run, 1024 + 512), 1024 + 512);
}

TEST_F(ReaderTest, TracksLongerThanTheIndexAreStillWalkedToTheEnd) {
  // 70,000 records of no data on one track (more than the reader indexes per
  // track), the sought sector last. Every record says the track holds 65535,
  // but for the one at position 65534, which would end the walk.
  Image image;
  std::vector<Sector>& track = image.tracks[0];
  for (int i = 0; i < 70000; ++i) {
    Sector s = MakeSector(0, 0, 200, 0, {});
    s.count = i == 65534 ? 7 : 0xFFFF;
    track.push_back(s);
  }
  track.push_back(MakeSector(0, 0, 1, 3, Fill(1024, 0x5A)));
  track.back().count = 0xFFFF;
  OpenImage(image);
  EXPECT_EQ(Read(0, 0, 0, 1, 3), 1024);
  EXPECT_EQ(buffer_[0], 0x5A);
  EXPECT_EQ(Read(0, 0, 0, 2, 3), 0);
}

// Sector IDs of 0x80 and above in every byte are compared as unsigned bytes.
TEST_F(ReaderTest, HighSectorIdsMatchAsUnsignedBytes) {
  Image image;
  for (int v : {0x80, 0xA5, 0xFF}) {
    image.tracks[7].push_back(MakeSector(v, v ^ 0x01, v ^ 0x02, v == 0xFF ? 0xFF : 3,
                                         Fill(300, static_cast<uint8_t>(v))));
  }
  OpenImage(image);
  for (const Sector& s : image.tracks[7]) {
    SCOPED_TRACE(static_cast<int>(s.c));
    ASSERT_EQ(Read(7, s.c, s.h, s.r, s.n, 400), 300);
    EXPECT_EQ(buffer_[299], s.c);
    // The same bytes read as signed values name no sector.
    EXPECT_EQ(Read(7, static_cast<int8_t>(s.c), s.h, s.r, s.n, 400), 0);
  }
}

}  // namespace
