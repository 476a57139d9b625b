#include "cp932.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace text {
namespace {

#include "cp932_table.inc"

constexpr int kCp932CellCount = kCp932RowCount * kCp932RowLength;
static_assert(sizeof kCp932Rows == kCp932CellCount * 4 + 1, "table rows have the wrong length");

constexpr uint16_t HexValue(char c) {
  return static_cast<uint16_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

// The table's hex digits as numbers, converted while compiling.
constexpr std::array<uint16_t, kCp932CellCount> ParseRows() {
  std::array<uint16_t, kCp932CellCount> cells{};
  for (size_t i = 0; i < cells.size(); ++i) {
    const char* digits = kCp932Rows + 4 * i;
    cells[i] = static_cast<uint16_t>(HexValue(digits[0]) << 12 | HexValue(digits[1]) << 8 |
                                     HexValue(digits[2]) << 4 | HexValue(digits[3]));
  }
  return cells;
}

constexpr std::array<uint16_t, kCp932CellCount> kCells = ParseRows();

// The character of a byte that is not a lead byte. Windows decodes 0x80 to
// U+0080 and refuses 0xA0 and 0xFD-0xFF (its table's private-use fallbacks
// for them don't count as characters), and so does this decoder, so that
// both builds accept the same names.
bool DecodeSingleByte(uint8_t b, char32_t* cp) {
  if (b <= 0x80) {
    *cp = b;
    return true;
  }
  if (b >= 0xA1 && b <= 0xDF) {
    *cp = 0xFF61 + (b - 0xA1);  // half-width katakana
    return true;
  }
  return false;
}

int TrailIndex(uint8_t trail) {
  return trail < 0x80 ? trail - 0x40 : trail - 0x41;
}

}  // namespace

int DecodeCp932(const uint8_t* p, size_t n, char32_t* cp) {
  if (n == 0) {
    return 0;
  }
  const uint8_t lead = p[0];
  if (!IsCp932LeadByte(lead)) {
    return DecodeSingleByte(lead, cp) ? 1 : 0;
  }
  if (n < 2 || !IsCp932TrailByte(p[1])) {
    return 0;
  }
  const int trail = TrailIndex(p[1]);
  // The user-defined area: ten rows of 188 characters, which Windows decodes
  // to U+E000-U+E757 whether or not a user-defined font gives them glyphs.
  if (lead >= 0xF0 && lead <= 0xF9) {
    *cp = 0xE000 + 188 * (lead - 0xF0) + trail;
    return 2;
  }
  const int row = kCp932RowOfLead[lead];
  if (row == 0) {
    return 0;
  }
  const uint16_t value = kCells[(row - 1) * kCp932RowLength + trail];
  if (value == 0) {
    return 0;
  }
  *cp = value;
  return 2;
}

bool IsCp932Duplicate(uint8_t lead, uint8_t trail) {
  const auto code = static_cast<unsigned short>(lead << 8 | trail);
  return std::binary_search(std::begin(kCp932Duplicates), std::end(kCp932Duplicates), code);
}

void AppendUtf8(char32_t cp, std::string* out) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    cp = 0xFFFD;
  }
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace text
