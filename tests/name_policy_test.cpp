// The one policy for names: which file name, listing text and warning text
// a disk's name gets, and which names are one file, for each combination of
// the option, the locale, the terminal and the system (both systems are
// tried on every build: the policy takes the system's facts as a value).

#include "name_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "output.h"
#include "scratch.h"

namespace {

using d88unpack::Console;
using d88unpack::FileSystemNames;
using d88unpack::NameEncoding;
using d88unpack::NamePolicy;
using d88unpack::NameVerdict;

constexpr FileSystemNames kPosix = {.unicode = false, .case_blind = false};
constexpr FileSystemNames kWindows = {.unicode = true, .case_blind = true};
// The web page's build: names always decoded, its listing is text on a page.
constexpr FileSystemNames kWeb = {.unicode = true, .case_blind = false, .text_output = true};

const std::string kKanji = "\x8A\xBF\x8E\x9A";  // 漢字
const std::string kSo = "\x83\x5C";             // ソ, whose second byte is '\'
const std::string kControl = "\x1b[2J";

struct Setting {
  const char* what;
  FileSystemNames system;
  std::optional<NameEncoding> requested;
  bool shift_jis;  // the locale's (or the ANSI code page's) character set
  bool terminal;   // standard output is a terminal
};

NamePolicy PolicyFor(const Setting& s) {
  Console console;
  console.shift_jis = s.shift_jis;
  console.out_is_terminal = s.terminal;
  return {s.requested, console, s.system};
}

TEST(NamePolicyTest, FileNamesFollowTheOptionTheLocaleAndTheSystem) {
  struct Case {
    Setting setting;
    bool decoded;  // file names are decoded from code page 932
  };
  constexpr auto kCp932 = NameEncoding::kCp932;
  constexpr auto kRaw = NameEncoding::kRaw;
  const Case cases[] = {
      {{"no option", kPosix, std::nullopt, false, false}, false},
      {{"-O raw", kPosix, kRaw, false, true}, false},
      {{"-O cp932", kPosix, kCp932, false, false}, true},
      {{"-O cp932 on a terminal", kPosix, kCp932, false, true}, true},
      // The disk's bytes already are the locale's characters.
      {{"-O cp932 in a Shift-JIS locale", kPosix, kCp932, true, false}, false},
      {{"Windows", kWindows, std::nullopt, false, false}, true},
      {{"Windows, code page 932", kWindows, std::nullopt, true, false}, true},
      {{"Windows, -O cp932, console", kWindows, kCp932, false, true}, true},
      {{"web page", kWeb, std::nullopt, false, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.what);
    const NamePolicy names = PolicyFor(c.setting);
    struct Name {
      std::string raw;
      NameVerdict verdict;
      std::string file;
    };
    // The bytes as they stand, where the output tree takes them as one
    // component: on Windows (which never keeps names raw) ':' and '\\' are
    // separators too.
    const NameVerdict windows_unsafe =
        d88unpack::kThisSystem.unicode ? NameVerdict::kUnsafe : NameVerdict::kAsIs;
    const Name raw_names[] = {
        {"README", NameVerdict::kAsIs, "README"},
        {"A:B", windows_unsafe, "A:B"},
        {kKanji, NameVerdict::kAsIs, kKanji},
        {kSo, windows_unsafe, kSo},
        {"\\", windows_unsafe, "\\"},
        {"..", NameVerdict::kUnsafe, ".."},
        {"a/b", NameVerdict::kUnsafe, "a/b"},
        {"", NameVerdict::kUnsafe, ""},
    };
    const Name decoded_names[] = {
        {"README", NameVerdict::kAsIs, "README"}, {"A:B", NameVerdict::kEscaped, "A%3AB"},
        {kKanji, NameVerdict::kAsIs, "漢字"},     {kSo, NameVerdict::kAsIs, "ソ"},
        {"\\", NameVerdict::kUnsafe, ""},         {"..", NameVerdict::kUnsafe, ""},
        {"a/b", NameVerdict::kUnsafe, ""},        {"", NameVerdict::kUnsafe, ""},
    };
    for (const Name& n : c.decoded ? decoded_names : raw_names) {
      SCOPED_TRACE(n.raw);
      const d88unpack::FileName file = names.FileNameFor(n.raw);
      EXPECT_EQ(file.verdict, n.verdict);
      if (n.verdict != NameVerdict::kUnsafe) {
        EXPECT_EQ(file.name, n.file);
        EXPECT_TRUE(d88unpack::IsOneComponent(file.name));
      }
    }
  }
}

TEST(NamePolicyTest, ListingAndWarningTextNeverCarryControlBytesToATerminal) {
  struct Case {
    Setting setting;
    std::string kanji_listed;    // the listing column for 漢字, nine columns wide
    std::string control_listed;  // the listing text for ESC [ 2 J
    std::string control_warned;  // a warning's text for it
  };
  const std::string raw_kanji = kKanji + "     ";
  const Case cases[] = {
      {{"raw to a file", kPosix, std::nullopt, false, false}, raw_kanji, kControl, "\\x1b[2J"},
      {{"raw on a terminal", kPosix, std::nullopt, false, true}, raw_kanji, "\\x1b[2J", "\\x1b[2J"},
      {{"decoded", kPosix, NameEncoding::kCp932, false, false}, "漢字     ", "%1B[2J", "%1B[2J"},
      {{"Shift-JIS locale", kPosix, NameEncoding::kCp932, true, true},
       raw_kanji,
       "\\x1b[2J",
       "\\x1b[2J"},
      // A Windows console shows names decoded; redirected output has the
      // disk's bytes.
      {{"Windows console", kWindows, std::nullopt, false, true}, "漢字     ", "%1B[2J", "%1B[2J"},
      {{"Windows, redirected", kWindows, std::nullopt, true, false},
       raw_kanji,
       kControl,
       "\\x1b[2J"},
      // The page shows its listing as text: decoded, though no terminal.
      {{"web page", kWeb, std::nullopt, false, false}, "漢字     ", "%1B[2J", "%1B[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.what);
    const NamePolicy names = PolicyFor(c.setting);
    EXPECT_EQ(names.ListedInColumns(kKanji, 9), c.kanji_listed);
    EXPECT_EQ(names.Listed(kControl), c.control_listed);
    EXPECT_EQ(names.Warned(kControl), c.control_warned);
    EXPECT_EQ(names.ListedInColumns("README", 9), "README   ");
    EXPECT_EQ(names.ListedInColumns("LONGNAME_", 9), "LONGNAME_");
  }
}

TEST(NamePolicyTest, NamesCollideAsTheSystemComparesThem) {
  const NamePolicy posix = PolicyFor({"POSIX", kPosix, NameEncoding::kCp932, false, false});
  EXPECT_NE(posix.CollisionKey("readme"), posix.CollisionKey("README"));
  const NamePolicy windows = PolicyFor({"Windows", kWindows, std::nullopt, false, false});
  EXPECT_EQ(windows.CollisionKey("readme"), windows.CollisionKey("README"));
  EXPECT_EQ(windows.CollisionKey("ａｂ"), windows.CollisionKey("ＡＢ"));
  EXPECT_NE(windows.CollisionKey("ab"), windows.CollisionKey("ＡＢ"));
  const NamePolicy web = PolicyFor({"web page", kWeb, std::nullopt, false, false});
  EXPECT_NE(web.CollisionKey("readme"), web.CollisionKey("README"));
}

// Where names are always decoded, two names that differ only in a byte
// code page 932 can't decode stay two files: the byte is escaped, not
// dropped or replaced (the web page's file system would make both names
// one, the bytes not being UTF-8).
TEST(NamePolicyTest, DecodedNamesKeepUndecodableBytesApart) {
  for (const FileSystemNames system : {kWindows, kWeb}) {
    const NamePolicy names = PolicyFor({"decoded", system, std::nullopt, false, false});
    const d88unpack::FileName a = names.FileNameFor(kKanji + "\xFD");
    const d88unpack::FileName b = names.FileNameFor(kKanji + "\xFE");
    EXPECT_EQ(a.verdict, NameVerdict::kEscaped);
    EXPECT_EQ(b.verdict, NameVerdict::kEscaped);
    EXPECT_NE(a.name, b.name);
    EXPECT_NE(names.CollisionKey(a.name), names.CollisionKey(b.name));
    EXPECT_NE(names.Listed(kKanji + "\xFD"), names.Listed(kKanji + "\xFE"));
  }
}

TEST(OutputBoundaryTest, OnlyOneComponentNamesPass) {
  for (const std::string name : {"README", "map01_", "...", ".x", "a b", "%2E", "漢字"}) {
    EXPECT_TRUE(d88unpack::IsOneComponent(name)) << name;
  }
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "/", "../x",
                                                          "/tmp/x", std::string("a\0b", 3)}) {
    EXPECT_FALSE(d88unpack::IsOneComponent(name)) << name;
  }
  // Windows reads these as separators and stream names.
  EXPECT_EQ(d88unpack::IsOneComponent("a\\b"), !d88unpack::kThisSystem.unicode);
  EXPECT_EQ(d88unpack::IsOneComponent("a:b"), !d88unpack::kThisSystem.unicode);
}

// The output tree checks every name itself, whatever the layers above
// decided: nothing is made outside the directory, nothing is left behind.
TEST(OutputBoundaryTest, TheOutputTreeRefusesOtherNames) {
  d88test::ScratchDir scratch;
  std::filesystem::create_directory(scratch / "root");
  std::string error;
  const d88unpack::OutputDir root =
      d88unpack::OutputDir::OpenRoot((scratch / "root").string(), &error);
  ASSERT_TRUE(root.IsOpen()) << error;
  const uint8_t data[] = {1, 2, 3};
  d88unpack::OutputError failed;
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "../x", "sub/x", std::string("x\0y", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(root.WriteFile(name, data, sizeof data, &failed));
    EXPECT_EQ(failed.reason, "cannot create: not a plain name");
    EXPECT_FALSE(root.OpenSubdirectory(name, &failed).IsOpen());
    EXPECT_EQ(failed.reason, "cannot create directory: not a plain name");
  }
  EXPECT_EQ(d88test::Snapshot(scratch.path()), (d88test::Tree{{"root", "<dir>"}}));
  EXPECT_TRUE(root.WriteFile("x", data, sizeof data, &failed)) << failed.reason;
}

}  // namespace
