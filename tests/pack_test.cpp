// d88pack: the files d88unpack took out, put back. Unedited, every kind of
// image comes back byte for byte; an edit changes its sectors and its
// directory bytes and nothing else; whatever can't be put back safely
// refuses the whole run and leaves every file as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "in_process.h"
#include "interrupt.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace d88build;
using namespace d88test;

class PackTest : public ToolTest {
 protected:
  // Runs d88pack in the working directory.
  ProgramResult Pack(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"d88pack"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram({.program = D88PACK_EXE, .args = argv, .cwd = work_});
  }
  // Unpacks `image` into work/tree, as a translator would start.
  void Unpack(const std::string& image, const std::vector<std::string>& extra = {}) {
    fs::create_directories(work_ / "tree");
    std::vector<std::string> args = {"-C", "tree"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(image);
    ASSERT_NE(Run(args).status, 2);
  }
  void Edit(const std::string& file, const Bytes& contents) {
    ASSERT_TRUE(WriteFile(work_ / "tree" / file, contents));
  }
  std::string New() const {
    return fs::exists(work_ / "new.d88") ? ReadFileBytes(work_ / "new.d88") : "<absent>";
  }
};

// Two files' bytes compared, a failure naming the first offset they differ
// at rather than printing megabytes.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) {
    return testing::AssertionSuccess();
  }
  if (got == "<absent>") {
    return testing::AssertionFailure() << "the file is absent";
  }
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) {
    ++at;
  }
  return testing::AssertionFailure() << got.size() << " bytes, " << want.size()
                                     << " wanted; first difference at offset 0x" << std::hex << at;
}

// --- Unedited, every image comes back as it was -----------------------------

// Trailing bytes after the last image, as some tools leave them.
Bytes WithTrailingBytes(Bytes file) {
  const Bytes tail = Pattern(300, 9);
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

Image FlaggedDisk() {
  Image image = DamagedDisk();
  image.tracks[5][0].status = 0xB0;   // OK's sector: a data CRC error
  image.tracks[2][1].deleted = 0x10;  // one of FULL's: deleted data
  return image;
}

Image DuplicateNamesDisk() {
  TitleDisk disk(Edition::k2D, "DUPLICATES");
  disk.AppendFile("TWICE", Pattern(1024, 1));
  disk.AppendFile("lower", Pattern(2048, 2));
  disk.AppendFile("TWICE", Pattern(3000, 3));
  return KeepTracks(disk.ToImage(), 1, 4);
}

Image JapaneseNamesDisk() {
  TitleDisk disk(Edition::k2HD, "\x83\x66\x83\x42\x83\x58\x83\x4e");
  const char* names[] = {
      "\xb1\xb2\xb3", "\x8a\xbf\x8e\x9a", "\x83\x5c\x83\x74\x83\x67", "CON", "A:B", "\x85\x40X",
      "100%"};
  uint32_t seed = 1;
  for (const char* name : names) {
    disk.AppendFile(name, Pattern(1500, seed++));
  }
  return KeepTracks(disk.ToImage(), 1, 4);
}

// Entries that share a sector: A covers 02 01 - 02 02, B 02 02.
Image OverlappingDisk() {
  TitleDisk disk(Edition::k2D, "OVERLAP");
  disk.AddFile("A", 2, 1, Pattern(2 * kSector, 1));
  disk.AddFile("B", 2, 2, Pattern(kSector, 2));
  return KeepTracks(disk.ToImage(), 1, 4);
}

// Entries no edit may be written into: one on the system tracks, one that
// runs past the last track of a 2D disk.
Image OutOfBoundsDisk() {
  TitleDisk disk(Edition::k2D, "BOUNDS");
  disk.AddFile("SYSTEM", 0, 2, Pattern(kSector, 1));
  disk.AddEntry(MakeEntry("PAST", 79, 5, 80, 2));
  return disk.ToImage();
}

struct RoundTripCase {
  std::string what;
  std::vector<std::string> options;  // of both programs
};

TEST_F(PackTest, AnUneditedTreeGivesTheSameFileByteForByte) {
  std::vector<std::pair<RoundTripCase, Bytes>> cases;
  for (const auto& entry : fs::directory_iterator(D88_REALWORLD_DIR)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".d88" || ext == ".d77") {
      cases.push_back({{entry.path().filename().string(), {}}, [&] {
                         const std::string s = ReadFileBytes(entry.path());
                         return Bytes(s.begin(), s.end());
                       }()});
    }
  }
  ASSERT_EQ(
      RunProgram({.program = D88SAMPLE_EXE, .args = {"d88sample", "sample.d88"}, .cwd = work_})
          .status,
      0);
  const std::string sample = ReadFileBytes(work_ / "sample.d88");
  fs::remove(work_ / "sample.d88");
  cases.push_back({{"the sample", {}}, Bytes(sample.begin(), sample.end())});
  const TwoDisks two;
  cases.push_back({{"two images, an unsupported one between", {}},
                   WithTrailingBytes(two.FileWithUnsupportedBetween())});
  cases.push_back({{"flagged and missing sectors", {}}, Build(FlaggedDisk())});
  cases.push_back({{"duplicate and lowercase names", {}}, Build(DuplicateNamesDisk())});
  cases.push_back({{"Japanese names, raw", {}}, Build(JapaneseNamesDisk())});
  cases.push_back({{"Japanese names, decoded", {"-O", "cp932"}}, Build(JapaneseNamesDisk())});
  cases.push_back({{"one image, -d", {"-d"}}, Build(DuplicateNamesDisk())});
  cases.push_back({{"entries that share a sector", {}}, Build(OverlappingDisk())});
  cases.push_back(
      {{"entries on the system tracks and past the disk", {}}, Build(OutOfBoundsDisk())});

  for (const auto& [c, bytes] : cases) {
    SCOPED_TRACE(c.what);
    ClearWork();
    const std::string image = WriteImage(bytes);
    Unpack(image, c.options);
    std::vector<std::string> args = {"-C", "tree", "-o", "new.d88"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(image);
    const ProgramResult run = Pack(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "nothing changed\n");
    EXPECT_TRUE(SameBytes(New(), Str(bytes)));
  }
}

// --- Edits: their sectors and directory bytes change, nothing else ----------

// A 2D disk with every track stored, so that where a sector's bytes lie in
// the file follows from its address:
//   TEXT  02 01 - 02 02    GFX  02 03    (02 04 - 02 05 free)
//   DATA  03 01 - 03 03    TWICE 03 04   TWICE 03 05   (tracks 04 and up free)
struct EditDisk {
  static constexpr int kS = 5;
  EditDisk() {
    TitleDisk disk(Edition::k2D, "EDITS");
    disk.AddFile("TEXT", 2, 1, Pattern(2 * kSector, 1));
    disk.AddFile("GFX", 2, 3, Pattern(kSector, 2));
    disk.AddFile("DATA", 3, 1, Pattern(3 * kSector, 3));
    disk.AddFile("TWICE", 3, 4, Pattern(kSector, 4));
    disk.AddFile("TWICE", 3, 5, Pattern(kSector, 5));
    image = disk.ToImage();
    file = Build(image);
  }
  // Where the data of a sector lies in the file: after the 688-byte header,
  // tracks of five 1040-byte records (a 16-byte record header, then data).
  static size_t DataOffset(int track, int sector) {
    return 0x2B0 + static_cast<size_t>(track * kS + sector - 1) * (16 + kSector) + 16;
  }
  // The file with `data` (padded to whole sectors) from (track, sector) on.
  void Put(int track, int sector, Bytes data) {
    data.resize((data.size() + kSector - 1) / kSector * kSector);
    for (size_t at = 0; at < data.size(); at += kSector) {
      std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), kSector,
                  file.begin() + static_cast<ptrdiff_t>(DataOffset(track, sector)));
      sector = sector == kS ? 1 : sector + 1;
      track += sector == 1 ? 1 : 0;
    }
  }
  // The file with entry k's extent (bytes 8 to 11, stored inverted) set.
  void SetExtent(int k, int start_track, int start_sector, int end_track, int end_sector) {
    const size_t at = DataOffset(1, 1) + static_cast<size_t>(k) * 16 + 8;
    const int bytes[] = {start_track, start_sector, end_track, end_sector};
    for (size_t b = 0; b < 4; ++b) {
      file[at + b] = static_cast<uint8_t>(~bytes[b]);
    }
  }

  Image image;
  Bytes file;
};

struct EditCase {
  std::string what;
  std::string file;  // in tree/000
  Bytes contents;
  std::vector<std::string> options;
  std::string out;  // the line for the file, or "" when refused
  std::string err;  // a line of standard error (besides the one for TWICE's entries)
  std::function<void(EditDisk&)> expect;  // the file it gives, from the original
};

TEST_F(PackTest, AnEditChangesItsSectorsAndDirectoryBytesAndNothingElse) {
  const Bytes two = Pattern(2 * kSector, 11);
  const Bytes short_one = Pattern(1000, 12);
  const Bytes three = Pattern(3 * kSector, 13);
  const std::vector<EditCase> cases = {
      {"same size",
       "TEXT",
       two,
       {},
       "000/TEXT  in place, 2 sectors",
       "",
       [&](EditDisk& d) { d.Put(2, 1, two); }},
      {"fewer sectors, not whole ones",
       "TEXT",
       short_one,
       {},
       "000/TEXT  in place, 2 -> 1 sectors, END:02 01",
       "d88pack: tree/000/TEXT: 1000 bytes, padded with zeros to 1 sector of 1024 bytes\n",
       [&](EditDisk& d) {
         d.Put(2, 1, short_one);
         d.SetExtent(1, 2, 1, 2, 1);
       }},
      {"larger, into the free sectors after it",
       "GFX",
       three,
       {"--grow"},
       "000/GFX  grown into 02 04 - 02 05, 1 -> 3 sectors, END:02 05 (--grow)",
       "",
       [&](EditDisk& d) {
         d.Put(2, 3, three);
         d.SetExtent(2, 2, 3, 2, 5);
       }},
      {"larger, moved to the lowest free run",
       "DATA",
       Pattern(4 * kSector, 14),
       {"--grow"},
       "000/DATA  moved to 04 01 - 04 04 (--grow)",
       "",
       [&](EditDisk& d) {
         d.Put(4, 1, Pattern(4 * kSector, 14));
         d.SetExtent(3, 4, 1, 4, 4);
       }},
      {"two entries of one name: the later's",
       "TWICE",
       Pattern(kSector, 15),
       {},
       "000/TWICE  in place, 1 sector",
       "",
       [&](EditDisk& d) { d.Put(3, 5, Pattern(kSector, 15)); }},
      {"larger, without --grow",
       "GFX",
       three,
       {},
       "",
       "d88pack: tree/000/GFX: needs 3 sectors, has 1; 382 free (--grow lets it take them): "
       "refused\n",
       nullptr},
  };
  const std::string twice =
      "d88pack: tree/000/TWICE: is the file of entry 5; entry 4 of the same name is left as it "
      "is\n";
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    ClearWork();
    EditDisk disk;
    const std::string image = WriteImage(disk.file);
    Unpack(image);
    Edit("000/" + c.file, c.contents);
    std::vector<std::string> args = {"-C", "tree", "-o", "new.d88"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(image);
    const ProgramResult run = Pack(args);
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir_ / "image.d88"), Str(EditDisk().file)));
    EXPECT_NE(run.err.find(twice), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    if (!c.expect) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(New(), "<absent>");
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out + "\n1 file changed, 3 the same\n");
    EXPECT_EQ(run.err.size(), twice.size() + c.err.size()) << run.err;
    c.expect(disk);
    EXPECT_TRUE(SameBytes(New(), Str(disk.file)));
    // Taken out again, the new image gives the edited file.
    fs::remove_all(work_ / "again");
    fs::create_directory(work_ / "again");
    ASSERT_EQ(Run({"-C", "again", "new.d88"}).status, 0);
    Bytes padded = c.contents;
    padded.resize((padded.size() + kSector - 1) / kSector * kSector);
    EXPECT_TRUE(SameBytes(ReadFileBytes(work_ / "again/000" / c.file), Str(padded)));
    // And the tree, put into the new image, changes nothing there: a file
    // padded to whole sectors is the same as its padded self.
    const ProgramResult again = Pack({"-C", "tree", "-o", "again.d88", "new.d88"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "nothing changed\n");
  }
}

// --- Refusals: nothing is written, the image is never touched --------------

// The temporary files a run leaves in the working directory: none, ever.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".tmp") {
      left.push_back(entry.path().filename().string());
    }
  }
  return left;
}

struct RefusalCase {
  std::string what;
  std::function<Bytes()> image;
  std::function<void(const fs::path& tree)> edit;  // in tree/, before the run
  std::vector<std::string> args;                   // before the image
  std::string err;                                 // a line of standard error
};

TEST_F(PackTest, WhatCantBePutBackSafelyIsRefusedAndNothingIsWritten) {
  const auto edit_disk = [] { return EditDisk().file; };
  const auto put = [](const char* file, Bytes contents) {
    return [=](const fs::path& tree) { ASSERT_TRUE(WriteFile(tree / "000" / file, contents)); };
  };
  const auto replace = [](const char* file, const std::function<void(const fs::path&)>& make) {
    return [=](const fs::path& tree) {
      fs::remove(tree / "000" / file);
      make(tree / "000" / file);
    };
  };
  const std::vector<std::string> out = {"-C", "tree", "-o", "new.d88"};
  std::vector<RefusalCase> cases = {
      // The tree's files.
      {"a directory", edit_disk,
       replace("TEXT", [](const fs::path& p) { fs::create_directory(p); }), out,
       "d88pack: tree/000/TEXT: is a directory: refused\n"},
      {"larger than any disk", edit_disk,
       [](const fs::path& tree) { fs::resize_file(tree / "000/TEXT", 3 << 20); }, out,
       "d88pack: tree/000/TEXT: 3145728 bytes is more than any disk holds: refused\n"},
      // The image's entries.
      {"a sector another entry claims", [] { return Build(OverlappingDisk()); },
       put("B", Pattern(kSector, 9)), out,
       "d88pack: tree/000/B: changed, but another entry claims its sector 02 02 too: refused\n"},
      {"the entry that shares it", [] { return Build(OverlappingDisk()); },
       put("A", Pattern(2 * kSector, 9)), out,
       "d88pack: tree/000/A: changed, but another entry claims its sector 02 02 too: refused\n"},
      {"on the system tracks", [] { return Build(OutOfBoundsDisk()); },
       put("SYSTEM", Pattern(kSector, 9)), out,
       "d88pack: tree/000/SYSTEM: changed, but its entry claims track 00 sector 02, on the system "
       "tracks: refused\n"},
      {"past the disk", [] { return Build(OutOfBoundsDisk()); },
       put("PAST", Pattern(2 * kSector, 9)), out,
       "d88pack: tree/000/PAST: changed, but its sectors can't take it (track 50 "
       "sector 01 is missing): refused\n"},
      {"a CRC error", [] { return Build(FlaggedDisk()); }, put("OK", Pattern(kSector, 9)), out,
       "d88pack: tree/000/OK: changed, but its sectors can't take it (track 05 sector "
       "01 is flagged (data CRC error)): refused\n"},
      {"a deleted mark", [] { return Build(FlaggedDisk()); }, put("FULL", Pattern(kSector, 9)), out,
       "d88pack: tree/000/FULL: changed, but its sectors can't take it (track 02 "
       "sector 02 is flagged (deleted data)): refused\n"},
      {"a missing sector", [] { return Build(FlaggedDisk()); },
       put("HOLED", Pattern(4 * kSector, 9)), out,
       "d88pack: tree/000/HOLED: changed, but its sectors can't take it (track 03 "
       "sector 03 is missing): refused\n"},
      // Command lines that would lose the image.
      {"-o naming the image",
       edit_disk,
       put("TEXT", Pattern(kSector, 9)),
       {"-C", "tree", "-o", "../image.d88"},
       "d88pack: ../image.d88: is the image file itself: write it with --in-place\n"},
      {"-o naming it another way",
       edit_disk,
       put("TEXT", Pattern(kSector, 9)),
       {"-C", "tree", "-o", "tree/../../image.d88"},
       "d88pack: tree/../../image.d88: is the image file itself: write it with --in-place\n"},
      {"neither -o nor --in-place",
       edit_disk,
       nullptr,
       {"-C", "tree"},
       "d88pack: say where the new image goes: -o NEW.d88 or --in-place\n"},
      {"both",
       edit_disk,
       nullptr,
       {"-C", "tree", "--in-place", "-o", "new.d88"},
       "d88pack: -o and --in-place can't go together\n"},
      {"-d for a file of two images",
       [] { return TwoDisks().File(); },
       nullptr,
       {"-C", "tree", "-d", "-o", "new.d88"},
       "d88pack: -d: ../image.d88 holds 2 images of the title; -d takes a file of one\n"},
  };
#ifndef _WIN32
  cases.push_back(
      {"a symbolic link", edit_disk,
       replace("TEXT", [](const fs::path& p) { fs::create_symlink("../../../image.d88", p); }), out,
       "d88pack: tree/000/TEXT: is a symbolic link, not followed: refused\n"});
  cases.push_back(
      {"a FIFO, which must not hold the run up", edit_disk,
       replace("TEXT", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }), out,
       "d88pack: tree/000/TEXT: not a regular file: refused\n"});
  cases.push_back({"-o naming a hard link of it",
                   edit_disk,
                   put("TEXT", Pattern(kSector, 9)),
                   {"-C", "tree", "-o", "link.d88"},
                   "d88pack: link.d88: is the image file itself: write it with --in-place\n"});
  if (::geteuid() != 0) {
    cases.push_back(
        {"unreadable", edit_disk,
         [](const fs::path& tree) { fs::permissions(tree / "000/TEXT", fs::perms::none); }, out,
         "d88pack: tree/000/TEXT: "});
  }
#endif
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    ClearWork();
    const Bytes bytes = c.image();
    const std::string image = WriteImage(bytes);
    Unpack(image);
#ifndef _WIN32
    fs::create_hard_link(dir_ / "image.d88", work_ / "link.d88");
#endif
    if (c.edit) {
      c.edit(work_ / "tree");
    }
    std::vector<std::string> args = c.args;
    args.push_back(image);
    const ProgramResult run = Pack(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir_ / "image.d88"), Str(bytes)));
    EXPECT_EQ(New(), "<absent>");
    EXPECT_EQ(Leftovers(work_), std::vector<std::string>{});
    EXPECT_EQ(Leftovers(dir_.path()), std::vector<std::string>{});
  }
}

// --- Ways of writing ---------------------------------------------------------

TEST_F(PackTest, DryRunWritesNothingAndInPlaceReplacesTheImageWhole) {
  const EditDisk disk;
  const std::string image = WriteImage(disk.file);
  Unpack(image);
  Edit("000/TEXT", Pattern(2 * kSector, 11));
  // A file of the tree no entry names is left out, with a word.
  Edit("000/EXTRA", Pattern(10, 1));
  const std::string extra =
      "d88pack: tree/000/EXTRA: no entry of the image names it: left out (d88pack doesn't add "
      "files)\n";

  ProgramResult run = Pack({"-C", "tree", "-n", image});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "000/TEXT  in place, 2 sectors\n1 file changed, 3 the same (-n: nothing written)\n");
  EXPECT_NE(run.err.find(extra), std::string::npos) << run.err;
  EXPECT_EQ(New(), "<absent>");
  EXPECT_EQ(ReadFileBytes(dir_ / "image.d88"), Str(disk.file));

#ifndef _WIN32
  fs::permissions(dir_ / "image.d88",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  // In place through a symbolic link (where one can be made): the file it
  // names is replaced, the link stays.
  std::string in_place = image;
#ifndef _WIN32
  fs::create_symlink("image.d88", dir_ / "link.d88");
  in_place = "../link.d88";
#endif
  run = Pack({"-C", "tree", "--in-place", in_place});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "000/TEXT  in place, 2 sectors\n1 file changed, 3 the same\n");
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.d88"));
#endif
  EditDisk edited;
  edited.Put(2, 1, Pattern(2 * kSector, 11));
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir_ / "image.d88"), Str(edited.file)));
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir_ / "image.d88").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  EXPECT_EQ(Leftovers(dir_.path()), std::vector<std::string>{});

  // Packed again, the tree and the image agree, and the file is left alone.
  const auto written = fs::last_write_time(dir_ / "image.d88");
  fs::last_write_time(dir_ / "image.d88", written - std::chrono::hours(1));
  run = Pack({"-C", "tree", "--in-place", image});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "nothing changed\n");
  EXPECT_EQ(fs::last_write_time(dir_ / "image.d88"), written - std::chrono::hours(1));
}

// Interrupted at any moment, the image is whole: the old one, or (once the
// rename is done) the new one; and no temporary file is left.
TEST_F(PackTest, AnInterruptedRunLeavesTheImageWhole) {
  const EditDisk disk;
  EditDisk edited;
  edited.Put(2, 1, Pattern(2 * kSector, 11));
  const std::string image = WriteImage(disk.file);
  Unpack(image);
  Edit("000/TEXT", Pattern(2 * kSector, 11));

  if (InProcessTool::CanWatch()) {
    // Stopped just after it said what it would change: nothing written.
    d88unpack::CatchInterrupts();
    InProcessTool pack(InProcessTool::Program::kPack);
    const ProgramResult run = pack.RunWatched(
        {"-C", (work_ / "tree").string(), "--in-place", (dir_ / "image.d88").string()},
        [](const std::string& out) {
          if (out.ends_with("in place, 2 sectors\n")) {
            std::raise(SIGINT);
          }
        });
    d88unpack::ClearInterrupt();
    std::signal(SIGINT, SIG_DFL);
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_TRUE(run.err.ends_with("d88pack: interrupted: nothing written\n")) << run.err;
    EXPECT_EQ(ReadFileBytes(dir_ / "image.d88"), Str(disk.file));
    EXPECT_EQ(Leftovers(dir_.path()), std::vector<std::string>{});
  }
  if (CanSignal()) {
    // A signal to the program at whatever point it has reached.
    // SIGKILL can't be caught: its temporary file stays, the image is whole.
    std::vector<int> signals = {SIGINT, SIGTERM};
#ifdef SIGKILL  // not on Windows, which can't signal here anyway
    const int kill = SIGKILL;
    signals.push_back(kill);
#else
    const int kill = 0;
#endif
    for (const int signal : signals) {
      SCOPED_TRACE(signal);
      ASSERT_TRUE(WriteFile(dir_ / "image.d88", disk.file));
      const ProgramResult run = RunProgram({.program = D88PACK_EXE,
                                            .args = {"d88pack", "-C", "tree", "--in-place", image},
                                            .cwd = work_,
                                            .output = Stdout::kPipe,
                                            .signal = signal,
                                            .signal_after_bytes = 1});
      const std::string now = ReadFileBytes(dir_ / "image.d88");
      if (run.status == 0) {
        EXPECT_TRUE(SameBytes(now, Str(edited.file)));
      } else {
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        EXPECT_TRUE(now == Str(disk.file) || now == Str(edited.file));
      }
      if (signal != kill) {
        EXPECT_EQ(Leftovers(dir_.path()), std::vector<std::string>{});
      }
    }
  }
}

// --- Sectors whose data is not their image's own ---------------------------

// A 2D disk of tracks 0 to 5 (README 02 01, PROG 02 02 - 02 03, DATA
// 02 04 - 03 05; tracks 04 and 05 free), the byte offset of a sector's data.
struct SmallDisk {
  static constexpr int kS = 5;
  SmallDisk() {
    TitleDisk disk(Edition::k2D, "SMALL");
    disk.AppendFile("README", Pattern(300, 1));
    disk.AppendFile("PROG", Pattern(2 * kSector, 2));
    disk.AppendFile("DATA", Pattern(7 * kSector, 3));
    image = KeepTracks(disk.ToImage(), 0, 6);
  }
  static uint32_t DataOffset(int track, int sector) {
    return 0x2B0 + static_cast<uint32_t>(track * kS + sector - 1) * (16 + kSector) + 16;
  }
  // The file with its disk size ending `into` bytes into the data of
  // (track, sector), where an image of other media starts.
  Bytes EndingInside(int track, int sector, uint32_t into) const {
    Image cut = image;
    cut.disk_size = DataOffset(track, sector) + into;
    Bytes file = Build(cut);
    file.resize(*cut.disk_size);
    Image other = image;
    other.media = 0x10;
    const Bytes next = Build(other);
    file.insert(file.end(), next.begin(), next.end());
    return file;
  }
  Image image;
};

// A damaged file can hold a sector whose data runs past its image's disk
// size (over the next image's header) or over the records of a track that
// runs into another: writing it would change another image, or what the
// reader finds on a track. d88pack refuses the edit instead.
TEST_F(PackTest, ASectorWhoseDataIsNotTheImagesOwnIsNeverWritten) {
  struct Case {
    std::string what;
    Bytes file;
    std::string edited;
    Bytes contents;
    std::vector<std::string> options;
    std::string err;
  };
  const SmallDisk disk;
  Image walk_into_readme = disk.image;
  walk_into_readme.track_offsets[0] = SmallDisk::DataOffset(2, 1);  // track 0's walk
  Image walk_into_directory = disk.image;
  walk_into_directory.track_offsets[0] = SmallDisk::DataOffset(1, 1);
  const std::vector<Case> cases = {
      {"in place, past the disk size",
       disk.EndingInside(3, 5, 100),
       "DATA",
       Pattern(7 * kSector, 9),
       {},
       "DATA: changed, but its sectors can't take it (track 03 sector 05: its data lies "
       "outside the image's disk size): refused\n"},
      {"grown, past the disk size",
       disk.EndingInside(5, 1, 100),
       "DATA",
       Pattern(13 * kSector, 9),
       {"--grow"},
       "DATA: needs 13 sectors, has 7; 5 free, none in one run that holds it: refused\n"},
      {"in place, over another track's record",
       Build(walk_into_readme),
       "README",
       Pattern(300, 9),
       {},
       "README: changed, but its sectors can't take it (track 02 sector 01: its data runs over "
       "a sector record of the file): refused\n"},
      {"shrunk, its entry over another track's record",
       Build(walk_into_directory),
       "PROG",
       Pattern(500, 9),
       {},
       "PROG: its entry is in track 01 sector 01, its data runs over a sector record of the file: "
       "refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearWork();
    const std::string image = WriteImage(c.file);
    Unpack(image);
    Edit("000/" + c.edited, c.contents);
    std::vector<std::string> args = {"-C", "tree", "-o", "new.d88"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(image);
    const ProgramResult run = Pack(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(New(), "<absent>");
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir_ / "image.d88"), Str(c.file)));
  }
}

}  // namespace
