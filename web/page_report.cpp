// The web page's manifest: what the page shows of a run, as JSON for its
// script. It has the manifest's record of every image and entry (edition,
// disk name, directory, outcome and reason, flagged sectors, warnings) but no
// checksums: there is no maintained digest library for this build, and the
// page needs none. The script reads it from the run's file system.

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "disk_layout.h"
#include "extract.h"
#include "manifest.h"
#include "name_rules.h"
#include "output.h"

namespace d88unpack {
namespace {

using Json = nlohmann::ordered_json;

Json SectorOf(const title::SectorAddress& s) {
  return Json::array({s.track, s.sector});
}

Json OrNull(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

}  // namespace

struct Manifest::Document {
  Json root;
  Json* image = nullptr;  // the current image, until EndImages
};

bool Manifest::Available() {
  return true;
}

Manifest::Manifest(const Options& options) : doc_(std::make_unique<Document>()) {
  doc_->root = {{"subdirectories", options.make_subdirectories},
                {"images", Json::array()},
                {"warnings", Json::array()}};
}

Manifest::~Manifest() = default;

// The page has the file itself; reading it for digests would only cost time.
void Manifest::Input(const std::string& /*path*/, d88::D88Image& /*image*/) {}

void Manifest::BeginImage(int index, d88::D88Image& image) {
  const char* media = d88::MediaTypeName(image.GetMediaType());
  Json& images = doc_->root["images"];
  images.push_back({{"index", index},
                    {"media_type", image.GetMediaType()},
                    {"media", media != nullptr ? Json(media) : Json(nullptr)},
                    {"edition", nullptr},
                    {"skipped", nullptr},
                    {"disk_name", text::Cp932DisplayName(image.GetDiskName())},
                    {"directory", nullptr},
                    {"warnings", Json::array()},
                    {"entries", Json::array()}});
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
  Json& into = doc_->image != nullptr ? (*doc_->image)["warnings"] : doc_->root["warnings"];
  into.push_back(text);
}

void Manifest::Digest(EntryReport& /*report*/, const uint8_t* /*data*/, size_t /*size*/) const {}

void Manifest::AddEntry(EntryReport report) {
  // The name as the listing shows it: the file name rule's, decoded.
  title::DirectoryEntry entry{};
  entry.name = report.name_bytes;
  Json e(Json::value_t::object);
  e["entry"] = report.entry;
  e["name"] = text::Cp932DisplayName(title::FileNameOf(entry));
  e["file"] = OrNull(report.file);
  e["start"] = SectorOf(report.start);
  e["end"] = SectorOf(report.end);
  e["size"] = report.size;
  e["outcome"] = std::move(report.outcome);
  e["reason"] = OrNull(report.reason);
  e["missing"] = report.missing.size();
  e["flagged"] = report.flagged.size();
  (*doc_->image)["entries"].push_back(std::move(e));
}

void Manifest::Replaced(int image_index, int entry, const std::string& why) {
  for (Json& image : doc_->root["images"]) {
    if (image["index"] != image_index) {
      continue;
    }
    for (Json& e : image["entries"]) {
      if (e["entry"] == entry) {
        e["outcome"] = "replaced later";
        e["reason"] = why;
      }
    }
  }
}

std::string Manifest::Text(const RunTotals& totals, int status) const {
  Json& root = doc_->root;
  root["totals"] = {{"images_read", totals.images_read},
                    {"images_skipped", totals.images_skipped},
                    {"files_written", totals.files_written},
                    {"files_incomplete", totals.files_incomplete},
                    {"files_not_written", totals.files_not_written},
                    {"files_flagged", totals.files_flagged}};
  root["exit_status"] = status;
  // Text that is not UTF-8 (a path the page was given) must not abort the
  // run: such bytes become U+FFFD.
  return root.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteManifest(const std::string& path, const std::string& text, std::string* error) {
  return WriteWholeFile(path, text, error);
}

}  // namespace d88unpack
