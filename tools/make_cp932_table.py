#!/usr/bin/env python3
"""Writes cp932_table.inc and wide_table.inc into src/text/.

Run it by hand after changing it and commit what it writes; the build only
compiles the output:

    python3 tools/make_cp932_table.py

The source is Python's own "cp932" codec. Its decoding direction is the code
page 932 table of Windows (MultiByteToWideChar without MB_ERR_INVALID_CHARS),
which was checked before the table was committed against Microsoft's
published table for the code page (bestfit932.txt) and, code by code,
against glibc's iconv "CP932" and ICU's "windows-31j" (both equal for every
pair; they differ only on the single bytes 0x80, 0xA0 and 0xFD-0xFF, which
cp932.cpp decides by rule). The assertions below hold the facts that the
decoder relies on, so a Python whose codec differs stops here instead of
writing a different table.

cp932_table.inc holds:
  kCp932RowOfLead   for each byte, 1 + the row of kCp932Rows that holds its
                    double-byte characters, or 0 (not a lead byte, or a lead
                    byte with none: 0x85, 0x86, 0xEB, 0xEC, 0xEF, and the
                    user-defined 0xF0-0xF9, which are computed)
  kCp932Rows        per row, the code points of trail bytes 0x40-0xFC in
                    order, four hex digits each, 0000 where none
  kCp932Duplicates  the double-byte codes whose character Windows encodes
                    with another code, sorted

wide_table.inc holds kWideRanges: the code points shown two columns wide,
as sorted, merged ranges (see DisplayWidth in name_rules.h).
"""

import collections
import os
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "text")
LEAD_BYTES = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
TRAIL_BYTES = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))
USER_DEFINED_LEADS = range(0xF0, 0xFA)


def decode(code: bytes):
    try:
        text = code.decode("cp932")
    except UnicodeDecodeError:
        return None
    return ord(text) if len(text) == 1 else None


def single_byte_rule(b):
    """What cp932.cpp decodes a byte that is not a lead byte to. Windows' table
    (and Python's codec) also map 0xA0 and 0xFD-0xFF to U+F8F0-U+F8F3, but
    MultiByteToWideChar refuses them under MB_ERR_INVALID_CHARS, and so does
    the decoder."""
    if b <= 0x80:
        return b
    if 0xA1 <= b <= 0xDF:
        return 0xFF61 + (b - 0xA1)
    return None


PRIVATE_USE_FALLBACKS = {0xA0: 0xF8F0, 0xFD: 0xF8F1, 0xFE: 0xF8F2, 0xFF: 0xF8F3}


def user_defined_rule(lead, trail):
    """What cp932.cpp decodes a user-defined code (lead 0xF0-0xF9) to."""
    return 0xE000 + 188 * (lead - 0xF0) + (trail - 0x40 if trail < 0x80 else trail - 0x41)


def encoding_preference(code):
    """Windows encodes a character that has several codes with the lowest of
    these: JIS X 0208 first, then the NEC special characters (row 13), then
    the IBM extensions (0xFA-0xFC), then the NEC-selected IBM extensions
    (0xED-0xEE)."""
    lead = code >> 8
    if lead in (0xED, 0xEE):
        return 3
    if lead >= 0xFA:
        return 2
    if lead == 0x87:
        return 1
    return 0


def main():
    # Every byte that is not a lead byte is a character; a lead byte alone is not.
    for b in range(256):
        got = decode(bytes([b]))
        if b in LEAD_BYTES:
            assert got is None, hex(b)
        elif b in PRIVATE_USE_FALLBACKS:
            assert got == PRIVATE_USE_FALLBACKS[b] and single_byte_rule(b) is None, hex(b)
        else:
            assert got == single_byte_rule(b), hex(b)

    doubles = {}
    for lead in LEAD_BYTES:
        for trail in range(256):
            got = decode(bytes([lead, trail]))
            if got is None:
                continue
            assert trail in TRAIL_BYTES, (hex(lead), hex(trail))
            doubles[(lead, trail)] = got
    for lead in USER_DEFINED_LEADS:
        for trail in TRAIL_BYTES:
            assert doubles.pop((lead, trail)) == user_defined_rule(lead, trail)

    # Spot checks against Microsoft's table for the code page.
    expected = {
        (0x81, 0x40): 0x3000, (0x81, 0x5C): 0x2015, (0x81, 0x5F): 0xFF3C,
        (0x81, 0x60): 0xFF5E, (0x81, 0x61): 0x2225, (0x81, 0x7C): 0xFF0D,
        (0x81, 0xCA): 0xFFE2, (0x83, 0x5C): 0x30BD, (0x87, 0x54): 0x2160,
        (0x87, 0x90): 0x2252, (0x88, 0x9F): 0x4E9C, (0xED, 0x40): 0x7E8A,
        (0xED, 0x73): 0xFA0E, (0xEE, 0xEF): 0x2170, (0xEE, 0xF9): 0xFFE2,
        (0xEE, 0xFC): 0xFF02, (0xFA, 0x40): 0x2170, (0xFC, 0x4B): 0x9ED1,
    }
    for code, cp in expected.items():
        assert doubles.get(code) == cp, (code, doubles.get(code))
    for gone in [(0x81, 0xAD), (0x85, 0x40), (0x86, 0x9E), (0xEB, 0x40), (0xEC, 0xFC),
                 (0xEE, 0xED), (0xEF, 0x40), (0xFC, 0x4C)]:
        assert gone not in doubles, gone
    assert len(doubles) == 7724, len(doubles)

    by_char = collections.defaultdict(list)
    for (lead, trail), cp in doubles.items():
        by_char[cp].append(lead << 8 | trail)
    duplicates = []
    for codes in by_char.values():
        keep = min(codes, key=lambda c: (encoding_preference(c), c))
        duplicates += [c for c in codes if c != keep]
    duplicates.sort()
    assert len(duplicates) == 398, len(duplicates)
    assert 0x8790 in duplicates and 0xEEEF in duplicates and 0xFA4A in duplicates
    assert 0x81E0 not in duplicates and 0xFA40 not in duplicates and 0x8754 not in duplicates
    # Nothing but a code point of the character set is ever mistaken for none.
    assert 0 not in doubles.values()

    rows = sorted({lead for lead, _ in doubles})
    out = []
    out.append("// Generated by make_cp932_table.py from the code page 932 table; do not edit.\n")
    out.append("// clang-format off\n")
    out.append("\n")
    out.append("// 1 + the row of kCp932Rows holding a lead byte's characters, or 0.\n")
    out.append("constexpr unsigned char kCp932RowOfLead[256] = {\n")
    row_of = [0] * 256
    for i, lead in enumerate(rows):
        row_of[lead] = i + 1
    for start in range(0, 256, 16):
        out.append("    " + " ".join("%d," % v for v in row_of[start:start + 16]) + "\n")
    out.append("};\n\n")
    out.append("constexpr int kCp932RowCount = %d;\n" % len(rows))
    out.append("constexpr int kCp932RowLength = %d;  // trail bytes 0x40-0x7E, 0x80-0xFC\n\n"
               % len(TRAIL_BYTES))
    out.append("// Code points of each row, four hex digits per trail byte, 0000 for none.\n")
    out.append("constexpr char kCp932Rows[] =\n")
    per_line = 23  # 92 hex digits: within the line limit once indented and quoted
    for lead in rows:
        cells = ["%04X" % doubles.get((lead, trail), 0) for trail in TRAIL_BYTES]
        out.append("    // lead byte 0x%02X\n" % lead)
        for start in range(0, len(cells), per_line):
            out.append('    "%s"\n' % "".join(cells[start:start + per_line]))
    out[-1] = out[-1].rstrip("\n") + ";\n\n"
    out.append("// Codes whose character Windows writes with another code (the NEC row 13\n")
    out.append("// copies of JIS X 0208 symbols, the IBM copies of row 13, and the whole\n")
    out.append("// NEC-selected IBM extension), sorted.\n")
    out.append("constexpr unsigned short kCp932Duplicates[] = {\n")
    for start in range(0, len(duplicates), 12):
        out.append("    " + " ".join("0x%04X," % c for c in duplicates[start:start + 12]) + "\n")
    out.append("};\n")
    out.append("// clang-format on\n")
    with open(os.path.join(OUT, "cp932_table.inc"), "w", encoding="ascii") as f:
        f.write("".join(out))

    # Two columns: every character code page 932 writes in two bytes (as a
    # terminal for the code page shows it), and the blocks Unicode classes
    # wide or full-width.
    wide = set(doubles.values())
    wide.update(range(0xE000, 0xE758))  # the user-defined characters
    for first, last in [(0x1100, 0x115F), (0x2E80, 0x303E), (0x3041, 0x33FF),
                        (0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xA000, 0xA4CF),
                        (0xAC00, 0xD7A3), (0xF900, 0xFAFF), (0xFE10, 0xFE19),
                        (0xFE30, 0xFE6F), (0xFF00, 0xFF60), (0xFFE0, 0xFFE6),
                        (0x1F300, 0x1F64F), (0x1F900, 0x1F9FF), (0x20000, 0x2FFFD),
                        (0x30000, 0x3FFFD)]:
        wide.update(range(first, last + 1))
    for b in range(256):
        if b not in LEAD_BYTES and single_byte_rule(b) is not None:
            assert single_byte_rule(b) not in wide, hex(b)
    ranges = []
    for cp in sorted(wide):
        if ranges and cp == ranges[-1][1] + 1:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    out = []
    out.append("// Generated by make_cp932_table.py; do not edit.\n")
    out.append("// clang-format off\n")
    out.append("\n")
    out.append("// Code points shown two columns wide: sorted, disjoint, inclusive.\n")
    out.append("constexpr WideRange kWideRanges[] = {\n")
    cells = ["{0x%04X, 0x%04X}," % (a, b) for a, b in ranges]
    for start in range(0, len(cells), 5):
        out.append("    " + " ".join(cells[start:start + 5]) + "\n")
    out.append("};\n")
    out.append("// clang-format on\n")
    with open(os.path.join(OUT, "wide_table.inc"), "w", encoding="ascii") as f:
        f.write("".join(out))
    print("%d rows, %d duplicates, %d wide ranges" % (len(rows), len(duplicates), len(ranges)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
