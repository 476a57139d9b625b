/*
 * Builds the run's manifest as one ordered JSON document held in Manifest::Document. The
 * constructor lays out every top-level key at once, with nulls and empty arrays for what comes
 * later. Input fills in the file's digests. BeginImage appends an image object and points `image`
 * at it, and the edition, directory, skip, entry and warning calls then write into that object
 * until EndImages clears the pointer. Every image-level call except Warning dereferences `image`,
 * so each needs a BeginImage before it. Text adds the totals and the exit status and serialises
 * the document, and WriteManifest sends it to a file or to standard output.
 */
#include "manifest.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "command_line.h"
#include "digest.h"
#include "extract.h"
#include "name_rules.h"
#include "output.h"

#ifndef D88UNPACK_VERSION
#define D88UNPACK_VERSION "unknown"
#endif

namespace d88unpack {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kManifestVersion = 1;

#if defined(_WIN32)
constexpr const char* kPlatform = "windows";
#elif defined(__linux__)
constexpr const char* kPlatform = "linux";
#else
constexpr const char* kPlatform = "posix";
#endif

std::string HexOf(const std::string& bytes) {
  return Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Bytes as a JSON string: as they are when they are UTF-8, else with every
// byte of 0x80 and above written as \xNN (JSON strings are Unicode).
std::string AsText(const std::string& bytes) {
  // Valid UTF-8 passes unchanged. Otherwise each byte is taken alone, so the bytes 0x41 0x82 0xa0
  // become A\x82\xa0, and serialising then doubles each backslash.
  if (text::IsUtf8(bytes)) {
    return bytes;
  }
  std::string text;
  for (const unsigned char ch : bytes) {
    if (ch < 0x80) {
      text.push_back(static_cast<char>(ch));
    } else {
      // Holds a backslash, an x, two hex digits and the terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", ch);
      text += escaped;
    }
  }
  return text;
}

// A name from a disk: its bytes, and the text code page 932 makes of them.
Json NameOf(const std::string& raw) {
  // The hex keeps the exact bytes whatever the code page 932 text shows.
  return {{"hex", HexOf(raw)}, {"text", text::Cp932DisplayName(raw)}};
}

Json SectorOf(const title::SectorAddress& s) {
  Json sector(Json::value_t::object);
  sector["track"] = s.track;
  sector["sector"] = s.sector;
  return sector;
}

// An absent value such as no output directory or no reason appears as null rather than as "".
Json OrNull(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(AsText(text));
}

Json OptionsOf(const Options& options) {
  // Stays null when the options left the name encoding unset.
  Json encoding = nullptr;
  if (options.name_encoding) {
    encoding = *options.name_encoding == NameEncoding::kCp932 ? "cp932" : "raw";
  }
  return {{"list_only", options.list_only},
          {"subdirectories", options.make_subdirectories},
          {"output_directory", OrNull(options.output_directory)},
          {"name_encoding", encoding},
          {"strict", options.strict},
          {"verbose", options.verbose}};
}

}  // namespace

struct Manifest::Document {
  Json root;
  Json* image = nullptr;  // the current image, until EndImages
  // Made once: a digest's set-up costs more than a small file's bytes.
  Sha sha1{Sha::Algorithm::kSha1};
  Sha sha256{Sha::Algorithm::kSha256};
};

bool Manifest::Available() {
  return true;
}

Manifest::Manifest(const Options& options) : doc_(std::make_unique<Document>()) {
  // Each key is created here in its final order, and ordered_json keeps insertion order, so later
  // assignments fill slots without moving them.
  doc_->root = {
      {"manifest_version", kManifestVersion},
      {"tool", {{"name", "d88unpack"}, {"version", D88UNPACK_VERSION}, {"platform", kPlatform}}},
      {"options", OptionsOf(options)},
      {"input", nullptr},
      {"images", Json::array()},
      {"warnings", Json::array()}};
}

Manifest::~Manifest() = default;

void Manifest::Input(const std::string& path, d88::D88Image& image) {
  Digests digests;
  // Reads the file in 64 KiB pieces. The loop ends at the first read that returns 0 bytes, and
  // each read's count advances `offset`.
  std::vector<uint8_t> buffer(size_t{1} << 16);
  uint64_t offset = 0;
  for (size_t got = 0; (got = image.ReadFileBytes(offset, buffer.data(), buffer.size())) > 0;) {
    digests.Update(buffer.data(), got);
    offset += got;
  }
  doc_->root["input"] = {{"path", AsText(path)},
                         {"size", image.GetFileSize()},
                         {"crc32", digests.crc32().Hex()},
                         {"sha1", digests.sha1().Finish()},
                         {"sha256", digests.sha256().Finish()}};
}

void Manifest::BeginImage(int index, d88::D88Image& image) {
  // The data of every track, but for a table entry that points into the
  // header: a header of 672 bytes (160 tracks) leaves the first record's
  // bytes where a header of 688 has the last four entries.
  Sha& data = doc_->sha256;
  for (int t = 0; t < d88::D88Image::kTrackCount; ++t) {
    if (image.GetTrackOffset(t) < d88::D88Image::kShortestHeaderSize) {
      continue;
    }
    image.ForEachSectorData(
        t, [&data](const uint8_t* bytes, size_t size) { data.Update(bytes, size); });
  }
  // A media type without a known name is recorded as a number with a null `media`.
  const char* media = d88::MediaTypeName(image.GetMediaType());
  Json& images = doc_->root["images"];
  images.push_back({{"index", index},
                    {"offset", image.GetImageOffset(index)},
                    {"disk_size", image.GetDiskSize()},
                    {"media_type", image.GetMediaType()},
                    {"media", media != nullptr ? Json(media) : Json(nullptr)},
                    {"edition", nullptr},
                    {"skipped", nullptr},
                    {"disk_name", NameOf(image.GetDiskName())},
                    {"directory", nullptr},
                    {"data_sha256", data.Finish()},
                    {"warnings", Json::array()},
                    {"entries", Json::array()}});
  // Stays valid while nothing else is pushed onto `images`, which in this file only BeginImage
  // does.
  doc_->image = &images.back();
}

void Manifest::ImageEdition(const char* edition) {
  (*doc_->image)["edition"] = edition;
}

void Manifest::ImageDirectory(const std::string& directory) {
  (*doc_->image)["directory"] = directory;
}

void Manifest::ImageSkipped(const std::string& why) {
  (*doc_->image)["skipped"] = why;
}

void Manifest::EndImages() {
  doc_->image = nullptr;
}

void Manifest::Warning(const std::string& text) {
  // Between BeginImage and EndImages a warning belongs to the current image. Before the first
  // image and after EndImages it goes to the root's list.
  Json& into = doc_->image != nullptr ? (*doc_->image)["warnings"] : doc_->root["warnings"];
  into.push_back(AsText(text));
}

// The CRC is fresh for each entry, while the SHA-1 object is shared in Document. This method is
// const yet updates that SHA-1 through the pointer, whose target isn't const.
void Manifest::Digest(EntryReport& report, const uint8_t* data, size_t size) const {
  Crc32 crc;
  crc.Update(data, size);
  doc_->sha1.Update(data, size);
  report.crc32 = crc.Hex();
  report.sha1 = doc_->sha1.Finish();
}

void Manifest::AddEntry(EntryReport report) {
  // Built in place: a manifest can hold thousands of entries.
  Json entry(Json::value_t::object);
  entry["entry"] = report.entry;
  Json& name = entry["name"];
  // The hex covers all 8 stored bytes, while the text decodes `name`, which stops at the first
  // space. For example, a name padded with three spaces gives 16 hex digits but five characters of
  // text.
  name["hex"] = Hex(report.name_bytes.data(), report.name_bytes.size());
  name["text"] = text::Cp932DisplayName(report.name);
  entry["file"] = OrNull(report.file);
  entry["start"] = SectorOf(report.start);
  entry["end"] = SectorOf(report.end);
  entry["size"] = report.size;
  entry["outcome"] = std::move(report.outcome);
  entry["reason"] = OrNull(report.reason);
  Json& missing = entry["missing_sectors"] = Json::array();
  // Each run becomes its first sector's track and sector plus a count of how many sectors follow
  // it in the extent.
  for (const EntryReport::MissingRun& run : report.missing) {
    Json& m = missing.emplace_back(SectorOf(run.first));
    m["count"] = run.count;
  }
  Json& flagged = entry["flagged_sectors"] = Json::array();
  for (const d88::D88Image::MarkedSector& m : report.flagged) {
    const char* meaning = d88::SectorStatusName(m.status);
    Json& f = flagged.emplace_back(Json::value_t::object);
    f["track"] = m.track;
    f["sector"] = m.r;
    f["deleted"] = m.deleted;
    f["status"] = m.status;
    f["meaning"] = meaning != nullptr ? Json(meaning) : Json(nullptr);
  }
  entry["crc32"] = OrNull(report.crc32);
  entry["sha1"] = OrNull(report.sha1);
  (*doc_->image)["entries"].push_back(std::move(entry));
}

void Manifest::Replaced(int image_index, int entry, const std::string& why) {
  for (Json& image : doc_->root["images"]) {
    // Searches every image by index rather than using `image`, so this works after EndImages and
    // for an earlier image. Every entry in that image with the same number is marked.
    if (image["index"] != image_index) {
      continue;
    }
    for (Json& e : image["entries"]) {
      if (e["entry"] == entry) {
        e["outcome"] = "replaced later";
        e["reason"] = AsText(why);
      }
    }
  }
}

std::string Manifest::Text(const RunTotals& totals, int status) const {
  Json& root = doc_->root;
  // Only these six counts go into the document. The damaged-directory, failure and stop fields of
  // RunTotals don't.
  root["totals"] = {{"images_read", totals.images_read},
                    {"images_skipped", totals.images_skipped},
                    {"files_written", totals.files_written},
                    {"files_incomplete", totals.files_incomplete},
                    {"files_not_written", totals.files_not_written},
                    {"files_flagged", totals.files_flagged}};
  root["exit_status"] = status;
  // Dumped without indentation, as one line plus a final newline. Calling Text again overwrites
  // the same two keys.
  return root.dump() + "\n";
}

bool WriteManifest(const std::string& path, const std::string& text, std::string* error) {
  // A path of "-" means standard output. Write errors there show up through the flush result or
  // the stream's error flag.
  if (path == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      *error = "cannot write to standard output";
      return false;
    }
    return true;
  }
  return WriteWholeFile(path, text, error);
}

}  // namespace d88unpack
