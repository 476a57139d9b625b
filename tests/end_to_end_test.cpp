// Whole runs of the program: the run over the images, the output tree, exit
// statuses, console encodings, and what happens when the image file or
// standard output fails.

#include <gtest/gtest.h>

#include <filesystem>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "win32_text.h"
#else
#include <iconv.h>
#include <sys/stat.h>
#endif

#include "in_process.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace d88build;
using namespace d88test;

using EndToEndTest = ToolTest;

TEST_F(EndToEndTest, ExtractsEveryImageIntoItsNumberedDirectory) {
  TwoDisks disks;
  ProgramResult run = Run({WriteImage(disks.File())});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, disks.Stdout());
  EXPECT_EQ(Output(), disks.Files());
}

TEST_F(EndToEndTest, SampleImageFromTheGenerator) {
  ProgramResult made =
      RunProgram({.program = D88SAMPLE_EXE, .args = {"d88sample", "../sample.d88"}, .cwd = work_});
  ASSERT_EQ(made.status, 0) << made.err;
  ProgramResult run = Run({"../sample.d88"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kSampleStdout);
  EXPECT_EQ(Output().size(), 8u);
  EXPECT_EQ(ReadFileBytes(work_ / "001/README").substr(0, 40),
            "This file came off the 2HD sample disk.\n");
  EXPECT_EQ(fs::file_size(work_ / "001/PROGRAM"), 12u * 1024);
}

// The sample generator takes its one word as the file to write, unless it
// looks like an option. (Its text ends lines as the system does.)
TEST_F(EndToEndTest, TheSampleGeneratorExplainsItself) {
  const std::string usage = "Usage: d88sample OUTPUT.d88";
  for (const std::string option : {"--help", "-h"}) {
    const ProgramResult help =
        RunProgram({.program = D88SAMPLE_EXE, .args = {"d88sample", option}, .cwd = work_});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"d88sample", "-x"}, {"d88sample"}, {"d88sample", "a", "b"}}) {
    const ProgramResult wrong = RunProgram({.program = D88SAMPLE_EXE, .args = args, .cwd = work_});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.err.starts_with(usage)) << wrong.err;
  }
  EXPECT_TRUE(Output().empty());
}

TEST_F(EndToEndTest, ImageFilesThatCannotBeRead) {
  fs::create_directory(dir_ / "dir.d88");
  struct Case {
    std::string path;
    std::string reason;
  };
#ifdef _WIN32
  // The system's own text for a missing file; the NUL device stands for
  // what is not a file on disk.
  const Case cases[] = {
      {"../missing.d88", win32::SystemErrorText(ERROR_FILE_NOT_FOUND)},
      {"../dir.d88", "is a directory"},
      {"NUL", "not a regular file"},
  };
#else
  // The tool must refuse the FIFO at once rather than wait for a writer.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.d88").c_str(), 0600), 0);
  const Case cases[] = {
      {"../missing.d88", "No such file or directory"},
      {"../dir.d88", "is a directory"},
      {"../fifo.d88", "not a regular file"},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProgramResult run = Run({c.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kCannotOpen + "d88unpack: " + c.path + ": " + c.reason + "\n");
  }
  EXPECT_TRUE(Output().empty());
}

// They say what the file holds instead.
TEST_F(EndToEndTest, FilesWithoutAUsableImageSucceed) {
  struct Case {
    size_t size;
    std::string why;
  };
  const std::string fewer =
      " bytes are fewer than an image header's 688; they are padding (every "
      "byte is 0x00)\n";
  const Case cases[] = {
      {0, "it is empty\n"},
      {100, "its 100" + fewer},
      {687, "its 687" + fewer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ProgramResult run = Run({WriteImage(Bytes(c.size, 0))});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "d88unpack: ../image.d88: the file holds no image: " + c.why +
                           "d88unpack: 0 images read, 0 skipped; 0 files written whole, 0 written "
                           "incomplete, 0 not written\n");
  }
  EXPECT_TRUE(Output().empty());
}

TEST_F(EndToEndTest, UnsupportedMediaAreSkippedWithoutADirectory) {
  TwoDisks disks;
  ProgramResult run = Run({WriteImage(disks.FileWithUnsupportedBetween())});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, kUnsupported +
                         "d88unpack: image 1 at offset 16288: media type 0x10 (2DD) is not one "
                         "this tool reads (0x00 2D, 0x20 2HD): skipped\n"
                         "d88unpack: 2 images read, 1 skipped; 4 files written whole, 0 written "
                         "incomplete, 0 not written\n");
  EXPECT_EQ(run.out, kRecognised2D + "\n[DISK A] -> 000\n" + disks.listing_a + kRecognised2HD +
                         "\n[DISK B] -> 002\n" + disks.listing_b);
  EXPECT_EQ(Output(), disks.Files("000", "002"));
}

TEST_F(EndToEndTest, OnlyTheFirst64ImagesAreRead) {
  const Image small = SmallDisk().ToImage();
  ProgramResult run = Run({WriteImages(std::vector<Image>(65, small))});
  EXPECT_EQ(run.status, 0);
  // Each image is 16288 bytes: the header and tracks 1 to 3.
  EXPECT_EQ(run.err,
            "d88unpack: ../image.d88: 16288 bytes after image 63 (from offset 1042432) are not "
            "read: at most 64 images are read; they are not padding (the bytes differ)\n"
            "d88unpack: 64 images read, 0 skipped; 64 files written whole, 0 written incomplete, "
            "0 not written\n");
  Tree expected;
  for (int i = 0; i < 64; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "%03d", i);
    expected[name] = "<dir>";
    expected[std::string(name) + "/GOOD"] = Summary(Str(SmallDisk().good));
  }
  EXPECT_EQ(Output(), expected);
}

// The Japanese messages in Shift-JIS (code page 932), converted from the
// UTF-8 text by the system.
#ifdef _WIN32
std::string ToShiftJis(const std::string& utf8) {
  const std::wstring wide = win32::WideFromUtf8(utf8);
  const int wide_size = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(932, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(932, 0, wide.data(), wide_size, out.data(), size, nullptr, nullptr);
  return out;
}
#else
std::string ToShiftJis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "no UTF-8 to CP932 conversion";
    return "";
  }
  std::string in = utf8;
  std::string out(in.size() * 2, '\0');
  char* from = in.data();
  size_t from_left = in.size();
  char* to = out.data();
  size_t to_left = out.size();
  EXPECT_NE(iconv(cd, &from, &from_left, &to, &to_left), static_cast<size_t>(-1)) << utf8;
  iconv_close(cd);
  out.resize(out.size() - to_left);
  return out;
}
#endif

TEST_F(EndToEndTest, MessagesFollowTheLocaleCharacterSet) {
  TwoDisks disks;
  const std::string path = WriteImage(disks.FileWithUnsupportedBetween());

  struct Case {
    const char* what;
    std::vector<std::string> env;
    bool sjis;
  };
#ifdef _WIN32
  // Redirected output is in the system's ANSI code page, whatever the
  // locale variables say.
  const Case cases[] = {
      {"ANSI code page", {}, GetACP() == 932},
      {"locale variables don't count", {"LC_ALL=ja_JP.SJIS"}, GetACP() == 932},
  };
#else
  // The Shift-JIS text expected comes from iconv, which Debian's cross
  // compilers bring without its conversion modules.
  if (iconv_t cd = iconv_open("CP932", "UTF-8"); cd != reinterpret_cast<iconv_t>(-1)) {
    iconv_close(cd);
  } else if (D88_CROSS_BUILD) {
    GTEST_SKIP() << "no UTF-8 to CP932 conversion in a cross-built program here";
  }

  // A Shift-JIS locale made for this test.
  ScratchDir locales;
  const std::string make = "localedef -f SHIFT_JIS -i ja_JP " + (locales / "ja_JP.SJIS").string() +
                           " --no-warnings=ascii >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "localedef failed";
  const std::string locpath = "LOCPATH=" + locales.path().string();

  const Case cases[] = {
      {"C locale", {}, false},
      {"UTF-8 locale", {"LC_ALL=C.UTF-8"}, false},
      {"installed Shift-JIS locale", {locpath, "LC_ALL=ja_JP.SJIS"}, true},
      {"LC_CTYPE decides", {locpath, "LC_ALL=", "LANG=C", "LC_CTYPE=ja_JP.SJIS"}, true},
      {"Shift-JIS locale that is not installed", {"LC_ALL=", "LANG=ja_JP.SJIS"}, true},
      {"CP932 by name", {"LC_ALL=ja_JP.CP932"}, true},
  };
#endif
  // The warnings after the Japanese message are in English whatever the
  // locale.
  const std::string unsupported_and_replaced =
      "d88unpack: image 1 at offset 16288: media type 0x10 (2DD) is not one this tool reads (0x00 "
      "2D, 0x20 2HD): skipped\n"
      "d88unpack: COMMON: written again for image 2 entry 1, replacing the file of image 0 entry "
      "1 (-d puts the files of every image in one directory)\n"
      "d88unpack: 2 images read, 1 skipped; 4 files written whole, 0 written incomplete, 0 not "
      "written\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = [&c](const std::string& utf8) { return c.sjis ? ToShiftJis(utf8) : utf8; };
    ProgramResult run = Run({path, "-d"}, c.env);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              text(kRecognised2D) + disks.listing_a + text(kRecognised2HD) + disks.listing_b);
    EXPECT_EQ(run.err, text(kUnsupported) + unsupported_and_replaced);
    ProgramResult missing = Run({"../missing.d88"}, c.env);
    EXPECT_EQ(missing.err.substr(0, missing.err.find('\n') + 1), text(kCannotOpen));
  }
}

// Whatever the run printed, standard output that can't be written makes it
// fail, and says so; an extraction still writes its files.
TEST_F(EndToEndTest, AFailedWriteToStandardOutputFailsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full, a device that refuses every write: Windows has none";
#endif
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  TwoDisks disks;
  const std::string two = WriteImage(disks.File());
  // The last thing this image's run prints is a warning, which flushes
  // standard output first: the final flush then finds nothing left to write.
  SmallDisk last_warns;
  last_warns.disk.AddEntry(MakeEntry("GONE", 40, 1, 40, 1));
  const std::string warns = WriteImage(last_warns.File(), "last_warns.d88");
  const std::string no_space =
      "d88unpack: cannot write to standard output: No space left on device\n";
  const std::string would_write_both =
      "d88unpack: 2 images read, 0 skipped; 4 files would be written whole, 0 would be written "
      "incomplete, 0 would not be written (-l: nothing was written)\n";

  struct Case {
    std::vector<std::string> args;
    std::string err;
    Tree tree;
  };
  const Case cases[] = {
      {{"-V"}, no_space, {}},
      {{"--help"}, no_space, {}},
      {{"-l", two}, no_space + would_write_both, {}},
      {{"-l", warns},
       "d88unpack: 000/GONE: first sector (track 28 sector 01) is not on the image: not written\n"
       "d88unpack: cannot write to standard output\n"
       "d88unpack: 1 image read, 0 skipped; 1 file would be written whole, 0 would be written "
       "incomplete, 1 would not be written (-l: nothing was written)\n",
       {}},
      {{two},
       no_space +
           "d88unpack: 2 images read, 0 skipped; 4 files written whole, 0 written incomplete, 0 "
           "not written\n",
       disks.Files()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ClearWork();
    ProgramResult run = RunToFile(c.args, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Output(), c.tree);
  }
}

// The image file shrinks after the scan counted its images: the image whose
// header is gone is reported, and the run fails after the others.
TEST_F(EndToEndTest, AnImageWhoseHeaderIsGoneIsReportedAndFails) {
  if (!InProcessTool::CanWatch()) {
    GTEST_SKIP() << "needs a stream that calls back on output";
  }
  TitleDisk disk(Edition::k2D, "KEPT");
  disk.AppendFile("FILE", Pattern(1024, 1));
  const Image image = KeepTracks(disk.ToImage(), 1, 3);
  const Bytes bytes = d88build::Build({image, image});
  WriteImage(bytes);
  const fs::path path = dir_ / "image.d88";

  // In process, to cut the file at a known point of the run.
  InProcessTool tool;
  bool cut = false;
  ProgramResult run =
      tool.RunWatched({"-C", work_.string(), path.string()}, [&](const std::string& out) {
        // Image 0 is being listed: image 1 loses all but 100 bytes.
        if (!cut && out.find("[KEPT] -> 000\n") != std::string::npos) {
          fs::resize_file(path, bytes.size() / 2 + 100);
          cut = true;
        }
      });
  ASSERT_TRUE(cut);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "d88unpack: image 1: cannot read its header\n"
            "d88unpack: 1 image read, 1 skipped; 1 file written whole, 0 written incomplete, 0 not "
            "written\n");
  EXPECT_EQ(run.out, kRecognised2D + "\n[KEPT] -> 000\n" +
                         "FILE       START:02 01    END:02 01   SIZE:0400\n");
  EXPECT_EQ(Output(), (Tree{{"000", "<dir>"}, {"000/FILE", Summary(Padded(Pattern(1024, 1)))}}));
}

}  // namespace
