// How a run ends when it can't go on, and what its status says: an
// interruption (Ctrl-C, a hang-up, a request to terminate) leaves no file
// cut short under its name; a file system that takes no more stops the run
// with one message; --strict fails a run that lost anything.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "in_process.h"
#include "interrupt.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace d88build;
using namespace d88test;

// Disks of many small files, so that a run takes long enough to be
// interrupted in the middle: `disks` full 2HD disks of one-sector files.
struct ManyFiles {
  explicit ManyFiles(int disks) {
    for (int d = 0; d < disks; ++d) {
      TitleDisk disk(Edition::k2HD, "MANY " + std::to_string(d));
      for (int f = 0; disk.next_track() < TrackCount(Edition::k2HD); ++f) {
        const std::string name = "F" + std::to_string(10000 + f);
        contents["00" + std::to_string(d) + "/" + name] =
            Str(Pattern(kSector, static_cast<uint32_t>(d * 10000 + f)));
        disk.AppendFile(name, Pattern(kSector, static_cast<uint32_t>(d * 10000 + f)));
      }
      images.push_back(disk.ToImage());
    }
  }
  std::vector<Image> images;
  std::map<std::string, std::string> contents;  // path -> what the file holds
};

using StopsTest = ToolTest;

// Whatever moment the signal comes at, every file left under its name is
// whole, standard output ends at a line's end, one line says what happened,
// and the process ends as the signal says.
TEST_F(StopsTest, AnInterruptedRunLeavesOnlyWholeFiles) {
  if (!CanSignal()) {
    GTEST_SKIP() << "no signals to send on Windows; a console's Ctrl-C can't be sent under Wine";
  }
  const ManyFiles many(4);
  const std::string image = WriteImages(many.images);
  const std::regex said(
      "d88unpack: interrupted: ([0-9]+) files? written(; '([^']*)' removed, "
      "it was incomplete)?\n");
  std::vector<int> signals = {SIGINT, SIGTERM};
#ifdef SIGHUP  // not on Windows, which skips above
  signals.push_back(SIGHUP);
#endif
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    ClearWork();
    const ProgramResult run = RunProgram({.program = D88UNPACK_EXE,
                                          .args = {"d88unpack", image},
                                          .cwd = work_,
                                          .output = Stdout::kPipe,
                                          .signal = signal,
                                          .signal_after_bytes = 4096});
    EXPECT_EQ(run.status, 128 + signal);
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.err, m, said)) << run.err;
    int files = 0;
    for (const auto& [path, what] : Output(/*whole_files=*/true)) {
      if (what != "<dir>") {
        ++files;
        EXPECT_EQ(what, many.contents.at(path)) << path;
      }
    }
    EXPECT_EQ(std::to_string(files), m[1].str());
    EXPECT_LT(files, static_cast<int>(many.contents.size()));
    if (m[2].matched) {
      EXPECT_FALSE(fs::exists(work_ / m[3].str())) << m[3];
    }
  }
}

// The file being written when the signal comes is removed, and named.
TEST_F(StopsTest, TheFileBeingWrittenIsRemoved) {
  if (!InProcessTool::CanWatch()) {
    GTEST_SKIP() << "needs a stream that calls back on output";
  }
  TitleDisk disk(Edition::k2D, "SMALL");
  disk.AppendFile("ONE", Pattern(kSector, 1));
  disk.AppendFile("TWO", Pattern(3 * kSector, 2));
  disk.AppendFile("THREE", Pattern(kSector, 3));
  const std::string image = (dir_ / "image.d88").string();
  ASSERT_TRUE(d88build::WriteFile(image, Build(disk.ToImage())));
  d88unpack::CatchInterrupts();
  InProcessTool tool;
  // The listing line of TWO comes out just before its file is written.
  const ProgramResult run =
      tool.RunWatched({"-C", work_.string(), image}, [](const std::string& out) {
        if (out.ends_with("TWO        START:02 02    END:02 04   SIZE:0c00\n")) {
          std::raise(SIGINT);
        }
      });
  d88unpack::ClearInterrupt();
  std::signal(SIGINT, SIG_DFL);
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_EQ(run.err, "d88unpack: interrupted: 1 file written; '" + work_.string() +
                         "/000/TWO' removed, it was incomplete\n");
  EXPECT_EQ(Output(), (Tree{{"000", "<dir>"}, {"000/ONE", Summary(Str(Pattern(kSector, 1)))}}));
}

#ifndef _WIN32
// A file system of its own, `size` big, mounted over `dir` in a mount
// namespace of this test's process (and of the programs it starts). Needs
// root or user namespaces; `error` says why not.
bool MountSmallFileSystem(const fs::path& dir, const char* size, bool read_only,
                          std::string* error) {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Not root: a user namespace in which this process is.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      *error = "no mount namespace can be made here";
      return false;
    }
    auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY);
      const bool ok =
          fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      return ok;
    };
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      *error = "the user namespace's ids can't be mapped";
      return false;
    }
  }
  const std::string options = std::string("size=") + size;
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0 ||
      (read_only &&
       ::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.c_str()) != 0)) {
    *error = "no file system can be mounted here";
    return false;
  }
  return true;
}
#endif

// The first write the file system refuses for lack of room stops the run:
// the partial file is removed, one message names it and says how many files
// were not written, and the status is 1.
TEST_F(StopsTest, AFileSystemThatTakesNoMoreStopsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a small file system of its own, which Wine can't mount";
#else
  if (D88_CROSS_BUILD) {
    GTEST_SKIP() << "mount namespaces are not for a program under an emulator";
  }
  // 100 files of one sector each on a 2D disk, then a second disk of 6.
  TitleDisk a(Edition::k2D, "A");
  for (int f = 0; f < 100; ++f) {
    a.AppendFile("F" + std::to_string(100 + f), Pattern(kSector, static_cast<uint32_t>(f)));
  }
  TitleDisk b(Edition::k2D, "B");
  for (int f = 0; f < 6; ++f) {
    b.AppendFile("G" + std::to_string(f), Pattern(kSector, 500 + static_cast<uint32_t>(f)));
  }
  const std::string image = WriteImages({a.ToImage(), b.ToImage()});
  fs::create_directory(work_ / "small");
  std::string error;
  // 128 KiB of room: about 30 files, a page each.
  if (!MountSmallFileSystem(work_ / "small", "128k", false, &error)) {
    GTEST_SKIP() << error;
  }
  const ProgramResult full = Run({"-C", "small", image});
  const Tree written = Snapshot(work_ / "small", true);
  ::umount2((work_ / "small").c_str(), MNT_DETACH);
  EXPECT_EQ(full.status, 1);
  const std::regex said(
      "d88unpack: small/000/(F[0-9]+): write failed: No space left on device: the run stops "
      "there; ([0-9]+) files were not written\n"
      "d88unpack: 1 image read, 0 skipped; ([0-9]+) files written whole, 0 written incomplete, "
      "([0-9]+) not written\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(full.err, m, said)) << full.err;
  int files = 0;
  for (const auto& [path, what] : written) {
    if (what != "<dir>") {
      ++files;
      EXPECT_EQ(what, Str(Pattern(kSector, static_cast<uint32_t>(std::stoi(path.substr(5)) - 100))))
          << path;
    }
  }
  EXPECT_FALSE(written.contains("000/" + m[1].str()));
  EXPECT_EQ(m[3].str(), std::to_string(files));
  EXPECT_EQ(std::stoi(m[2].str()), 106 - files);
  EXPECT_EQ(m[4].str(), m[2].str());
  // The listing ends with the file the run stopped at.
  const std::string last = full.out.substr(full.out.rfind('\n', full.out.size() - 2) + 1);
  EXPECT_TRUE(last.starts_with(m[1].str() + " ")) << last;
#endif
}

// A read-only file system stops the run at the first directory it can't
// make.
TEST_F(StopsTest, AReadOnlyFileSystemStopsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a small file system of its own, which Wine can't mount";
#else
  if (D88_CROSS_BUILD) {
    GTEST_SKIP() << "mount namespaces are not for a program under an emulator";
  }
  TwoDisks disks;
  const std::string image = WriteImage(disks.File());
  fs::create_directory(work_ / "ro");
  std::string error;
  if (!MountSmallFileSystem(work_ / "ro", "64k", true, &error)) {
    GTEST_SKIP() << error;
  }
  const ProgramResult run = Run({"-C", "ro", image});
  ::umount2((work_ / "ro").c_str(), MNT_DETACH);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "d88unpack: ro/000: cannot create directory: Read-only file system: the run stops "
            "there; 4 files were not written\n"
            "d88unpack: 0 images read, 1 skipped; 0 files written whole, 0 written incomplete, "
            "4 not written\n");
  EXPECT_EQ(run.out, kRecognised2D);
#endif
}

// Without --strict a run that lost files ends with status 0; with it, 1.
TEST_F(StopsTest, StrictFailsARunThatLostAnything) {
  TitleDisk flagged(Edition::k2D, "FLAGGED");
  flagged.AppendFile("ONE", Pattern(kSector, 1));
  Image flagged_image = KeepTracks(flagged.ToImage(), 1, 3);
  flagged_image.tracks[2][0].status = 0xB0;
  Image no_directory = SmallDisk().ToImage();
  no_directory.tracks.erase(1);
  Image unsupported;
  unsupported.media = 0x10;
  struct Case {
    const char* what;
    Bytes file;
    int status;  // with --strict; 0 without
  };
  const Case cases[] = {
      {"all read whole", TwoDisks().File(), 0},
      {"an unsupported image", TwoDisks().FileWithUnsupportedBetween(), 1},
      {"incomplete and missing files", Build(DamagedDisk()), 1},
      {"an unsafe name", Build(UnsafeNamesDisk()), 1},
      {"a file read from flagged sectors", Build(flagged_image), 1},
      {"no directory", Build(no_directory), 1},
      {"no image", Bytes(100, 0x1a), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = WriteImage(c.file);
    for (const bool list : {false, true}) {
      ClearWork();
      std::vector<std::string> args = {image};
      if (list) {
        args.insert(args.begin(), "-l");
      }
      const ProgramResult plain = Run(args);
      args.push_back("--strict");
      ClearWork();
      const ProgramResult strict = Run(args);
      EXPECT_EQ(plain.status, 0);
      EXPECT_EQ(strict.status, c.status);
      EXPECT_EQ(strict.out, plain.out);
      EXPECT_EQ(strict.err, plain.err);
    }
  }
}

}  // namespace
