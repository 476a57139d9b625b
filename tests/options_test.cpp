// The command line through the real program: what each option does to a
// run, list-only runs, the output directory, and the rules for what follows
// the image. Which spellings mean what is command_line_test's business.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

#include "name_policy.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace d88build;
using namespace d88test;

// "000" to "063".
bool IsNumbered(const std::string& name) {
  return name.size() == 3 && std::all_of(name.begin(), name.end(), ::isdigit) && name < "064";
}

// A list-only run's standard error in the words of a run: its summary says
// what would be written.
std::string AsRun(std::string err) {
  for (const auto& [list, run] :
       {std::pair<std::string, std::string>{" would not be written (-l: nothing was written)",
                                            " not written"},
        {", and would replace", ", replacing"},
        {" would be written", " written"}}) {
    for (size_t at = err.find(list); at != std::string::npos; at = err.find(list, at)) {
      err.replace(at, list.size(), run);
    }
  }
  return err;
}

class OptionsTest : public ToolTest {
 protected:
  OptionsTest() : image_(WriteImage(disks_.File(), "disks.d88")) {}

  TwoDisks disks_;
  const std::string image_;  // both disks, as passed from the working directory
};

TEST_F(OptionsTest, RefusedCommandLinesSayWhyAndShowTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string why;  // the line before the usage text, if any
  };
  const Case cases[] = {
      {{"-x", image_}, "d88unpack: unknown option '-x'\n"},
      {{"-C"}, "d88unpack: option '-C' needs a directory\n"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProgramResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.why + kUsage);
    EXPECT_TRUE(Output().empty());
  }
}

TEST_F(OptionsTest, HelpAndVersionPrintAndExtractNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  const Case cases[] = {{{"-h", image_}, "Usage: d88unpack [-l]"},
                        {{image_, "--help"}, "Usage: d88unpack [-l]"},
                        {{"-V", image_}, "d88unpack "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProgramResult r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(c.starts)) << r.out;
    EXPECT_TRUE(Output().empty());
  }
}

// The help names every option once, and its synopsis is the README's.
TEST_F(OptionsTest, HelpAgreesWithTheReadme) {
  const std::string readme = ReadFileBytes(D88_README);
  const std::string fence = "## Usage\n\n```\n";
  const size_t at = readme.find(fence);
  ASSERT_NE(at, std::string::npos);
  const std::string synopsis =
      readme.substr(at + fence.size(), readme.find('\n', at + fence.size()) - at - fence.size());
  // Whatever argument 0 is, the help names the program as it is typed.
  const ProgramResult help = RunProgram(
      {.program = D88UNPACK_EXE, .args = {"/some/where/d88unpack.exe", "--help"}, .cwd = work_});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: " + synopsis + "\n")) << help.out;
  for (const std::string option :
       {"-l, --list ", "-d ", "-v, --verbose ", "--strict ", "-C, --directory DIR ",
        "-O, --name-encoding ENC ", "-h, --help ", "-V, --version ", "  -- "}) {
    size_t n = 0;
    for (size_t i = help.out.find(option); i != std::string::npos;
         i = help.out.find(option, i + 1)) {
      ++n;
    }
    EXPECT_EQ(n, 1u) << option << "\n" << help.out;
  }
  const bool decoded_always = help.out.find("no raw names") != std::string::npos;
  EXPECT_EQ(decoded_always, d88unpack::kThisSystem.unicode) << help.out;
  // A usage error says where to look.
  const ProgramResult usage = Run({});
  EXPECT_TRUE(usage.err.ends_with("Try 'd88unpack --help' for more information.\n"));
}

// d88pack's help and the README's section on it: the same synopsis, and
// every spelling of every option the help lists is in the section.
TEST_F(OptionsTest, PackHelpAgreesWithTheReadme) {
  const std::string readme = ReadFileBytes(D88_README);
  const size_t from = readme.find("\n## Putting edited files back: d88pack\n");
  ASSERT_NE(from, std::string::npos);
  const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);
  const ProgramResult help = RunProgram(
      {.program = D88PACK_EXE, .args = {"/some/where/d88pack.exe", "--help"}, .cwd = work_});
  ASSERT_EQ(help.status, 0);
  const std::string usage = help.out.substr(0, help.out.find('\n'));
  ASSERT_TRUE(usage.starts_with("Usage: d88pack ")) << help.out;
  EXPECT_NE(section.find("```\n" + usage.substr(7) + "\n```"), std::string::npos) << usage;
  std::set<std::string> options;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    // "  -o, --output NEW    what it does": the spellings end at two spaces.
    const size_t first = line.find_first_not_of(' ');
    if (!line.starts_with("  ") || first == std::string::npos || line[first] != '-') {
      continue;
    }
    std::istringstream words(line.substr(first, line.find("  ", first) - first));
    for (std::string word; words >> word;) {
      if (word.starts_with("-")) {
        options.insert(word.ends_with(",") ? word.substr(0, word.size() - 1) : word);
      }
    }
  }
  for (const std::string& option : options) {
    EXPECT_NE(section.find("`" + option), std::string::npos) << option;
  }
  // The help's layout was read.
  EXPECT_TRUE(options.contains("--in-place") && options.contains("-O")) << help.out;
}

// A list-only run prints exactly what a run prints, warnings and status
// included (but for "would be written" in its summary), and writes nothing.
// The files: ours, one that can't be opened, and D88 files of other
// software, which list noise or nothing; every run of those stays inside
// its directory too.
TEST_F(OptionsTest, ListPrintsWhatARunPrintsAndWritesNothing) {
  struct File {
    std::string path;
    bool warns;  // whether a run of it has something to say on standard error
  };
  std::vector<File> files = {
      {WriteImage(disks_.FileWithUnsupportedBetween(), "unsupported.d88"), true},
      {WriteImage(Build(DamagedDisk()), "damaged.d88"), true},
      {WriteImage(Build(UnsafeNamesDisk()), "unsafe.d88"), true},
      {"../missing.d88", true},
  };
  for (const auto& entry : fs::directory_iterator(D88_REALWORLD_DIR)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".d88" || ext == ".d77") {
      files.push_back({entry.path().string(), false});
    }
  }
  const Tree outside = Outside();
  for (const File& file : files) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{file.path}, {file.path, "-d"}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      ClearWork();
      ProgramResult run = Run(args);
      EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
      if (file.warns) {
        EXPECT_NE(run.err, "");
      }
      const Tree written = Output();
      ClearWork();
      std::vector<std::string> list_args = {"-l"};
      list_args.insert(list_args.end(), args.begin(), args.end());
      ProgramResult list = Run(list_args);
      EXPECT_EQ(list.out, run.out);
      EXPECT_EQ(AsRun(list.err), run.err);
      EXPECT_EQ(list.status, run.status);
      EXPECT_TRUE(Output().empty());
      EXPECT_EQ(Outside(), outside);
      // A run without -d writes only into numbered directories, and every
      // file here but the missing one has an image of the title's media.
      if (args.size() == 1) {
        for (const auto& [path, what] : written) {
          EXPECT_TRUE(IsNumbered(path.substr(0, path.find('/')))) << path;
        }
        EXPECT_EQ(written.count("000"), file.path == "../missing.d88" ? 0u : 1u);
      }
    }
  }
}

TEST_F(OptionsTest, ListLeavesAnEarlierOutputTreeAlone) {
  ASSERT_EQ(Run({image_}).status, 0);
  d88build::WriteFile(work_ / "000/COMMON", {'o', 'l', 'd'});
  fs::remove(work_ / "001/BETA");
  const Tree before = Output();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-l", image_}, {"-ld", image_}}) {
    EXPECT_EQ(Run(args).status, 0);
    EXPECT_EQ(Output(), before);
  }
}

TEST_F(OptionsTest, DirectoryOptionExtractsUnderTheGivenDirectory) {
  struct Case {
    std::string dir;      // as given to -C
    std::string out_dir;  // where that is, relative to the working directory
  };
  const Case cases[] = {
      {"out", "out"},
      {"out/", "out"},
      {"nested/deeper", "nested/deeper"},
      {".", ""},
      {(dir_ / "absolute").string(), "../absolute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    ClearWork();
    fs::create_directories(work_ / c.out_dir);
    ProgramResult r = Run({"-C", c.dir, image_});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, disks_.Stdout());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Snapshot(work_ / c.out_dir), disks_.Files());
    if (!c.out_dir.empty()) {
      EXPECT_FALSE(fs::exists(work_ / "000"));
    }
  }
}

TEST_F(OptionsTest, DirectoryOptionNeedsAnExistingDirectory) {
  d88build::WriteFile(work_ / "plain", {'x'});
  const Tree before = Output();
  for (const char* dir : {"missing", "plain", "missing/sub"}) {
    for (const char* list : {"-C", "-lC"}) {
      SCOPED_TRACE(std::string(list) + " " + dir);
      ProgramResult r = Run({list, dir, image_});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(std::string("d88unpack: ") + dir + ": ")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(Output(), before);
    }
  }
}

// A path from the command line may hold control bytes too: every message
// shows them as \xNN, as it shows names from a disk.
TEST_F(OptionsTest, PathsInMessagesShowControlBytesEscaped) {
  const std::string title = "\x1b]0;T\x07";
  const std::string shown = "\\x1b]0;T\\x07";
  ProgramResult no_directory = Run({"-C", "out" + title, image_});
  EXPECT_EQ(no_directory.status, 1);
  EXPECT_TRUE(no_directory.err.starts_with("d88unpack: out" + shown +
                                           ": cannot use as output "
                                           "directory: "))
      << no_directory.err;
  ProgramResult no_image = Run({"../a" + title + ".d88"});
  EXPECT_EQ(no_image.status, 1);
  EXPECT_TRUE(no_image.err.starts_with(kCannotOpen + "d88unpack: ../a" + shown + ".d88: "))
      << no_image.err;
#ifndef _WIN32  // Windows names can't hold control characters
  fs::create_directory(work_ / ("out" + title));
  ProgramResult labelled = Run({"-C", "out" + title, WriteImages({DamagedDisk()})});
  EXPECT_TRUE(labelled.err.starts_with("d88unpack: out" + shown +
                                       "/000/HOLED: incomplete: the image holds 2048 of its "
                                       "4096 bytes, the rest is zeros\n"))
      << labelled.err;
#endif
}

TEST_F(OptionsTest, DirectoryOptionLabelsWarningsWithTheDirectory) {
  fs::create_directory(work_ / "out");
  ProgramResult r = Run({"-C", "out", WriteImages({DamagedDisk()})});
  EXPECT_EQ(
      r.err,
      "d88unpack: out/000/HOLED: incomplete: the image holds 2048 of its 4096 bytes, the rest "
      "is zeros\n"
      "d88unpack: out/000/GONE: first sector (track 04 sector 01) is not on the image: not "
      "written\n"
      "d88unpack: 1 image read, 0 skipped; 2 files written whole, 1 written incomplete, 1 not "
      "written\n");
  EXPECT_TRUE(fs::exists(work_ / "out/000/HOLED"));
  EXPECT_FALSE(fs::exists(work_ / "000"));
}

// -d before the image (with or without -C) or as the one word after it: the
// files of every image go straight into the output directory, and a later
// image's file replaces one of the same name.
TEST_F(OptionsTest, DashDPutsEveryFileInOneDirectory) {
  struct Case {
    std::vector<std::string> args;
    std::string out_dir;
  };
  const Case cases[] = {
      {{image_, "-d"}, ""},
      {{"-d", image_}, ""},
      {{"-d", "--", image_}, ""},
      {{"-d", image_, "-d"}, ""},
      {{"-d", "-C", "out", image_}, "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ClearWork();
    fs::create_directories(work_ / c.out_dir);
    ProgramResult r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kRecognised2D + disks_.listing_a + kRecognised2HD + disks_.listing_b);
    EXPECT_EQ(Snapshot(work_ / c.out_dir), disks_.Files("", ""));
  }
}

// The tool's options mean the same after the image file as before it.
TEST_F(OptionsTest, OptionsAfterTheImageMeanWhatTheyMeanBefore) {
  struct Case {
    std::vector<std::string> after;
    std::vector<std::string> before;
  };
  const Case cases[] = {
      {{image_, "-l"}, {"-l", image_}},
      {{image_, "--list", "-d"}, {"--list", "-d", image_}},
      {{image_, "-C", "out"}, {"-C", "out", image_}},
      {{image_, "--directory=out", "-d"}, {"-d", "--directory=out", image_}},
      {{image_, "-lCout"}, {"-lCout", image_}},
      {{image_, "-O", "cp932", "-v", "--strict"}, {"-O", "cp932", "-v", "--strict", image_}},
      {{image_, "-C"}, {"-C"}},
      {{image_, "-O", "utf8"}, {"-O", "utf8", image_}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.after));
    ClearWork();
    fs::create_directory(work_ / "out");
    const ProgramResult after = Run(c.after);
    const Tree after_tree = Output();
    ClearWork();
    fs::create_directory(work_ / "out");
    const ProgramResult before = Run(c.before);
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.out, before.out);
    EXPECT_EQ(after.err, before.err);
    EXPECT_EQ(after_tree, Output());
  }
}

// The other words after the image file follow rules of their own: "-d"
// alone means no numbered directories; one or two other words are ignored,
// each with a warning, a "-d" among two as well; three or more, or no
// image, are refused.
TEST_F(OptionsTest, ArgumentsAfterTheImageKeepTheirRules) {
  const std::string ignored = "' after the image file is ignored";
  const std::string unknown = ignored + ": it is not an option of this tool";
  const std::string dash_d =
      ignored + ": -d counts after the image file only as the one word there";
  struct Case {
    std::vector<std::string> args;
    int status;
    bool numbered;                      // whether the files went into numbered directories
    std::vector<std::string> warnings;  // before the summary, when the run goes ahead
  };
  const Case cases[] = {
      {{image_, "-d"},
       0,
       false,
       {"COMMON: written again for image 1 entry 1, replacing the file of image 0 entry 1 (-d "
        "puts the files of every image in one directory)"}},
      {{image_, "-D"}, 0, true, {"'-D" + unknown}},
      {{image_, "keep"}, 0, true, {"'keep" + ignored}},
      {{image_, "--lis"}, 0, true, {"'--lis" + unknown}},
      {{image_, "-d", "x"}, 0, true, {"'-d" + dash_d, "'x" + ignored}},
      {{image_, "x", "-d"}, 0, true, {"'x" + ignored, "'-d" + dash_d}},
      {{image_, "x", "y"}, 0, true, {"'x" + ignored, "'y" + ignored}},
      {{image_, "-d", "x", "y"}, 1, false, {}},
      {{"-C", "out", image_, "a", "b", "c"}, 1, false, {}},
      {{"-C", "out"}, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ClearWork();
    fs::create_directory(work_ / "out");
    ProgramResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 1) {
      EXPECT_EQ(r.err, kUsage);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Output(), (Tree{{"out", "<dir>"}}));
      continue;
    }
    std::string err;
    for (const std::string& w : c.warnings) {
      err += "d88unpack: " + w + "\n";
    }
    EXPECT_EQ(r.err, err +
                         "d88unpack: 2 images read, 0 skipped; 4 files written whole, 0 written "
                         "incomplete, 0 not written\n");
    Tree expected = c.numbered ? disks_.Files() : disks_.Files("", "");
    expected["out"] = "<dir>";
    EXPECT_EQ(Output(), expected);
  }
}

TEST_F(OptionsTest, DoubleDashEndsTheOptions) {
  // Images whose names look like options, in the directory the tool runs in.
  d88build::WriteFile(work_ / "-x.d88", disks_.File());
  d88build::WriteFile(work_ / "--list", disks_.File());
  const Tree images = Output();
  Tree expected = disks_.Files();
  expected.insert(images.begin(), images.end());

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--", "-x.d88"}, {"./-x.d88"}, {"--", "--list"}, {"--", "--list", "x"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProgramResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, disks_.Stdout());
    EXPECT_EQ(Output(), expected);
    fs::remove_all(work_ / "000");
    fs::remove_all(work_ / "001");
  }
  // Options before "--" still count.
  ProgramResult r = Run({"-l", "--", "--list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, disks_.Stdout());
  EXPECT_EQ(Output(), images);
}

}  // namespace
