// Names in code page 932 as file names: decoded to UTF-8 (Windows always,
// elsewhere with -O cp932), escaped where a Windows name can't hold them,
// refused where they would leave the directory, and left as the disk has
// them without -O where the system allows any bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using d88build::Bytes;
using d88build::Edition;
using d88build::TitleDisk;
using d88test::Tree;

// A file name as the tests spell it: UTF-8, as the tree snapshot shows it.
std::string U8(const char8_t* text) {
  const std::u8string u8(text);
  return {u8.begin(), u8.end()};
}

struct NameCase {
  std::string raw;   // the entry's name bytes
  std::string file;  // the file it becomes, UTF-8; empty: not written
  bool warned;       // a warning names it
};

std::vector<NameCase> NameCases() {
  return {
      {"\xb1\xb2\xb3", U8(u8"ｱｲｳ"), false},                 // half-width katakana
      {"\x8a\xbf\x8e\x9a", U8(u8"漢字"), false},            // kanji
      {"\x83\x5c\x83\x74\x83\x67", U8(u8"ソフト"), false},  // 0x5C as a second byte
      {"CON", "CO%4E", true},                               // a device name
      {"A:B", "A%3AB", true},                               // a character Windows refuses
      {"\x85\x40X", "%85%40X", true},                       // an unassigned code
      {"X\xff", "X%FF", true},                              // a byte that is no character
      {"100%", "100%25", true},                             // '%' itself
      {"a\\b", "", true},                                   // a lone 0x5C: a separator
  };
}

class JapaneseNamesTest : public d88test::ToolTest {
 protected:
  // A 2D disk with one file of one sector per name, in the order given.
  std::string WriteNamesDisk(const std::vector<std::string>& names) {
    TitleDisk disk(Edition::k2D, "\x83\x66\x83\x42\x83\x58\x83\x4e");  // ディスク
    for (size_t i = 0; i < names.size(); ++i) {
      disk.AppendFile(names[i], Bytes(1024, static_cast<uint8_t>(i + 1)));
    }
    return WriteImage(d88build::Build(disk.ToImage()));
  }
};

TEST_F(JapaneseNamesTest, DecodedNamesAreEscapedWhereWindowsCantHoldThem) {
  const std::vector<NameCase> cases = NameCases();
  std::vector<std::string> raw;
  for (const NameCase& c : cases) {
    raw.push_back(c.raw);
  }
  const std::string image = WriteNamesDisk(raw);
  const d88test::ProgramResult result = Run({"-O", "cp932", image});
  EXPECT_EQ(result.status, 0) << result.err;
  Tree expected;
  expected["000"] = "<dir>";
  for (size_t i = 0; i < cases.size(); ++i) {
    const NameCase& c = cases[i];
    if (!c.file.empty()) {
      expected["000/" + c.file] = d88test::Summary(std::string(1024, static_cast<char>(i + 1)));
    }
    if (c.warned) {
      const std::string shown = c.file.empty() ? "a\\b_" : c.file;
      EXPECT_NE(result.err.find(c.file.empty() ? "unsafe file name \"a\\b_\": not written"
                                               : "written as \"" + c.file + "\""),
                std::string::npos)
          << shown << "\n"
          << result.err;
    }
  }
  EXPECT_EQ(Output(), expected);
}

TEST_F(JapaneseNamesTest, TheListingShowsDecodedNamesInNineColumns) {
  const std::string image = WriteNamesDisk({"\xb1\xb2\xb3", "\x8a\xbf\x8e\x9a", "ABC"});
  const d88test::ProgramResult result = Run({"-l", "-O", "cp932", image});
  EXPECT_EQ(result.status, 0);
#ifdef _WIN32
  // Redirected, standard output has the names as the disk holds them (only
  // a console shows them decoded), in the columns of their bytes.
  EXPECT_NE(result.out.find("\n[\x83\x66\x83\x42\x83\x58\x83\x4e] -> 000\n"
                            "\xb1\xb2\xb3        START:02 01    END:02 01   SIZE:0400\n"
                            "\x8a\xbf\x8e\x9a       START:02 02    END:02 02   SIZE:0400\n"
                            "ABC        START:02 03    END:02 03   SIZE:0400\n"),
            std::string::npos)
      << result.out;
#else
  // Half-width katakana take a column each, kanji two: every name column
  // is 9 columns wide.
  EXPECT_NE(result.out.find(U8(u8"\n[ディスク] -> 000\n"
                               u8"ｱｲｳ        START:02 01    END:02 01   SIZE:0400\n"
                               u8"漢字       START:02 02    END:02 02   SIZE:0400\n"
                               u8"ABC        START:02 03    END:02 03   SIZE:0400\n")),
            std::string::npos)
      << result.out;
#endif
}

TEST_F(JapaneseNamesTest, WithoutTheOptionNamesStayAsTheDiskHasThem) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names files in Unicode: names are always decoded there";
#endif
  const std::string image = WriteNamesDisk({"\x8a\xbf\x8e\x9a", "CON", "A:B"});
  const d88test::ProgramResult result = Run({image});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, d88test::kRecognised2D +
                            "\n[\x83\x66\x83\x42\x83\x58\x83\x4e] -> 000\n"
                            "\x8a\xbf\x8e\x9a       START:02 01    END:02 01   SIZE:0400\n"
                            "CON        START:02 02    END:02 02   SIZE:0400\n"
                            "A:B        START:02 03    END:02 03   SIZE:0400\n");
  const Tree tree = Output();
  EXPECT_TRUE(tree.contains("000/\x8a\xbf\x8e\x9a"));
  EXPECT_TRUE(tree.contains("000/CON"));
  EXPECT_TRUE(tree.contains("000/A:B"));
}

// In a Shift-JIS locale the disk's bytes already are the system's
// characters: they stay as they are, -O cp932 or not. In any other locale
// the option decodes and escapes them.
TEST_F(JapaneseNamesTest, TheLocaleDecidesWhetherTheOptionDecodes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names files in Unicode: names are always decoded there, whatever the "
                  "locale variables say";
#endif
  const std::string image = WriteNamesDisk({"\x8a\xbf\x8e\x9a", "A:B"});
  const std::string raw_listing =
      "\x8a\xbf\x8e\x9a       START:02 01    END:02 01   SIZE:0400\n"
      "A:B        START:02 02    END:02 02   SIZE:0400\n";
  const std::string raw_header = "\n[\x83\x66\x83\x42\x83\x58\x83\x4e] -> 000\n";
  const std::string decoded =
      U8(u8"\n[ディスク] -> 000\n"
         u8"漢字       START:02 01    END:02 01   SIZE:0400\n"
         u8"A:B        START:02 02    END:02 02   SIZE:0400\n");
  const Tree raw_files = {{"000", "<dir>"},
                          {"000/\x8a\xbf\x8e\x9a", d88test::Summary(std::string(1024, '\x01'))},
                          {"000/A:B", d88test::Summary(std::string(1024, '\x02'))}};
  const Tree decoded_files = {{"000", "<dir>"},
                              {"000/" + U8(u8"漢字"), d88test::Summary(std::string(1024, '\x01'))},
                              {"000/A%3AB", d88test::Summary(std::string(1024, '\x02'))}};
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::vector<std::string> options;
    bool decoded;
  };
  // The Shift-JIS locale need not be installed: its name says what it is.
  const std::vector<std::string> sjis = {"LC_ALL=", "LANG=ja_JP.SJIS"};
  const Case cases[] = {
      {"C locale", {}, {}, false},
      {"C locale, -O cp932", {}, {"-O", "cp932"}, true},
      {"UTF-8 locale", {"LC_ALL=C.UTF-8"}, {}, false},
      {"UTF-8 locale, -O cp932", {"LC_ALL=C.UTF-8"}, {"-O", "cp932"}, true},
      {"Shift-JIS locale", sjis, {}, false},
      {"Shift-JIS locale, -O cp932", sjis, {"-O", "cp932"}, false},
      {"Shift-JIS locale, -O raw", sjis, {"-O", "raw"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearWork();
    std::vector<std::string> args = c.options;
    args.push_back(image);
    const d88test::ProgramResult result = Run(args, c.env);
    EXPECT_EQ(result.status, 0);
    const size_t header = result.out.find('\n');
    EXPECT_EQ(result.out.substr(header + 1), c.decoded ? decoded : raw_header + raw_listing);
    EXPECT_EQ(Output(), c.decoded ? decoded_files : raw_files);
    EXPECT_EQ(result.err.find("can't be a file name as it stands") != std::string::npos, c.decoded)
        << result.err;
  }
}

// In a UTF-8 locale, names in Shift-JIS written and listed as bytes show
// garbled: one line, once a run, says so and names -O cp932.
TEST_F(JapaneseNamesTest, AUtf8LocaleGetsAHintAboutShiftJisNames) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names files in Unicode: names are always decoded there";
#endif
  const std::string image = WriteNamesDisk({"\x8a\xbf\x8e\x9a", "\xb1\xb2\xb3", "ABC"});
  const std::string hint =
      "d88unpack: names on this disk are Shift-JIS (code page 932), written and listed as its "
      "bytes; -O cp932 decodes them to UTF-8\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool hinted;
  };
  const Case cases[] = {
      {{image}, {"LC_ALL=C.UTF-8"}, true},
      {{"-l", image, "-d"}, {"LC_ALL=", "LANG=en_US.UTF-8"}, true},
      {{image}, {}, false},                               // the C locale shows bytes as they are
      {{"-O", "raw", image}, {"LC_ALL=C.UTF-8"}, false},  // asked for
      {{"-O", "cp932", image}, {"LC_ALL=C.UTF-8"}, false},
      {{image}, {"LC_ALL=", "LANG=ja_JP.SJIS"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + ::testing::PrintToString(c.env));
    ClearWork();
    const d88test::ProgramResult result = Run(c.args, c.env);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err.find(hint) != std::string::npos, c.hinted) << result.err;
    EXPECT_EQ(result.err.find(hint), result.err.rfind(hint));
  }
  // An ASCII disk gets none.
  ClearWork();
  const d88test::ProgramResult ascii =
      Run({WriteImage(d88build::Build(TitleDisk(Edition::k2D, "PLAIN").ToImage()))},
          {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(ascii.err, "");
}

// A name that is escaped is said so only for a file that is written.
TEST_F(JapaneseNamesTest, AnEscapedNameIsWarnedAboutOnlyWhenItsFileIsWritten) {
  TitleDisk disk(Edition::k2D, "DISK");
  disk.AppendFile("A:B", Bytes(1024, 1));
  disk.AddEntry(d88build::MakeEntry("C:D", 0x30, 1, 0x30, 1));  // not on the image
  const std::string image = WriteImage(d88build::Build(d88test::KeepTracks(disk.ToImage(), 1, 3)));
  const d88test::ProgramResult run = Run({"-O", "cp932", image});
  EXPECT_EQ(run.err,
            "d88unpack: image 0 entry 1: \"A:B\" (bytes 41 3a 42) can't be a file name as it "
            "stands: written as \"A%3AB\"\n"
            "d88unpack: 000/C%3AD: first sector (track 30 sector 01) is not on the image: not "
            "written\n"
            "d88unpack: 1 image read, 0 skipped; 1 file written whole, 0 written incomplete, 1 "
            "not written\n");
  const d88test::ProgramResult list = Run({"-l", "-O", "cp932", image});
  EXPECT_NE(list.err.find("can't be a file name as it stands: would be written as \"A%3AB\""),
            std::string::npos)
      << list.err;
  EXPECT_EQ(list.err.find("C:D"), std::string::npos) << list.err;
}

TEST_F(JapaneseNamesTest, NamesThatDifferOnlyInCase) {
  const std::string image = WriteNamesDisk({"ABC", "AbC"});
  const d88test::ProgramResult result = Run({"-O", "cp932", image});
  EXPECT_EQ(result.status, 0);
#ifdef _WIN32
  // One file: the later entry replaces the earlier, and says so.
  EXPECT_EQ(Output(),
            (Tree{{"000", "<dir>"}, {"000/AbC", d88test::Summary(std::string(1024, '\x02'))}}));
  EXPECT_NE(result.err.find("000/AbC: written again for image 0 entry 2, replacing the file of "
                            "entry 1 (names that differ only in case are one file here)"),
            std::string::npos)
      << result.err;
#else
  EXPECT_EQ(Output().size(), 3U);
  EXPECT_EQ(result.err, "");
#endif
}

TEST_F(JapaneseNamesTest, AnImagePathInJapaneseOpens) {
  TitleDisk disk(Edition::k2D, "JP");
  disk.AppendFile("FILE", Bytes(1024, 7));
  const fs::path path = dir_.path() / fs::path(u8"日本語のディスク.d88");
  ASSERT_TRUE(d88build::WriteFile(path, d88build::Build(disk.ToImage())));
  const d88test::ProgramResult result = Run({U8(u8"../日本語のディスク.d88")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Output().contains("000/FILE"));
}

}  // namespace
