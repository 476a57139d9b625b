// The directory stage: reading a disk's own file directory, listing it and
// writing each file it names (the layout is title/disk_layout.h's).

#ifndef D88UNPACK_TOOL_EXTRACT_H_
#define D88UNPACK_TOOL_EXTRACT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console.h"
#include "d88_image.h"
#include "disk_layout.h"
#include "manifest.h"
#include "name_policy.h"
#include "output.h"

namespace d88unpack {

// The run's buffers, allocated once and reused for every image and file.
struct Workspace {
  // The largest extent an entry can declare: from track 0 sector 0 to track
  // 255 sector 255 on a disk of 8 sectors per track is 2296 sectors.
  static constexpr size_t kTransferSize = size_t{2296} * 1024;

  // Left uninitialised (new[] without "()"): the directory stage clears the
  // area for each image and ExtractFile fills the transfer buffer before it
  // writes any of it, so the pages a run never uses are never touched.
  Workspace()
      : directory_storage(new uint8_t[title::kDirectoryAreaSize]),
        transfer_storage(new uint8_t[kTransferSize]),
        directory(directory_storage.get(), title::kDirectoryAreaSize),
        transfer(transfer_storage.get(), kTransferSize) {}
  std::unique_ptr<uint8_t[]> directory_storage;
  std::unique_ptr<uint8_t[]> transfer_storage;
  std::span<uint8_t> directory;
  std::span<uint8_t> transfer;
  // The flagged sectors of the last read.
  std::vector<d88::D88Image::MarkedSector> marks;
};

// What a run did: what its summary reports and what decides its status.
struct RunTotals {
  bool opened = false;       // the image file was opened and its images looked at
  bool not_d88 = false;      // the file holds no image, or is not a D88 file at all
  int images_read = 0;       // images whose directory was read and listed
  int images_skipped = 0;    // of another media type, or that couldn't be read or given a directory
  int files_written = 0;     // written whole (listing only: that would be)
  int files_incomplete = 0;  // written with zeros for bytes the image lacks
  int files_not_written = 0;    // listed entries that got no file
  int files_flagged = 0;        // read from sectors the dump flags
  int directories_damaged = 0;  // not read whole, or read from sectors the dump flags
  int failures = 0;             // headers, directories or files that could not be read or written
  bool names_hinted = false;    // the hint about Shift-JIS names was given
  // The file system took no more (full, over quota, read-only): what was
  // being written when it stopped the run, and why.
  std::string stopped_at;
  std::string stop_reason;
  // The run was interrupted; the file being written then, which was removed.
  std::string interrupted_at;
};

// The warnings an image can give once per entry. Without -v at most
// kWarningsOfAKind of each are printed for an image, and then how many
// more there were.
enum class EntryWarning {
  kEndsBeforeItStarts,
  kUnsafeName,
  kEscapedName,
  kTooLarge,
  kNotOnImage,
  kIncomplete,
  kFlagged,
  kWriteFailed,
  kReplaced,
  kCount,
};
constexpr int kWarningsOfAKind = 8;

// Which image and entry wrote a file, and under which name.
struct WrittenBy {
  int image_index;
  int entry;
  std::string name;
};

// The files written into one output directory so far in a run (or, listing
// only, that would be), by NamePolicy::CollisionKey.
using WrittenNames = std::map<std::string, WrittenBy>;

// What the directory stage of one image works with.
struct Extraction {
  d88::D88Image& image;
  Workspace& work;
  const Console& console;
  const NamePolicy& names;
  const OutputDir* dir;  // where the files go; nullptr: list and check, write nothing
  std::string dir_path;  // `dir` as messages show it: "", "000/", "out/000/"
  int image_index;
  // The image as messages name it: "image 0 (000)", "image 0 (out/000)", or
  // "image 0" when it has no numbered directory.
  std::string image_label;
  WrittenNames& written_names;
  RunTotals& totals;
  bool verbose = false;  // every warning, however many of a kind
  // The manifest, when the run writes one (nullptr: none), where the files
  // go relative to the output directory ("000/" or ""), and what it says of
  // the entry at hand.
  Manifest* manifest = nullptr;
  std::string relative_dir;
  EntryReport* report = nullptr;
  // The warnings of each kind this image gave so far.
  std::array<int, static_cast<size_t>(EntryWarning::kCount)> warnings_seen = {};
};

// Whether the run goes no further: it was interrupted, or the output's file
// system takes no more.
bool RunStops(const RunTotals& totals);

// Once a run, when a disk or entry name is Shift-JIS that a UTF-8 terminal
// would show garbled: says that -O cp932 decodes it.
void HintAtDecoding(const Console& console, const NamePolicy& names, RunTotals& totals,
                    const std::string& name);

// Reads, decodes and lists the current image's directory and extracts every
// file it names. `sectors_per_track` is S. Warns when the directory track
// gives less than S sectors, when the dump flags any of its sectors, and for
// an entry that ends before it starts. When the run stops (RunStops) it
// lists no more, and counts the files it didn't get to as not written.
void ExtractDirectory(Extraction& x, int sectors_per_track);

// Reads the current image's directory track into the directory area and
// decodes it; returns the bytes read, of `*wanted`, and leaves the flagged
// sectors in `work.marks`. What the track doesn't give stays zero, which
// decodes to the end mark, so nothing of an earlier image is ever read as an
// entry of this one.
int ReadDirectoryTrack(d88::D88Image& image, Workspace& work, int sectors_per_track, int* wanted);

// Entry k of a decoded directory area.
title::EntryBytes EntryAt(std::span<const uint8_t> area, int k);

// The entries of the current image's directory, read without a word: the
// files a run that stops before the image doesn't write.
int CountDirectoryEntries(d88::D88Image& image, Workspace& work, int sectors_per_track);

// Reads `skip` + `size` bytes from the run of sectors that starts at
// (c, h, r, n) on track index `track`, and writes `size` of them, from `skip`
// on, as the file named `name` on the disk, directory entry `entry` of the
// image. Bytes that the image doesn't hold (a later sector missing) are
// written as zeros and reported, as are sectors that the dump flags and a
// file that replaces one written earlier in the run. Returns false, writing
// nothing, when nothing can be read, the size is 0 or less, or the name is
// unsafe.
bool ExtractFile(Extraction& x, int entry, const std::string& name, int track, int c, int h, int r,
                 int n, int skip, int size);

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_EXTRACT_H_
