// The manifest (--manifest FILE): one JSON document of what a run read and
// wrote, with checksums, for scripts and archives. Its shape is described
// by docs/manifest.schema.json (manifest_version 1):
//
//   tool      name, version, platform
//   options   the run's options
//   input     the image file: path, size, CRC-32, SHA-1, SHA-256
//   images[]  per image: index, offset, disk size, media type, edition or
//             why it was skipped, disk name (hex and decoded), numbered
//             directory, warnings, data digest (SHA-256 of every sector's
//             data in track and record order, without any header), and
//     entries[] per directory entry: number, name (hex and decoded), file
//             written, start, end, size, outcome and reason, missing and
//             flagged sectors, CRC-32 and SHA-1 of the bytes written
//   warnings  those about the file rather than one image
//   totals, exit_status
//
// Builds without the libraries it needs (zlib; OpenSSL's libcrypto outside
// Windows; nlohmann/json) have no manifest: Available() says so.

#ifndef D88UNPACK_TOOL_MANIFEST_H_
#define D88UNPACK_TOOL_MANIFEST_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d88_image.h"
#include "disk_layout.h"

namespace d88unpack {

struct Options;
struct RunTotals;

// What the manifest says of one directory entry.
struct EntryReport {
  int entry = 0;
  std::array<uint8_t, 8> name_bytes{};  // as stored (decoded from the inversion)
  std::string name;                     // the name up to its first space, as the disk has it
  std::string file;                     // where the file went, from the output directory; "": none
  title::SectorAddress start;
  title::SectorAddress end;
  int32_t size = 0;
  std::string outcome = "whole";  // whole, incomplete, not written, replaced later
  std::string reason;             // what the warning about it said, if any
  bool data_missing = false;      // the image lacks some of the file's bytes
  // The file's sectors the image doesn't hold in full, as runs of the
  // extent: a first sector and how many follow it in the extent's order.
  struct MissingRun {
    title::SectorAddress first;
    int count = 0;
  };
  std::vector<MissingRun> missing;
  std::vector<d88::D88Image::MarkedSector> flagged;
  std::string crc32;  // of the bytes written (with -l: that would be), if any
  std::string sha1;
};

class Manifest {
 public:
  // Whether this build writes manifests.
  static bool Available();

  explicit Manifest(const Options& options);
  ~Manifest();
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;

  // The image file, read whole for its digests.
  void Input(const std::string& path, d88::D88Image& image);

  // Image `index`, current in `image` (its header read); its data digest.
  void BeginImage(int index, d88::D88Image& image);
  void ImageEdition(const char* edition);
  void ImageDirectory(const std::string& directory);
  void ImageSkipped(const std::string& why);
  // Later warnings belong to the file, not to an image.
  void EndImages();

  // A warning, for the current image or the file.
  void Warning(const std::string& text);

  // The digests of the bytes written for an entry.
  void Digest(EntryReport& report, const uint8_t* data, size_t size) const;
  void AddEntry(EntryReport report);
  // The file of image `image_index` entry `entry` was replaced by a later one.
  void Replaced(int image_index, int entry, const std::string& why);

  // The document, with the run's totals and its exit status.
  std::string Text(const RunTotals& totals, int status) const;

 private:
  struct Document;
  std::unique_ptr<Document> doc_;
};

// Writes the manifest to `path`: through a temporary name in its directory,
// renamed when complete, or to standard output for "-".
bool WriteManifest(const std::string& path, const std::string& text, std::string* error);

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_MANIFEST_H_
