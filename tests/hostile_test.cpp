// The whole tool against damaged input and hostile output trees: a valid
// file cut at every length, things planted where the output goes, output
// that can't be written, and entries past the track table.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>

#include "in_process.h"
#include "tool_fixture.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "win32_text.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace d88build;
using namespace d88test;

// A written file must have its listed size and hold the file's own bytes up
// to some point and zeros after it.
void ExpectPrefixThenZeros(const std::string& got, const std::string& full, const std::string& at) {
  ASSERT_EQ(got.size(), full.size()) << at;
  size_t k = 0;
  while (k < got.size() && got[k] == full[k]) {
    ++k;
  }
  for (size_t i = k; i < got.size(); ++i) {
    ASSERT_EQ(got[i], '\0') << at << ": byte " << i << " is neither the file's nor zero";
  }
}

// Both disks with an unsupported image between them, cut at every length
// from the whole file down: every run ends with status 0 or 1 and leaves
// nothing but numbered directories holding files that are a prefix of the
// right contents and zeros. The runs are in process; at a few lengths the
// real executable must do exactly the same.
TEST(TruncationSweep, EveryLengthRunsCleanly) {
  const TwoDisks disks;
  const Bytes bytes = disks.FileWithUnsupportedBetween();
  const Tree files = disks.Files("000", "002", true);
  ScratchDir dir;
  const fs::path path = dir / "in.d88";
  const fs::path out = dir / "out";
  ASSERT_TRUE(d88build::WriteFile(path, bytes));
  const std::vector<std::string> args = {"-C", out.string(), path.string()};
  InProcessTool tool;

  fs::create_directory(out);
  ProgramResult whole = tool.Run(args);
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(Snapshot(out, true), files);

  const size_t sample_step = bytes.size() / 23;
  for (size_t length = bytes.size(); length-- > 0;) {
    fs::remove_all(out);
    fs::create_directory(out);
    fs::resize_file(path, length);
    const std::string at = "length " + std::to_string(length);

    ProgramResult r = tool.Run(args);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << at << ": status " << r.status;
    const Tree tree = Snapshot(out, true);
    for (const auto& [name, contents] : tree) {
      auto it = files.find(name);
      ASSERT_NE(it, files.end()) << at << ": unexpected " << name;
      if (contents != "<dir>") {
        ExpectPrefixThenZeros(contents, it->second, at + " " + name);
      }
    }

    if (length % sample_step == 0 || (length < 700 && length % 50 == 0)) {
      fs::remove_all(out);
      fs::create_directory(out);
      ProgramResult p = RunProgram({.program = D88UNPACK_EXE,
                                    .args = {D88UNPACK_EXE, "-C", out.string(), path.string()},
                                    .cwd = dir.path()});
      ASSERT_EQ(p.status, r.status) << at;
      ASSERT_EQ(p.out, r.out) << at;
      ASSERT_EQ(p.err, r.err) << at;
      ASSERT_EQ(Snapshot(out, true), tree) << at;
    }
  }
  // Nothing was ever written beside the output directory.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.d88", "out"}));
}

using OutputTreeTest = ToolTest;

// What a case plants in the working directory before the run.
using Plant = std::function<void(const fs::path& work)>;

Plant Symlink(const std::string& at, const std::string& target) {
  return [=](const fs::path& work) {
    fs::create_directories((work / at).parent_path());
    fs::create_symlink(target, work / at);
  };
}

Plant PlantAt(const std::string& at, const std::function<void(const fs::path& path)>& make) {
  return [=](const fs::path& work) {
    fs::create_directories((work / at).parent_path());
    make(work / at);
  };
}

// Something stands where a numbered directory or an output file goes. A
// symbolic link is never followed, a hard link never written through, an
// existing file is replaced whatever its mode; what can't be used is
// reported, and the run goes on with the next file or image.
TEST_F(OutputTreeTest, PlantedEntriesAreNeverFollowedOrWrittenThrough) {
  const TwoDisks disks;
  const std::string image = WriteImage(disks.File());
  fs::create_directory(dir_ / "elsewhere");
  d88build::WriteFile(dir_ / "victim", {'k', 'e', 'e', 'p'});
  struct Case {
    const char* what;
    Plant plant;
    std::string err;
    Tree planted;                    // what stays of the planting, over the normal tree
    bool needs_permissions = false;  // relies on permission checks (skipped as root)
    bool symlink = false;            // plants a symbolic link
  };
  // Each run that warns ends with the summary: B's files are written when
  // image 0 is skipped, the other three when one file is not.
  const std::string skipped =
      ": image 0 skipped\n"
      "d88unpack: 1 image read, 1 skipped; 2 files written whole, 0 written incomplete, 0 not "
      "written\n";
  const std::string one_not_written =
      "d88unpack: 2 images read, 0 skipped; 3 files written whole, 0 written incomplete, 1 not "
      "written\n";
  const std::string link_file =
      "d88unpack: 000/COMMON: is a symbolic link, not followed\n" + one_not_written;
#ifdef _WIN32
  const std::string not_a_directory = win32::SystemErrorText(ERROR_DIRECTORY);
  const std::string is_a_directory = "is a directory";
#else
  const std::string not_a_directory = "Not a directory";
  const std::string is_a_directory = "Is a directory";
#endif
  const Case cases[] = {
      {"symbolic link to a directory for 000",
       Symlink("000", "../elsewhere"),
       "d88unpack: 000: is a symbolic link, not followed" + skipped,
       {{"000", "-> ../elsewhere"}},
       false,
       true},
      {"dangling symbolic link for 000",
       Symlink("000", "../nowhere"),
       "d88unpack: 000: is a symbolic link, not followed" + skipped,
       {{"000", "-> ../nowhere"}},
       false,
       true},
      {"regular file for 000",
       PlantAt("000", [](const fs::path& p) { d88build::WriteFile(p, {'x'}); }),
       "d88unpack: 000: cannot enter directory: " + not_a_directory + skipped,
       {{"000", "x"}}},
      {"symbolic link for a file",
       Symlink("000/COMMON", "../../victim"),
       link_file,
       {{"000/COMMON", "-> ../../victim"}},
       false,
       true},
      {"dangling symbolic link for a file",
       Symlink("000/COMMON", "../../created"),
       link_file,
       {{"000/COMMON", "-> ../../created"}},
       false,
       true},
      {"hard link for a file",
       PlantAt("001/COMMON",
               [this](const fs::path& p) { fs::create_hard_link(dir_ / "victim", p); }),
       "",
       {}},
      {"read-only file, longer than the new one",
       PlantAt("001/COMMON",
               [](const fs::path& p) {
                 d88build::WriteFile(p, Bytes(5000, 'o'));
                 fs::permissions(p, fs::perms::owner_read);
               }),
       "",
       {}},
      {"directory for a file",
       PlantAt("000/alpha_/inside", [](const fs::path& p) { fs::create_directory(p); }),
       "d88unpack: 000/alpha_: cannot create: " + is_a_directory + "\n" + one_not_written,
       {{"000/alpha_", "<dir>"}, {"000/alpha_/inside", "<dir>"}}},
      {"read-only output directory",
       PlantAt(".",
               [](const fs::path& p) {
                 fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec);
               }),
       "d88unpack: 000: cannot create directory: Permission denied: image 0 skipped\n"
       "d88unpack: 001: cannot create directory: Permission denied: image 1 skipped\n"
       "d88unpack: 0 images read, 2 skipped; 0 files written whole, 0 written incomplete, 0 not "
       "written\n",
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    // Symbolic links: MinGW's std::filesystem can't make them, and Wine
    // follows even those CreateSymbolicLinkW makes whatever the flags of the
    // open, so that the tool can't see them (tested on Linux). The read-only
    // attribute of a directory doesn't stop files being made in it.
    if (c.symlink || c.needs_permissions) {
      continue;
    }
#else
    if (c.needs_permissions && ::geteuid() == 0) {
      continue;  // directory permissions don't stop root
    }
#endif
    ClearWork();
    c.plant(work_);
    const Tree outside = Outside();
    ProgramResult run = Run({image});
    fs::permissions(work_, fs::perms::owner_all, fs::perm_options::add);

    EXPECT_EQ(run.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(run.err, c.err);
    Tree expected = c.needs_permissions ? Tree{} : disks.Files();
    for (const auto& [path, what] : c.planted) {
      if (path.find('/') == std::string::npos) {  // the planted 000 stands for its files
        std::erase_if(expected, [&](const auto& e) { return e.first.starts_with(path + "/"); });
      }
      expected[path] = what;
    }
    EXPECT_EQ(Output(), expected);
    EXPECT_EQ(Outside(), outside);
  }
}

// A file that can't be written in full is not left behind, and the run goes
// on. Files here may grow to 4096 bytes; a write past that fails. In
// process: the limit is set on this process around the run.
TEST_F(OutputTreeTest, AFileThatCannotBeWrittenInFullIsRemoved) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a file size limit (RLIMIT_FSIZE), which Windows doesn't have";
#else
  const TwoDisks disks;
  const std::string image = (dir_ / "image.d88").string();
  ASSERT_TRUE(d88build::WriteFile(image, disks.File()));
  InProcessTool tool;
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ProgramResult run = tool.Run({"-C", work_.string(), image});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  const std::string prefix = "d88unpack: " + work_.string() + "/";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, prefix + "000/alpha_: write failed: File too large\n" + prefix +
                         "001/BETA: write failed: File too large\n"
                         "d88unpack: 2 images read, 0 skipped; 2 files written whole, 0 written "
                         "incomplete, 2 not written\n");
  EXPECT_EQ(run.out, disks.Stdout());
  Tree expected = disks.Files();
  expected.erase("000/alpha_");
  expected.erase("001/BETA");
  EXPECT_EQ(Output(), expected);
#endif
}

using HostileImageTest = ToolTest;

// An entry on a track index past the track table, and one whose run steps
// off the last track index after its first sector.
TEST_F(HostileImageTest, EntriesPastTheTrackTable) {
  SmallDisk d;
  d.disk.AddEntry(MakeEntry("HIGH", 0xFF, 1, 0xFF, 2));
  d.disk.AddEntry(MakeEntry("LAST", 163, 5, 164, 1));
  Image image = d.ToImage();
  const Bytes last = Pattern(kSector, 163);
  d88build::Sector s;
  s.c = 81;
  s.h = 1;
  s.r = 5;
  s.data = last;
  image.tracks[163].push_back(s);

  ProgramResult run = Run({WriteImages({image})});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "d88unpack: 000/HIGH: first sector (track ff sector 01) is not on the image: not "
            "written\n"
            "d88unpack: 000/LAST: incomplete: the image holds 1024 of its 2048 bytes, the rest is "
            "zeros\n"
            "d88unpack: 1 image read, 0 skipped; 1 file written whole, 1 written incomplete, 1 "
            "not written\n");
  EXPECT_EQ(Output(true), (Tree{{"000", "<dir>"},
                                {"000/GOOD", Str(d.good)},
                                {"000/LAST", Str(last) + std::string(kSector, '\0')}}));
}

}  // namespace
