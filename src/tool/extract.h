// The directory stage: reading a disk's own file directory, listing it and
// writing each file it names.
//
// The title's disks keep their directory on track index 1 (C 0, H 1),
// sectors 1 to S, every byte stored inverted. Decoded, it is a sequence of
// 16-byte entries; entry 0 is not a file, and the first entry whose first
// byte is 0xFF ends the list.
//
//   Directory entry (decoded)
//   0   8  name, padded with spaces
//   8   1  start track (track index)
//   9   1  start sector
//   10  1  end track
//   11  1  end sector
//   12  4  not used here
//
// A file takes every 1024-byte sector from its start to its end in sector
// order: the rest of the start track, then sectors 1 to S of each following
// track index. Sectors of track t carry C = t / 2, H = t % 2. File data is
// stored plain.

#ifndef D88UNPACK_TOOL_EXTRACT_H_
#define D88UNPACK_TOOL_EXTRACT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "d88_image.h"
#include "output.h"

namespace d88unpack {

// The run's buffers, allocated once and reused for every image and file.
struct Workspace {
  // A directory track of 8 sectors of 1024 bytes.
  static constexpr size_t kDirectoryAreaSize = size_t{8} * 1024;
  // The largest extent an entry can declare: from track 0 sector 0 to track
  // 255 sector 255 on a disk of 8 sectors per track is 2296 sectors.
  static constexpr size_t kTransferSize = size_t{2296} * 1024;
  static constexpr int kEntrySize = 16;
  static constexpr int kEntries = kDirectoryAreaSize / kEntrySize;

  // Left uninitialised: the directory stage clears the area for each image
  // and ExtractFile fills the transfer buffer before it writes any of it, so
  // the pages a run never uses are never touched.
  Workspace()
      : directory_storage(std::make_unique_for_overwrite<uint8_t[]>(kDirectoryAreaSize)),
        transfer_storage(std::make_unique_for_overwrite<uint8_t[]>(kTransferSize)),
        directory(directory_storage.get(), kDirectoryAreaSize),
        transfer(transfer_storage.get(), kTransferSize) {}
  std::unique_ptr<uint8_t[]> directory_storage;
  std::unique_ptr<uint8_t[]> transfer_storage;
  std::span<uint8_t> directory;
  std::span<uint8_t> transfer;
  // The flagged sectors of the last read.
  std::vector<d88::D88Image::MarkedSector> marks;
};

// Which image and entry wrote a file, and under which name.
struct WrittenBy {
  int image_index;
  int entry;
  std::string name;
};

// What the directory stage of one image works with.
struct Extraction {
  d88::D88Image& image;
  Workspace& work;
  const Console& console;
  const OutputDir* dir;  // where the files go; nullptr: list and check, write nothing
  std::string dir_path;  // `dir` as messages show it: "", "000/", "out/000/"
  int image_index;
  NameEncoding file_names;  // how entry names become names of files
  bool names_decoded;       // names on the console are decoded from code page 932
  // The image as messages name it: "image 0 (000)", "image 0 (out/000)", or
  // "image 0" when it has no numbered directory.
  std::string image_label;
  // The files written into `dir` so far in this run (or, listing only, that
  // would be), by NameKey; nullptr: not kept.
  std::map<std::string, WrittenBy>* written_names = nullptr;
  int failures = 0;     // files that could not be written out
  int written = 0;      // files written whole (listing only: that would be)
  int incomplete = 0;   // files written with zeros for bytes the image lacks
  int not_written = 0;  // listed entries that got no file
};

// A name from a disk as the console shows it: decoded from code page 932
// (with %XX for what doesn't decode) when `decoded`, else as Shown gives it.
std::string ShownName(const Console& console, bool decoded, const std::string& raw);

// The key under which the file system takes a file name: the name itself,
// or where names are compared without case (Windows), its folded form.
std::string NameKey(const std::string& file_name);

// Reads, decodes and lists the current image's directory and extracts every
// file it names. `sectors_per_track` is S. Warns when the directory track
// gives less than S sectors, when the dump flags any of its sectors, and for
// an entry that ends before it starts.
void ExtractDirectory(Extraction& x, int sectors_per_track);

// Reads `skip` + `size` bytes from the run of sectors that starts at
// (c, h, r, n) on track index `track`, and writes `size` of them, from `skip`
// on, as the file `name`, directory entry `entry` of the image. Bytes that
// the image doesn't hold (a later sector missing) are written as zeros and
// reported, as are sectors that the dump flags and a file that replaces one
// written earlier in the run. Returns false, writing nothing, when nothing
// can be read, the size is 0 or less, or the name is unsafe.
bool ExtractFile(Extraction& x, int entry, const std::string& name, int track, int c, int h, int r,
                 int n, int skip, int size);

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_EXTRACT_H_
