// The code page 932 decoder: checked against the platform's own converter
// over the whole code space (every byte alone, every lead byte with every
// byte after it), and the duplicate codes that Windows never writes.

#include "cp932.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

using text::DecodeCp932;
using text::IsCp932Duplicate;
using text::IsCp932LeadByte;

// The platform's converter: MultiByteToWideChar on Windows, iconv elsewhere.
// Decode() says whether `p[0, n)` is exactly one character, and which.
#ifdef _WIN32
class PlatformDecoder {
 public:
  bool ready() const { return true; }
  const char* name() const { return "MultiByteToWideChar(932, MB_ERR_INVALID_CHARS)"; }
  bool Decode(const uint8_t* p, int n, char32_t* cp) {
    wchar_t out[4];
    // Every character of the code page is in the BMP: one character is one
    // UTF-16 unit, and 0 is the call refusing the bytes.
    const int units = ::MultiByteToWideChar(932, MB_ERR_INVALID_CHARS,
                                            reinterpret_cast<const char*>(p), n, out, 4);
    if (units != 1) {
      return false;
    }
    *cp = static_cast<char32_t>(out[0]);
    return true;
  }
};
#else
class PlatformDecoder {
 public:
  PlatformDecoder() : cd_(iconv_open("UTF-32LE", "CP932")) {}
  ~PlatformDecoder() {
    if (ready()) {
      iconv_close(cd_);
    }
  }
  PlatformDecoder(const PlatformDecoder&) = delete;
  PlatformDecoder& operator=(const PlatformDecoder&) = delete;

  bool ready() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  const char* name() const { return "iconv CP932"; }
  bool Decode(const uint8_t* p, int n, char32_t* cp) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char in[2] = {};
    for (int k = 0; k < n; ++k) {
      in[k] = static_cast<char>(p[k]);
    }
    unsigned char out[16];
    char* in_at = in;
    size_t in_left = static_cast<size_t>(n);
    char* out_at = reinterpret_cast<char*>(out);
    size_t out_left = sizeof out;
    if (iconv(cd_, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1) ||
        in_left != 0 || sizeof out - out_left != 4) {
      return false;
    }
    *cp = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    return true;
  }

 private:
  iconv_t cd_;
};
#endif

// Where the platform's converter is known to differ from Windows, whose
// decoding the decoder follows: the code point the decoder must give.
const std::map<uint8_t, char32_t>& PlatformExceptions() {
#ifdef _WIN32
  static const std::map<uint8_t, char32_t> none;
  return none;
#else
  static const std::map<uint8_t, char32_t> glibc = {
      {0x80, 0x0080},  // glibc refuses it; Windows decodes it to U+0080
  };
  return glibc;
#endif
}

std::string Hex(const uint8_t* p, int n) {
  std::string s;
  char buffer[4];
  for (int k = 0; k < n; ++k) {
    std::snprintf(buffer, sizeof buffer, "%02X", p[k]);
    s += buffer;
  }
  return s;
}

TEST(Cp932Test, AgreesWithThePlatformConverterOverTheWholeCodeSpace) {
  PlatformDecoder platform;
  if (!platform.ready() && D88_CROSS_BUILD) {
    // Debian's cross compilers bring the target's C library without its
    // iconv modules.
    GTEST_SKIP() << platform.name() << " is not available to a cross-built program here";
  }
  ASSERT_TRUE(platform.ready()) << platform.name() << " is not available";
  std::vector<std::string> mismatches;
  // Compares the decoder and the platform on one sequence, which must be
  // taken whole or not at all.
  auto compare = [&](const uint8_t* p, int n) {
    char32_t ours = 0;
    char32_t theirs = 0;
    const bool ours_ok = DecodeCp932(p, static_cast<size_t>(n), &ours) == n;
    const bool theirs_ok = platform.Decode(p, n, &theirs);
    if (ours_ok != theirs_ok || (ours_ok && ours != theirs)) {
      char line[128];
      std::snprintf(line, sizeof line, "%s: decoder %s U+%04X, %s %s U+%04X", Hex(p, n).c_str(),
                    ours_ok ? "gives" : "refuses", static_cast<unsigned>(ours), platform.name(),
                    theirs_ok ? "gives" : "refuses", static_cast<unsigned>(theirs));
      mismatches.push_back(line);
    }
    return ours_ok;
  };

  int singles = 0;
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    auto exception = PlatformExceptions().find(byte);
    if (exception != PlatformExceptions().end()) {
      char32_t cp = 0;
      EXPECT_EQ(DecodeCp932(&byte, 1, &cp), 1) << Hex(&byte, 1);
      EXPECT_EQ(cp, exception->second) << Hex(&byte, 1);
      ++singles;
      continue;
    }
    singles += compare(&byte, 1) ? 1 : 0;
  }
  int pairs = 0;
  for (int lead = 0; lead < 256; ++lead) {
    if (!IsCp932LeadByte(static_cast<uint8_t>(lead))) {
      continue;
    }
    for (int trail = 0; trail < 256; ++trail) {
      const uint8_t pair[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
      pairs += compare(pair, 2) ? 1 : 0;
    }
  }
  for (size_t k = 0; k < mismatches.size() && k < 20; ++k) {
    ADD_FAILURE() << mismatches[k];
  }
  EXPECT_EQ(mismatches.size(), 0u);
  // Every byte but the 60 lead bytes and 0xA0, 0xFD-0xFF; JIS X 0208 with
  // the vendor extensions (7,724 pairs) and the user-defined area (1,880).
  EXPECT_EQ(singles, 192);
  EXPECT_EQ(pairs, 9604);
}

TEST(Cp932Test, TakesOneOrTwoBytesAndRefusesCutSequences) {
  struct Case {
    std::vector<uint8_t> bytes;
    int taken;
    char32_t cp;
  };
  const Case cases[] = {
      {{0x41, 0x83}, 1, U'A'},         // a lead byte after it doesn't matter
      {{0x5C}, 1, U'\\'},              // 0x5C alone is the backslash
      {{0x80}, 1, 0x80},               // unassigned, but Windows decodes it
      {{0xA0}, 0, 0},                  // unassigned, and Windows refuses it
      {{0xFD}, 0, 0},                  // likewise 0xFD-0xFF
      {{0xB1, 0x40}, 1, U'ｱ'},         // half-width katakana
      {{0x83, 0x5C, 0x41}, 2, U'ソ'},  // 0x5C as a trail byte
      {{0x88, 0x9F}, 2, U'亜'},        // JIS X 0208 kanji
      {{0x87, 0x40}, 2, U'①'},         // NEC row 13
      {{0xED, 0x40}, 2, U'纊'},        // NEC-selected IBM extension
      {{0xFA, 0x40}, 2, U'ⅰ'},         // IBM extension
      {{0xF0, 0x40}, 2, 0xE000},       // first user-defined character
      {{0xF9, 0xFC}, 2, 0xE757},       // last user-defined character
      {{0x81}, 0, 0},                  // lead byte at the end
      {{0x81, 0x7F}, 0, 0},            // 0x7F is never a trail byte
      {{0x81, 0x20}, 0, 0},            // nor is anything below 0x40
      {{0x85, 0x40}, 0, 0},            // a lead byte with no characters
      {{0xEF, 0x40}, 0, 0},            // likewise (Windows' table fills it with its default)
      {{0x81, 0xAD}, 0, 0},            // a gap in a row
      {{0xFC, 0x4C}, 0, 0},            // past the last IBM extension
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.bytes.data(), static_cast<int>(c.bytes.size())));
    char32_t cp = 0;
    EXPECT_EQ(DecodeCp932(c.bytes.data(), c.bytes.size(), &cp), c.taken);
    if (c.taken > 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
}

TEST(Cp932Test, EachCharacterHasExactlyOneCodeThatIsNotADuplicate) {
  // Over the whole code space: the codes of one character, and which of them
  // are flagged.
  std::map<char32_t, std::vector<int>> codes_of;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const uint8_t pair[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
      char32_t cp = 0;
      if (DecodeCp932(pair, 2, &cp) == 2) {
        codes_of[cp].push_back(lead << 8 | trail);
      }
    }
  }
  int duplicates = 0;
  for (const auto& [cp, codes] : codes_of) {
    int kept = 0;
    for (int code : codes) {
      if (IsCp932Duplicate(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code))) {
        ++duplicates;
      } else {
        ++kept;
      }
    }
    EXPECT_EQ(kept, 1) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(duplicates, 398);

  // The code Windows writes each of these characters with.
  struct Case {
    int preferred;
    std::vector<int> others;
  };
  const Case cases[] = {
      {0x81E0, {0x8790}},          // ≒: JIS X 0208 over NEC row 13
      {0x81E6, {0x879A, 0xFA5B}},  // ∵
      {0x81CA, {0xEEF9, 0xFA54}},  // ￢
      {0x8754, {0xFA4A}},          // Ⅰ: NEC row 13 over the IBM extensions
      {0x8782, {0xFA59}},          // №
      {0xFA40, {0xEEEF}},          // ⅰ: IBM extensions over NEC-selected ones
      {0xFA5C, {0xED40}},          // 纊
      {0xFC4B, {0xEEEC}},          // 黑
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preferred);
    EXPECT_FALSE(IsCp932Duplicate(static_cast<uint8_t>(c.preferred >> 8),
                                  static_cast<uint8_t>(c.preferred)));
    const uint8_t preferred[2] = {static_cast<uint8_t>(c.preferred >> 8),
                                  static_cast<uint8_t>(c.preferred)};
    char32_t cp = 0;
    ASSERT_EQ(DecodeCp932(preferred, 2, &cp), 2);
    for (int other : c.others) {
      const uint8_t pair[2] = {static_cast<uint8_t>(other >> 8), static_cast<uint8_t>(other)};
      char32_t same = 0;
      ASSERT_EQ(DecodeCp932(pair, 2, &same), 2);
      EXPECT_EQ(same, cp);
      EXPECT_TRUE(IsCp932Duplicate(pair[0], pair[1]));
    }
  }
}

TEST(Cp932Test, AppendsUtf8) {
  struct Case {
    char32_t cp;
    std::string utf8;
  };
  const Case cases[] = {
      {0x41, "A"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x3042, "\xE3\x81\x82"},
      {0xFF61, "\xEF\xBD\xA1"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0xD800, "\xEF\xBF\xBD"},    // a surrogate is no character
      {0x110000, "\xEF\xBF\xBD"},  // nor is anything past U+10FFFF
  };
  for (const Case& c : cases) {
    std::string out = "x";
    text::AppendUtf8(c.cp, &out);
    EXPECT_EQ(out, "x" + c.utf8) << std::hex << static_cast<unsigned>(c.cp);
  }
}

}  // namespace
