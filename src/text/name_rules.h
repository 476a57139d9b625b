// Names from the disks as text: code page 932 bytes turned into UTF-8 names
// of files (always on Windows, with -O cp932 elsewhere), disk names for the
// listing, and the width and case rules the listing and Windows need.
//
// The name of a file is the entry's name decoded, except where Windows could
// not hold it as it stands; there the offending bytes are written as %XX
// (upper-case hex). The bytes that are escaped:
//
//   : * ? " < > |             not allowed in a Windows name
//   0x00-0x1F, 0x7F, 0x80     control characters (0x80 decodes to U+0080)
//   %                         always, so that no two names meet in one file
//   trailing dots and spaces  Windows drops them
//   each byte of a sequence that is not a character of the code page (see
//     cp932.h: 0xA0, 0xFD-0xFF, a cut or unassigned double-byte code)
//   each byte of a duplicate code (IsCp932Duplicate): the same character has
//     a preferred code, which decodes to the plain character
//   the last character of a device name (CON, PRN, AUX, NUL, COM0-COM9,
//     LPT0-LPT9, any case) standing before the first dot: CON -> CO%4E,
//     con.txt -> co%6E.txt, COM1 -> COM%31
//
// Reading a name back is therefore unambiguous: %XX is a byte, any other
// character is the bytes Windows encodes it to. Distinct disk names give
// distinct file names, every name but an unsafe one gives a non-empty name
// Windows accepts, and unsafe names (empty, ".", "..", a '/' or a 0x5C byte
// that is not the second byte of a double-byte character) are not written.

#ifndef D88UNPACK_TEXT_NAME_RULES_H_
#define D88UNPACK_TEXT_NAME_RULES_H_

#include <string>
#include <string_view>

namespace text {

enum class NameVerdict {
  kAsIs,     // every byte decoded to its character
  kEscaped,  // written under a name with %XX in it
  kUnsafe,   // would leave its directory: not written
};

struct FileName {
  NameVerdict verdict = NameVerdict::kUnsafe;
  std::string name;  // UTF-8; empty when unsafe
};

// The file name for an entry's name as the directory stage decodes it
// (at most 9 bytes, but any length works).
FileName Cp932FileName(std::string_view raw);

// Whether `raw` is text in code page 932 beyond ASCII: every byte part of a
// character of the code page, and at least one character that is not
// ASCII (kana, kanji, a full-width form).
bool IsCp932Text(std::string_view raw);

// A disk name from an image header for display: UTF-8, with each byte that
// isn't a character of the code page, and each control character, as %XX.
std::string Cp932DisplayName(std::string_view raw);

// Whether `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// The columns UTF-8 text takes on a terminal: one for ASCII and half-width
// katakana (U+FF61-U+FF9F), two for every character code page 932 writes
// in two bytes (kanji, kana, full-width forms, and the symbols, Greek and
// Cyrillic letters and box drawing of JIS X 0208, as a terminal for that
// code page shows them) and for the wide blocks of Unicode. A byte that is
// not part of valid UTF-8 counts one.
int DisplayWidth(std::string_view utf8);

// `utf8` followed by enough spaces to fill `columns` display columns, like
// "%-*s" on bytes; text already that wide or wider comes back unchanged.
std::string PadToColumns(std::string_view utf8, int columns);

// A key equal for two UTF-8 file names exactly when Windows takes them for
// one file: the lower-case letters that code page 932 holds (ASCII, Greek,
// Cyrillic, small Roman numerals, full-width Latin) folded to upper case.
std::string WindowsNameKey(std::string_view utf8);

}  // namespace text

#endif  // D88UNPACK_TEXT_NAME_RULES_H_
