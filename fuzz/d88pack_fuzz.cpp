// libFuzzer target: d88pack over a tree d88unpack wrote, with an edit.
//
// An input is a D88 file followed by an 8-byte edit:
//
//   [0]     flags: bit 0 --grow; bit 1 the next file of the tree is edited
//           too; bit 2 the edit keeps the file's bytes and flips one of them
//           (else the new bytes are filler); bit 3 -O cp932 for both
//           programs; bit 4 -d for both programs; bit 5 -n; bit 6 nothing is
//           edited
//   [1..2]  which file: an index into the tree's files sorted by path (taken
//           modulo their count), little-endian
//   [3..4]  the new length less the file's own, signed 16-bit
//           little-endian (0 keeps the length; the result is at least 0)
//   [5..6]  the seed of the filler, and where the flipped byte is
//   [7]     what that byte is XORed with (0 counts as 0xFF)
//
// Each input is run as a translator would: the file is written to a scratch
// directory (on tmpfs when /dev/shm is there), d88unpack takes it out into a
// tree there (in process, d88unpack::RunImages), the chosen files are
// rewritten, and d88pack (d88unpack::PackMain, in process) writes NEW.d88
// with -o. Then what d88pack promises is checked, and any breach aborts:
//
//   - the image file is never changed, and no temporary file is left;
//   - status 1, or -n: NEW.d88 is not there;
//   - nothing edited: status 0, "nothing changed" on standard output and
//     NEW.d88 byte for byte the image (status 1 only with -d on a file that
//     doesn't hold exactly one image of the title);
//   - edited, status 0: d88unpack takes NEW.d88 out into the tree the image
//     gave, with every edited file's new bytes padded with zeros to whole
//     1024-byte sectors; and NEW.d88 has the image's size and differs from
//     it only in the data of the sectors the edited files' entries name in
//     NEW.d88 and in bytes 8 to 11 of those entries in the directory (track
//     1), every one of them inside its own image, past its header and in no
//     record's 16 bytes of ID, count and size on any track of any image.
//
// The entries of an edited file are the entries of its image whose names
// give the file's name; the bytes of the file are whatever the last of them
// d88unpack wrote. That is d88unpack's NamePolicy, asked as d88pack asks it.
//
// With D88PACK_FUZZ_SHOW set in the environment, each run's edit and what
// d88pack said go to standard error (to see what a seed does).
//
// This file is built without coverage instrumentation: the fuzzer steers by
// the tool's code alone.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "d88_image.h"
#include "disk_layout.h"
#include "extract.h"
#include "name_policy.h"
#include "pack.h"
#include "run.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Tree = std::map<std::string, Bytes>;  // "000/NAME" (or "NAME" with -d) -> contents

constexpr size_t kTrailerSize = 8;
constexpr uint8_t kGrow = 0x01;
constexpr uint8_t kTwoFiles = 0x02;
constexpr uint8_t kFlipOne = 0x04;
constexpr uint8_t kCp932 = 0x08;
constexpr uint8_t kFlat = 0x10;
constexpr uint8_t kDryRun = 0x20;
constexpr uint8_t kUnedited = 0x40;

constexpr int kSector = title::kSectorSize;

// What the pack run said, for the report of a breach.
std::string g_pack_out;
std::string g_pack_err;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "d88pack_fuzz: %s: %s\n", what, detail.c_str());
  std::fprintf(stderr, "d88pack standard output:\n%s\nd88pack standard error:\n%s\n",
               g_pack_out.c_str(), g_pack_err.c_str());
  std::abort();
}

using d88fuzz::EmptyDirectory;
using d88fuzz::ListDirectory;

bool ReadAll(int dir, const std::string& name, Bytes* data) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  data->clear();
  uint8_t buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      ::close(fd);
      return false;
    }
    if (got == 0) {
      break;
    }
    data->insert(data->end(), buf, buf + got);
  }
  ::close(fd);
  return true;
}

void WriteAll(int dir, const std::string& name, const uint8_t* data, size_t size) {
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Fail("cannot write", name + ": " + std::strerror(errno));
  }
  size_t done = 0;
  while (done < size) {
    ssize_t put = ::write(fd, data + done, size - done);
    if (put <= 0) {
      Fail("cannot write", name + ": " + std::strerror(errno));
    }
    done += static_cast<size_t>(put);
  }
  ::close(fd);
}

// The regular files of a tree d88unpack wrote, and their bytes.
Tree ReadTree(int dir, const std::string& prefix = "") {
  Tree tree;
  for (const std::string& name : ListDirectory(dir)) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      Fail("cannot stat", prefix + name);
    }
    if (S_ISDIR(st.st_mode) && prefix.empty()) {
      int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        Fail("cannot open directory", name);
      }
      tree.merge(ReadTree(sub, name + "/"));
      ::close(sub);
    } else if (S_ISREG(st.st_mode)) {
      if (!ReadAll(dir, name, &tree[prefix + name])) {
        Fail("cannot read", prefix + name);
      }
    } else {
      Fail("unexpected entry in the tree", prefix + name);
    }
  }
  return tree;
}

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

std::string Hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// The edit at the end of an input.
struct Edit {
  uint8_t flags = 0;
  uint16_t file = 0;
  int16_t delta = 0;
  uint16_t seed = 0;
  uint8_t flip = 0;

  explicit Edit(const uint8_t* t)
      : flags(t[0]),
        file(static_cast<uint16_t>(t[1] | t[2] << 8)),
        delta(static_cast<int16_t>(static_cast<uint16_t>(t[3] | t[4] << 8))),
        seed(static_cast<uint16_t>(t[5] | t[6] << 8)),
        flip(t[7] == 0 ? 0xFF : t[7]) {}

  // The new bytes of a file that held `old`.
  Bytes NewBytes(const Bytes& old, uint32_t salt) const {
    const int64_t length =
        std::clamp<int64_t>(static_cast<int64_t>(old.size()) + delta, 0,
                            static_cast<int64_t>(d88unpack::Workspace::kTransferSize));
    Bytes data;
    if ((flags & kFlipOne) != 0) {
      data = old;
      data.resize(static_cast<size_t>(length), 0);
      if (!data.empty()) {
        data[Mix(seed + salt) % data.size()] ^= flip;
      }
    } else {
      data.resize(static_cast<size_t>(length));
      for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(Mix(static_cast<uint32_t>(i) * 2654435761u + seed + salt));
      }
    }
    return data;
  }
};

// A file's bytes as d88unpack takes them out once d88pack put them back:
// padded with zeros to whole sectors, at least one.
Bytes Padded(Bytes data) {
  const size_t sectors = std::max<size_t>(1, (data.size() + kSector - 1) / kSector);
  data.resize(sectors * kSector, 0);
  return data;
}

// The decoded directory of the current image of `image`, as d88pack reads
// it: S sectors of track 1 into room for 8, inverted (bytes not read decode
// to the end mark).
std::vector<title::DirectoryEntry> DirectoryOf(d88::D88Image& image, int s) {
  std::vector<uint8_t> area(title::kDirectoryAreaSize, 0);
  image.ReadSectors(title::kDirectoryTrack, 0, 1, 1, title::kSectorSizeCode, area.data(),
                    s * kSector);
  title::InvertDirectory(area);
  std::vector<title::DirectoryEntry> entries;  // entries[k] is entry k; entry 0 is no file
  for (int k = 0; k < title::kEntries; ++k) {
    const auto bytes =
        std::span<const uint8_t>(area).subspan(static_cast<size_t>(k) * 16).first<16>();
    if (k > 0 && title::IsEndOfDirectory(bytes)) {
      break;
    }
    entries.push_back(title::DecodeEntry(bytes));
  }
  return entries;
}

struct Harness {
  Harness() {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/d88pack-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
      Fail("mkdtemp", std::strerror(errno));
    }
    root_path = buf.data();
    image_path = root_path + "/image.d88";
    new_path = root_path + "/new.d88";
    tree_path = root_path + "/tree";
    again_path = root_path + "/again";
    if (::mkdir(tree_path.c_str(), 0700) != 0 || ::mkdir(again_path.c_str(), 0700) != 0) {
      Fail("mkdir", std::strerror(errno));
    }
    root = ::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    tree = ::open(tree_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    again = ::open(again_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    null = std::fopen("/dev/null", "w");
    if (root < 0 || tree < 0 || again < 0 || null == nullptr) {
      Fail("scratch setup", std::strerror(errno));
    }
    show = std::getenv("D88PACK_FUZZ_SHOW") != nullptr;
    std::atexit([] { Get().RemoveScratch(); });
  }

  static Harness& Get() {
    static Harness* harness = new Harness();
    return *harness;
  }

  void RemoveScratch() {
    EmptyDirectory(root);
    ::rmdir(root_path.c_str());
  }

  // Scratch as it is between inputs: empty trees, no image, no NEW.
  void Reset() {
    EmptyDirectory(tree);
    EmptyDirectory(again);
    ::unlinkat(root, "new.d88", 0);
    ::unlinkat(root, "image.d88", 0);
  }

  // d88unpack -C DIR [-d] [-O cp932] FILE, in process.
  Tree Unpack(const std::string& file, const std::string& dir, int dir_fd, uint8_t flags) {
    d88unpack::Options options;
    options.action = d88unpack::Options::Action::kExtract;
    options.image_path = file;
    options.output_directory = dir;
    options.make_subdirectories = (flags & kFlat) == 0;
    if ((flags & kCp932) != 0) {
      options.name_encoding = d88unpack::NameEncoding::kCp932;
    }
    d88unpack::Console console;
    console.out = null;
    console.err = null;
    d88unpack::RunTotals totals;
    const int status = d88unpack::RunImages(unpack_image, options, console, work, totals, nullptr);
    if (status != d88unpack::kExitOk && status != d88unpack::kExitFailure) {
      Fail("unexpected d88unpack status", std::to_string(status));
    }
    return ReadTree(dir_fd);
  }

  // d88pack [--grow] [-d] [-n] [-O cp932] -C tree -o new.d88 image.d88, in
  // process; its output in g_pack_out and g_pack_err.
  int Pack(uint8_t flags) {
    std::vector<std::string> args = {"d88pack", "-C", tree_path, "-o", new_path};
    if ((flags & kGrow) != 0) {
      args.emplace_back("--grow");
    }
    if ((flags & kFlat) != 0) {
      args.emplace_back("-d");
    }
    if ((flags & kDryRun) != 0) {
      args.emplace_back("-n");
    }
    if ((flags & kCp932) != 0) {
      args.emplace_back("-O");
      args.emplace_back("cp932");
    }
    args.push_back(image_path);
    std::vector<const char*> argv;
    for (const std::string& a : args) {
      argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    char* out_text = nullptr;
    char* err_text = nullptr;
    size_t out_size = 0;
    size_t err_size = 0;
    d88unpack::Console console;
    console.out = ::open_memstream(&out_text, &out_size);
    console.err = ::open_memstream(&err_text, &err_size);
    if (console.out == nullptr || console.err == nullptr) {
      Fail("open_memstream", std::strerror(errno));
    }
    const int status =
        d88unpack::PackMain(static_cast<int>(args.size()), argv.data(), pack_image, console);
    std::fclose(console.out);
    std::fclose(console.err);
    g_pack_out.assign(out_text, out_size);
    g_pack_err.assign(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
    return status;
  }

  void CheckScratch(bool new_written) {
    std::vector<std::string> want = {"again", "image.d88", "tree"};
    if (new_written) {
      want = {"again", "image.d88", "new.d88", "tree"};
    }
    if (ListDirectory(root) != want) {
      std::string all;
      for (const std::string& n : ListDirectory(root)) {
        all += n + " ";
      }
      Fail(new_written ? "NEW.d88 not written, or more left beside it"
                       : "NEW.d88 written or a file left beside it",
           all);
    }
  }

  void CheckBytesChanged(const Bytes& before, const Bytes& after,
                         const std::set<std::string>& edited, uint8_t flags);

  std::string root_path;
  std::string image_path;
  std::string new_path;
  std::string tree_path;
  std::string again_path;
  int root = -1;
  int tree = -1;
  int again = -1;
  FILE* null = nullptr;
  bool show = false;  // D88PACK_FUZZ_SHOW set: each run's edit and what d88pack said
  d88::D88Image unpack_image;
  d88::D88Image pack_image;
  d88::D88Image check_image;
  d88::D88Image check_new;
  d88unpack::Workspace work;
};

// The bytes of NEW.d88 that may differ from the image's: those of the
// sectors and directory bytes of the edited files' entries (marked with
// their image's index + 1), checked against the bytes nothing may change:
// every image's header and every record's first 16 bytes, as the reader
// walks each track.
void Harness::CheckBytesChanged(const Bytes& before, const Bytes& after,
                                const std::set<std::string>& edited, uint8_t flags) {
  if (after.size() != before.size()) {
    Fail("NEW.d88 is not the image's size", std::to_string(after.size()));
  }
  const size_t size = before.size();
  std::vector<uint8_t> allowed(size, 0);
  if (!check_image.Open(image_path) || !check_new.Open(new_path) ||
      check_new.GetImageCount() != check_image.GetImageCount()) {
    Fail("cannot read the image and NEW.d88 back", "");
  }
  std::optional<d88unpack::NameEncoding> encoding;
  if ((flags & kCp932) != 0) {
    encoding = d88unpack::NameEncoding::kCp932;
  }
  d88unpack::Console console;
  console.out = null;
  console.err = null;
  const d88unpack::NamePolicy names(encoding, console);

  // The edited files, by image.
  std::map<int, std::set<std::string>> keys;
  for (const std::string& path : edited) {
    int index = -1;
    std::string name = path;
    if ((flags & kFlat) == 0) {
      index = std::stoi(path.substr(0, 3));
      name = path.substr(4);
    } else {
      for (int i = 0; i < check_image.GetImageCount() && index < 0; ++i) {
        if (check_image.SelectImage(i) && title::EditionOf(check_image.GetMediaType())) {
          index = i;
        }
      }
    }
    keys[index].insert(names.CollisionKey(name));
  }
  for (const auto& [image_index, files] : keys) {
    const int index = image_index;
    if (!check_image.SelectImage(index) || !check_new.SelectImage(index)) {
      Fail("edited file of no image", std::to_string(index));
    }
    const auto edition = title::EditionOf(check_image.GetMediaType());
    if (!edition) {
      Fail("edited file of an image not of the title", std::to_string(index));
    }
    const int s = title::SectorsPerTrack(*edition);
    check_image.SetSectorRange(1, s);
    check_new.SetSectorRange(1, s);
    const std::vector<title::DirectoryEntry> old_entries = DirectoryOf(check_image, s);
    const std::vector<title::DirectoryEntry> new_entries = DirectoryOf(check_new, s);
    const auto mark = [&](uint64_t from, uint64_t count) {
      for (uint64_t p = from; p < from + count && p < size; ++p) {
        allowed[p] = static_cast<uint8_t>(index + 1);
      }
    };
    for (size_t k = 1; k < old_entries.size(); ++k) {
      const d88unpack::FileName file = names.FileNameFor(title::FileNameOf(old_entries[k]));
      if (file.verdict == d88unpack::NameVerdict::kUnsafe ||
          !files.contains(names.CollisionKey(file.name))) {
        continue;
      }
      for (size_t b = 8; b < 12; ++b) {
        const size_t offset = k * title::kEntrySize + b;
        d88::D88Image::SectorPlace place{};
        if (check_image.FindSector(title::kDirectoryTrack, 0, 1,
                                   static_cast<int>(offset / kSector) + 1, title::kSectorSizeCode,
                                   &place)) {
          mark(place.data_offset + offset % kSector, 1);
        }
      }
      if (k >= new_entries.size()) {
        continue;
      }
      int sectors = 0;
      for (const title::SectorAddress a : title::ExtentOf(new_entries[k], s)) {
        if (a.track >= d88::D88Image::kTrackCount || ++sectors > 2296) {
          break;
        }
        d88::D88Image::SectorPlace place{};
        if (check_image.FindSector(a.track, a.Cylinder(), a.Head(), a.sector,
                                   title::kSectorSizeCode, &place)) {
          mark(place.data_offset, kSector);
        }
      }
    }
  }

  // What no write may touch: every image's header and the first 16 bytes of
  // every record a track's walk meets (the reader's walk, d88_image.h).
  std::vector<bool> fixed(size, false);
  const auto fix = [&](uint64_t from, uint64_t count) {
    for (uint64_t p = from; p < from + count && p < size; ++p) {
      fixed[p] = true;
    }
  };
  std::set<uint64_t> walked;
  const int images = check_image.GetImageCount();
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // each image's bytes past its header
  for (int i = 0; i < images; ++i) {
    const auto base = static_cast<uint64_t>(check_image.GetImageOffset(i));
    fix(base, d88::D88Image::kHeaderSize);
    const uint32_t disk_size = d88::ReadLE32(before.data() + base + 0x1C);
    spans.emplace_back(base + d88::D88Image::kHeaderSize, base + disk_size);
    for (int t = 0; t < d88::D88Image::kTrackCount; ++t) {
      const uint32_t entry = d88::ReadLE32(before.data() + base + 0x20 + 4 * t);
      if (entry == 0 || entry >= disk_size || !walked.insert(base + entry).second) {
        continue;
      }
      uint64_t at = base + entry;
      for (uint32_t position = 0; at + 16 <= size; ++position) {
        fix(at, 16);
        const uint32_t count = d88::ReadLE16(before.data() + at + 4);
        if (count == 0 || position == count - 1) {
          break;
        }
        at += 16 + d88::ReadLE16(before.data() + at + 14);
      }
    }
  }

  for (size_t p = 0; p < size; ++p) {
    if (before[p] == after[p]) {
      continue;
    }
    if (allowed[p] == 0) {
      Fail("NEW.d88 differs outside the edited files' sectors and entries", Hex(p));
    }
    const auto& [first, end] = spans[allowed[p] - 1];
    if (p < first || p >= end) {
      Fail("NEW.d88 differs outside the edited file's image", Hex(p));
    }
    if (fixed[p]) {
      Fail("NEW.d88 differs in an image header or a sector record's header", Hex(p));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kTrailerSize) {
    return 0;
  }
  Harness& h = Harness::Get();
  h.Reset();
  g_pack_out.clear();
  g_pack_err.clear();
  const size_t image_size = size - kTrailerSize;
  const Bytes image(data, data + image_size);
  const Edit edit(data + image_size);
  WriteAll(h.root, "image.d88", image.data(), image.size());

  // Taken out, as the translator starts.
  const Tree unpacked = h.Unpack(h.image_path, h.tree_path, h.tree, edit.flags);

  // The edit.
  std::map<std::string, Bytes> edits;
  if ((edit.flags & kUnedited) == 0 && !unpacked.empty()) {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : unpacked) {
      paths.push_back(path);
    }
    const size_t first = edit.file % paths.size();
    edits[paths[first]] = edit.NewBytes(unpacked.at(paths[first]), 0);
    if ((edit.flags & kTwoFiles) != 0 && paths.size() > 1) {
      const std::string& second = paths[(first + 1) % paths.size()];
      edits[second] = edit.NewBytes(unpacked.at(second), 1);
    }
  }
  std::set<std::string> edited;  // the files whose bytes changed
  for (const auto& [path, bytes] : edits) {
    WriteAll(h.tree, path, bytes.data(), bytes.size());
    if (bytes != unpacked.at(path)) {
      edited.insert(path);
    }
  }

  const int status = h.Pack(edit.flags);
  if (h.show) {
    std::string files;
    for (const std::string& path : edited) {
      files += " " + path;
    }
    std::fprintf(stderr, "flags 0x%02x, edited:%s; d88pack status %d\n%s%s\n", edit.flags,
                 files.empty() ? " none" : files.c_str(), status, g_pack_out.c_str(),
                 g_pack_err.c_str());
  }
  if (status != 0 && status != 1) {
    Fail("unexpected d88pack status", std::to_string(status));
  }
  Bytes image_after;
  if (!ReadAll(h.root, "image.d88", &image_after) || image_after != image) {
    Fail("the image file changed", "");
  }
  const bool dry_run = (edit.flags & kDryRun) != 0;
  h.CheckScratch(status == 0 && !dry_run);

  if (edited.empty()) {
    int title_images = 0;
    for (int i = 0; i < h.pack_image.GetImageCount(); ++i) {
      title_images +=
          h.pack_image.SelectImage(i) && title::EditionOf(h.pack_image.GetMediaType()) ? 1 : 0;
    }
    if (status != 0 && !((edit.flags & kFlat) != 0 && title_images != 1)) {
      Fail("nothing edited, but refused", "");
    }
    if (status == 0 && g_pack_out != "nothing changed\n") {
      Fail("nothing edited, but standard output says", g_pack_out);
    }
    Bytes written;
    if (status == 0 && !dry_run && (!ReadAll(h.root, "new.d88", &written) || written != image)) {
      Fail("nothing edited, but NEW.d88 is not the image", "");
    }
    return 0;
  }
  if (status != 0 || dry_run) {
    return 0;
  }

  // Taken out again: the edited files padded, every other file as it was.
  Tree want = unpacked;
  for (const std::string& path : edited) {
    want[path] = Padded(edits.at(path));
  }
  const Tree got = h.Unpack(h.new_path, h.again_path, h.again, edit.flags);
  if (got != want) {
    std::string which;
    for (const auto& [path, bytes] : want) {
      const auto it = got.find(path);
      if (it == got.end() || it->second != bytes) {
        which = path + (it == got.end() ? " (missing)" : " (differs)");
        break;
      }
    }
    for (const auto& [path, bytes] : got) {
      if (which.empty() && !want.contains(path)) {
        which = path + " (not in the first tree)";
      }
    }
    Fail("NEW.d88 taken out is not the edited tree", which);
  }
  Bytes written;
  if (!ReadAll(h.root, "new.d88", &written)) {
    Fail("cannot read NEW.d88", "");
  }
  h.CheckBytesChanged(image, written, edited, edit.flags);
  return 0;
}
