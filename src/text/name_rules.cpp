#include "name_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "cp932.h"

namespace text {
namespace {

struct WideRange {
  char32_t first;
  char32_t last;
};

#include "wide_table.inc"

// One character of a name, or one undecodable sequence.
struct Unit {
  size_t at = 0;
  int length = 1;
  char32_t cp = 0;
  bool valid = true;
  bool escape = false;
};

const uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// Splits `raw` the way Windows reads code page 932: a lead byte followed by a
// trail byte is one unit even when the pair is unassigned, so a 0x5C after a
// lead byte never stands alone.
std::vector<Unit> SplitCp932(std::string_view raw) {
  std::vector<Unit> units;
  const uint8_t* p = Bytes(raw);
  const size_t n = raw.size();
  for (size_t i = 0; i < n;) {
    Unit u;
    u.at = i;
    u.length = DecodeCp932(p + i, n - i, &u.cp);
    if (u.length == 0) {
      u.valid = false;
      u.length = IsCp932LeadByte(p[i]) && i + 1 < n && IsCp932TrailByte(p[i + 1]) ? 2 : 1;
    }
    units.push_back(u);
    i += static_cast<size_t>(u.length);
  }
  return units;
}

bool IsSingle(const Unit& u, char c) {
  return u.valid && u.length == 1 && u.cp == static_cast<unsigned char>(c);
}

bool IsControl(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || cp == 0x80;
}

// The printable ASCII characters a Windows name can't hold, and '%', which
// starts an escape.
bool IsReserved(char32_t cp) {
  switch (cp) {
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
    case '%':
      return true;
    default:
      return false;
  }
}

void AppendEscaped(std::string_view raw, const Unit& u, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int k = 0; k < u.length; ++k) {
    const uint8_t b = Bytes(raw)[u.at + static_cast<size_t>(k)];
    out->push_back('%');
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 0xF]);
  }
}

char AsciiUpper(char32_t cp) {
  return static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp);
}

// Whether units [0, end) spell a name Windows keeps for a device.
bool IsDeviceName(const std::vector<Unit>& units, size_t end) {
  if (end < 3 || end > 4) {
    return false;
  }
  char word[5] = {};
  for (size_t k = 0; k < end; ++k) {
    const Unit& u = units[k];
    if (!u.valid || u.length != 1 || u.cp >= 0x80) {
      return false;
    }
    word[k] = AsciiUpper(u.cp);
  }
  if (end == 3) {
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
      if (std::strcmp(word, device) == 0) {
        return true;
      }
    }
    return false;
  }
  // COM0 and LPT0 too: Windows documents them as reserved as well.
  return (std::strncmp(word, "COM", 3) == 0 || std::strncmp(word, "LPT", 3) == 0) &&
         word[3] >= '0' && word[3] <= '9';
}

// Decodes one code point of UTF-8 at `text[i]`; a malformed byte comes back
// as itself with length 1 and `ok` false.
char32_t NextUtf8(std::string_view text, size_t i, int* length, bool* ok) {
  const uint8_t* p = Bytes(text);
  const size_t n = text.size();
  const uint8_t b = p[i];
  *length = 1;
  *ok = true;
  if (b < 0x80) {
    return b;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F, least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F, least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07, least = 0x10000;
  } else {
    *ok = false;
    return b;
  }
  if (n - i <= static_cast<size_t>(extra)) {
    *ok = false;
    return b;
  }
  for (int k = 1; k <= extra; ++k) {
    const uint8_t c = p[i + static_cast<size_t>(k)];
    if ((c & 0xC0) != 0x80) {
      *ok = false;
      return b;
    }
    cp = cp << 6 | (c & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *ok = false;
    return b;
  }
  *length = 1 + extra;
  return cp;
}

int CharWidth(char32_t cp) {
  size_t lo = 0;
  size_t hi = std::size(kWideRanges);
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (cp > kWideRanges[mid].last) {
      lo = mid + 1;
    } else if (cp < kWideRanges[mid].first) {
      hi = mid;
    } else {
      return 2;
    }
  }
  return 1;
}

// Upper case as Windows' file systems compare names, for the characters
// code page 932 holds: ASCII, Greek (which has no final sigma in the code
// page), Cyrillic, small Roman numerals and full-width Latin letters.
char32_t FoldCase(char32_t cp) {
  struct Fold {
    char32_t first;
    char32_t last;
    char32_t upper_first;
  };
  static constexpr Fold kFolds[] = {
      {0x0061, 0x007A, 0x0041}, {0x03B1, 0x03C1, 0x0391}, {0x03C3, 0x03C9, 0x03A3},
      {0x0430, 0x044F, 0x0410}, {0x0450, 0x045F, 0x0400}, {0x2170, 0x217F, 0x2160},
      {0xFF41, 0xFF5A, 0xFF21},
  };
  for (const Fold& f : kFolds) {
    if (cp >= f.first && cp <= f.last) {
      return f.upper_first + (cp - f.first);
    }
  }
  return cp;
}

}  // namespace

FileName Cp932FileName(std::string_view raw) {
  FileName result;
  if (raw.empty() || raw == "." || raw == "..") {
    return result;
  }
  std::vector<Unit> units = SplitCp932(raw);
  for (Unit& u : units) {
    if (IsSingle(u, '/') || IsSingle(u, '\\')) {
      return result;
    }
    if (!u.valid) {
      u.escape = true;
    } else if (u.length == 2) {
      u.escape = IsCp932Duplicate(Bytes(raw)[u.at], Bytes(raw)[u.at + 1]);
    } else {
      u.escape = IsControl(u.cp) || IsReserved(u.cp);
    }
  }
  for (size_t k = units.size();
       k > 0 && (IsSingle(units[k - 1], '.') || IsSingle(units[k - 1], ' ')); --k) {
    units[k - 1].escape = true;
  }
  // Windows reads "CON.txt" and "CON .txt" as the device too.
  size_t device_end = 0;
  while (device_end < units.size() && !IsSingle(units[device_end], '.')) {
    ++device_end;
  }
  while (device_end > 0 && IsSingle(units[device_end - 1], ' ')) {
    --device_end;
  }
  if (IsDeviceName(units, device_end)) {
    units[device_end - 1].escape = true;
  }

  result.verdict = NameVerdict::kAsIs;
  for (const Unit& u : units) {
    if (u.escape) {
      AppendEscaped(raw, u, &result.name);
      result.verdict = NameVerdict::kEscaped;
    } else {
      AppendUtf8(u.cp, &result.name);
    }
  }
  return result;
}

bool IsCp932Text(std::string_view raw) {
  if (std::none_of(raw.begin(), raw.end(),
                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return false;  // ASCII, as most names are
  }
  bool beyond_ascii = false;
  for (const Unit& u : SplitCp932(raw)) {
    if (!u.valid || IsControl(u.cp)) {
      return false;
    }
    beyond_ascii = beyond_ascii || u.cp >= 0x80;
  }
  return beyond_ascii;
}

std::string Cp932DisplayName(std::string_view raw) {
  std::string shown;
  for (const Unit& u : SplitCp932(raw)) {
    if (!u.valid || IsControl(u.cp)) {
      AppendEscaped(raw, u, &shown);
    } else {
      AppendUtf8(u.cp, &shown);
    }
  }
  return shown;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    int length = 1;
    bool ok = true;
    NextUtf8(text, i, &length, &ok);
    if (!ok) {
      return false;
    }
    i += static_cast<size_t>(length);
  }
  return true;
}

int DisplayWidth(std::string_view utf8) {
  int width = 0;
  for (size_t i = 0; i < utf8.size();) {
    int length = 1;
    bool ok = true;
    const char32_t cp = NextUtf8(utf8, i, &length, &ok);
    width += ok ? CharWidth(cp) : 1;
    i += static_cast<size_t>(length);
  }
  return width;
}

std::string PadToColumns(std::string_view utf8, int columns) {
  std::string padded(utf8);
  const int width = DisplayWidth(utf8);
  if (width < columns) {
    padded.append(static_cast<size_t>(columns - width), ' ');
  }
  return padded;
}

std::string WindowsNameKey(std::string_view utf8) {
  std::string key;
  key.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    int length = 1;
    bool ok = true;
    const char32_t cp = NextUtf8(utf8, i, &length, &ok);
    if (ok) {
      AppendUtf8(FoldCase(cp), &key);
    } else {
      key.push_back(utf8[i]);
    }
    i += static_cast<size_t>(length);
  }
  return key;
}

}  // namespace text
