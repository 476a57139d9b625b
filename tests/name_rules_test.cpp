// Names from the disks as UTF-8: which file name each entry gets, that no two
// entries get one name and Windows accepts every one, the disk name shown in
// the listing, display widths and Windows' case folding.

#include "name_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cp932.h"

namespace {

using text::Cp932DisplayName;
using text::Cp932FileName;
using text::DisplayWidth;
using text::FileName;
using text::NameVerdict;
using text::PadToColumns;
using text::WindowsNameKey;

std::string Hex(const std::string& bytes) {
  std::string s;
  char buffer[4];
  for (unsigned char b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    s += buffer;
  }
  return s;
}

TEST(NamesTest, FileNamesForEntryNames) {
  constexpr NameVerdict kAsIs = NameVerdict::kAsIs;
  constexpr NameVerdict kEscaped = NameVerdict::kEscaped;
  constexpr NameVerdict kUnsafe = NameVerdict::kUnsafe;
  struct Case {
    std::string raw;
    NameVerdict verdict;
    std::string name;
  };
  const Case cases[] = {
      {"README", kAsIs, "README"},
      {"map01_", kAsIs, "map01_"},
      {"\xB6\xC5\xC3\xDE", kAsIs, "ｶﾅﾃﾞ"},            // half-width katakana
      {"\x8A\xBF\x8E\x9A", kAsIs, "漢字"},            // kanji
      {"\x83\x5C\x83\x74\x83\x67", kAsIs, "ソフト"},  // 0x5C as a trail byte
      {"\x87\x40\x81\x40", kAsIs, "①\u3000"},         // NEC row 13, ideographic space
      {"\xF0\x40", kAsIs, "\uE000"},                  // user-defined
      {"A.B", kAsIs, "A.B"},
      {" A", kAsIs, " A"},  // only trailing spaces go
      {"CONX", kAsIs, "CONX"},
      {"COM", kAsIs, "COM"},
      {"COMA", kAsIs, "COMA"},
      {"XCON", kAsIs, "XCON"},
      {"\x82\x62\x82\x6E\x82\x6D", kAsIs, "ＣＯＮ"},  // full-width is no device
      {"CON", kEscaped, "CO%4E"},
      {"con.txt", kEscaped, "co%6E.txt"},
      {"Aux.", kEscaped, "Au%78%2E"},
      {"COM1", kEscaped, "COM%31"},
      {"lpt9.a.b", kEscaped, "lpt%39.a.b"},
      {"COM0", kEscaped, "COM%30"},
      {"NUL .X", kEscaped, "NU%4C .X"},  // Windows ignores the space
      {"A:B", kEscaped, "A%3AB"},
      {"a%b", kEscaped, "a%25b"},
      {"%41", kEscaped, "%2541"},
      {"<>|?*\"", kEscaped, "%3C%3E%7C%3F%2A%22"},
      {"AB.", kEscaped, "AB%2E"},
      {"AB .", kEscaped, "AB%20%2E"},
      {"...", kEscaped, "%2E%2E%2E"},
      {". ", kEscaped, "%2E%20"},
      {"A\x01"
       "B",
       kEscaped, "A%01B"},
      {std::string("A\0B", 3), kEscaped, "A%00B"},
      {"\x7F", kEscaped, "%7F"},
      {"\x1B[2J", kEscaped, "%1B[2J"},
      {"\x80", kEscaped, "%80"},                // U+0080 is a control
      {"\xA0\xFD\xFF", kEscaped, "%A0%FD%FF"},  // no characters
      {"A\x81", kEscaped, "A%81"},              // lead byte at the end
      {"\x81\x20"
       "A",
       kEscaped, "%81 A"},               // no trail byte: only the lead
      {"\x85\x40", kEscaped, "%85%40"},  // unassigned pair
      {"\x85\x5C", kEscaped, "%85%5C"},  // 0x5C inside a pair
      {"\x87\x90", kEscaped, "%87%90"},  // duplicate of 81E0
      {"\x81\xE0", kAsIs, "≒"},
      {"\xED\x40", kEscaped, "%ED%40"},  // duplicate of FA5C
      {"\xFA\x5C", kAsIs, "纊"},
      {"", kUnsafe, ""},
      {".", kUnsafe, ""},
      {"..", kUnsafe, ""},
      {"/", kUnsafe, ""},
      {"A/B", kUnsafe, ""},
      {"\x5C", kUnsafe, ""},
      {"A\x5C"
       "B",
       kUnsafe, ""},
      {"\x5C\x83", kUnsafe, ""},
      {"\x83\x5C\x5C", kUnsafe, ""},  // the second 0x5C stands alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.raw));
    FileName f = Cp932FileName(c.raw);
    EXPECT_EQ(f.verdict, c.verdict);
    EXPECT_EQ(f.name, c.name);
  }
}

// What Windows accepts as the name of a file in a directory.
bool WindowsAccepts(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') {
    return false;
  }
  for (unsigned char c : name) {
    if (c < 0x20 || std::string("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string::npos) {
      return false;
    }
  }
  std::string device = name.substr(0, name.find('.'));
  while (!device.empty() && device.back() == ' ') {
    device.pop_back();
  }
  for (char& c : device) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (device == "CON" || device == "PRN" || device == "AUX" || device == "NUL") {
    return false;
  }
  return !(device.size() == 4 && (device.starts_with("COM") || device.starts_with("LPT")) &&
           device[3] >= '1' && device[3] <= '9');
}

// Reads a file name back into the entry's bytes: %XX is a byte, any other
// character the code Windows writes it with. Empty if the name can't be read.
class NameReader {
 public:
  NameReader() {
    for (int b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      char32_t cp = 0;
      if (text::DecodeCp932(&byte, 1, &cp) == 1) {
        code_of_[cp] = std::string(1, static_cast<char>(b));
      }
    }
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        const uint8_t pair[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
        char32_t cp = 0;
        if (text::DecodeCp932(pair, 2, &cp) == 2 && !text::IsCp932Duplicate(pair[0], pair[1])) {
          code_of_[cp] = std::string(reinterpret_cast<const char*>(pair), 2);
        }
      }
    }
  }

  std::string Read(const std::string& name) const {
    std::string raw;
    for (size_t i = 0; i < name.size();) {
      if (name[i] == '%') {
        raw.push_back(static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16)));
        i += 3;
        continue;
      }
      // Each character of a name is one whole UTF-8 sequence.
      const auto lead = static_cast<unsigned char>(name[i]);
      const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      std::string utf8 = name.substr(i, length);
      auto it = code_by_utf8().find(utf8);
      if (it == code_by_utf8().end()) {
        return "";
      }
      raw += it->second;
      i += length;
    }
    return raw;
  }

 private:
  const std::map<std::string, std::string>& code_by_utf8() const {
    if (by_utf8_.empty()) {
      for (const auto& [cp, code] : code_of_) {
        std::string utf8;
        text::AppendUtf8(cp, &utf8);
        by_utf8_[utf8] = code;
      }
    }
    return by_utf8_;
  }
  std::map<char32_t, std::string> code_of_;
  mutable std::map<std::string, std::string> by_utf8_;
};

// Every name of one and two bytes and a large sample of longer ones, drawn
// from the bytes that matter: each name that is written reads back to its
// own bytes (so no two names share a file), and Windows accepts it.
TEST(NamesTest, DistinctNamesGiveDistinctNamesWindowsAccepts) {
  const NameReader reader;
  std::map<std::string, std::string> seen;  // file name -> entry name
  std::set<std::string> tried;
  int checked = 0;
  auto check = [&](const std::string& raw) {
    const FileName f = Cp932FileName(raw);
    if (f.verdict == NameVerdict::kUnsafe) {
      EXPECT_TRUE(raw.empty() || raw == "." || raw == ".." ||
                  raw.find_first_of("/\\") != std::string::npos)
          << Hex(raw);
      return;
    }
    ++checked;
    EXPECT_TRUE(WindowsAccepts(f.name)) << Hex(raw) << "-> " << f.name;
    EXPECT_EQ(reader.Read(f.name), raw) << Hex(raw) << "-> " << f.name;
    auto [it, fresh] = seen.emplace(f.name, raw);
    EXPECT_TRUE(fresh) << Hex(raw) << "and " << Hex(it->second) << "both -> " << f.name;
    EXPECT_EQ(f.verdict == NameVerdict::kEscaped, f.name.find('%') != std::string::npos);
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      check(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
  }
  // Bytes with a rule of their own, lead bytes of each kind, the trail bytes
  // at the edges, and a duplicate code's halves.
  const std::vector<uint8_t> alphabet = {
      0x00, 0x1F, ' ',  '%',  '.',  ':',  '4',  '1',  'A',  'C',  'L',  'M',  'N',  'O',  'P',
      'T',  'U',  'X',  'c',  'n',  'o',  0x5C, 0x7F, 0x80, 0x81, 0x83, 0x85, 0x87, 0x90, 0x9F,
      0xA0, 0xB1, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xFA, 0xFC, 0xFD, 0xFF, 0x40, 0x7E};
  std::mt19937 random(932);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(3, 9);
  for (int n = 0; n < 200000; ++n) {
    std::string raw;
    for (int k = length(random); k > 0; --k) {
      raw.push_back(static_cast<char>(alphabet[pick(random)]));
    }
    if (tried.insert(raw).second) {
      check(raw);
    }
  }
  EXPECT_GT(checked, 150000);
}

TEST(NamesTest, DiskNamesForDisplay) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      {"SAMPLE DISK 2D", "SAMPLE DISK 2D"},
      {"\x83\x51\x81\x5B\x83\x80 Disk", "ゲーム Disk"},
      {"100% <OK>.", "100% <OK>."},  // only a file name needs these escaped
      {"\x87\x90", "≒"},             // a duplicate code is still its character
      {"A\x81", "A%81"},
      {"\x85\x40\x85", "%85%40%85"},
      {"\x1B[2J\x7F", "%1B[2J%7F"},  // no control character reaches the terminal
      {"\xB1\xFF", "ｱ%FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp932DisplayName(c.raw), c.shown) << Hex(c.raw);
  }
}

TEST(NamesTest, DisplayWidthAndPadding) {
  struct Case {
    std::string text;
    int width;
  };
  const Case cases[] = {
      {"", 0},         {"README", 6},   {"ｶﾅﾃﾞ", 4}, {"漢字", 4}, {"ソフト_", 7},
      {"①Ⅰ", 4},       {"αЖ─", 6},      {"ＡＢ", 4}, {"A%81", 4}, {"\uE000", 2},
      {"\xFF\xE3", 2}, {"\xE3\x81", 2},  // malformed UTF-8: a column a byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
  }
  // Over the whole code page: a character is as wide as its code is long,
  // as a terminal for the code page shows it.
  for (int lead = 0; lead < 256; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      const uint8_t bytes[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
      char32_t cp = 0;
      const int length = text::DecodeCp932(bytes, 2, &cp);
      if (length == 2 || (length == 1 && trail == 0)) {
        std::string utf8;
        text::AppendUtf8(cp, &utf8);
        EXPECT_EQ(DisplayWidth(utf8), length) << std::hex << lead << " " << trail;
      }
    }
  }

  EXPECT_EQ(PadToColumns("README", 9), "README   ");
  EXPECT_EQ(PadToColumns("漢字", 9), "漢字     ");
  EXPECT_EQ(PadToColumns("ｶﾅ漢", 9), "ｶﾅ漢     ");
  EXPECT_EQ(PadToColumns("漢字漢字ab", 9), "漢字漢字ab");  // already wider
  EXPECT_EQ(PadToColumns("CO%4E%2E", 9), "CO%4E%2E ");
}

TEST(NamesTest, WindowsCaseFolding) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"readme", "README", true}, {"co%6E.txt", "CO%6E.TXT", true},
      {"ａｂｚ", "ＡＢＺ", true}, {"αβω", "ΑΒΩ", true},
      {"жё", "ЖЁ", true},         {"ⅰⅹ", "ⅠⅩ", true},
      {"あ", "ア", false},        {"ｱ", "ア", false},
      {"A", "Ａ", false},         {"漢", "漢", true},
      {"map01_", "MAP01_", true}, {"%81", "%81", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsNameKey(c.a) == WindowsNameKey(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(WindowsNameKey("co%6E.txt"), "CO%6E.TXT");
}

}  // namespace
