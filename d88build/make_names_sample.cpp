// Writes a small D88 file in the title's layout whose disk and file names
// are Shift-JIS (code page 932): kanji, half-width katakana, a second byte
// of 0x5C, a name that escapes on Windows, and two names that differ only in
// a byte code page 932 can't decode (0xFD, 0xFE), which must stay two files
// wherever names are decoded. For the web page's test and screenshots, and
// to try -O cp932 on.
//
//   d88namesample OUTPUT.d88

#include <cstdio>
#include <cstring>
#include <string>

#include "d88_builder.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(argc == 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr,
                 "Usage: d88namesample OUTPUT.d88\n"
                 "Writes a small D88 file of the title's layout whose disk and file names are\n"
                 "Shift-JIS (write it as ./-NAME for a name that starts with -).\n");
    return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 1;
  }
  using d88build::Edition;
  using d88build::Pattern;

  // サンプル 2D and データ 2HD.
  d88build::TitleDisk disk_2d(Edition::k2D, "\x83\x54\x83\x93\x83\x76\x83\x8b 2D");
  disk_2d.AppendFile("\x8a\xbf\x8e\x9a", Pattern(1024, 1));              // 漢字
  disk_2d.AppendFile("\xc3\xbd\xc4", Pattern(2 * 1024, 2));              // ﾃｽﾄ
  disk_2d.AppendFile("\x83\x5c\x83\x74\x83\x67", Pattern(3 * 1024, 3));  // ソフト
  disk_2d.AppendFile("map01", Pattern(1024, 4));

  d88build::TitleDisk disk_2hd(Edition::k2HD, "\x83\x66\x81\x5b\x83\x5e 2HD");
  disk_2hd.AppendFile("\x8a\xbf\x8e\x9a\xfd", Pattern(2 * 1024, 5));  // 漢字 and 0xFD
  disk_2hd.AppendFile("\x8a\xbf\x8e\x9a\xfe", Pattern(2 * 1024, 6));  // 漢字 and 0xFE
  disk_2hd.AppendFile("A:B", Pattern(1024, 7));
  disk_2hd.AppendFile("\x83\x51\x81\x5b\x83\x80", Pattern(5 * 1024, 8));  // ゲーム

  const d88build::Bytes file = d88build::Build({disk_2d.ToImage(), disk_2hd.ToImage()});
  if (!d88build::WriteFile(argv[1], file)) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
