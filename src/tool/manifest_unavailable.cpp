// A build without the manifest's libraries: --manifest is refused.

#include "manifest.h"

namespace d88unpack {

struct Manifest::Document {};

bool Manifest::Available() {
  return false;
}

Manifest::Manifest(const Options& /*options*/) {}
Manifest::~Manifest() = default;
void Manifest::Input(const std::string& /*path*/, d88::D88Image& /*image*/) {}
void Manifest::BeginImage(int /*index*/, d88::D88Image& /*image*/) {}
void Manifest::ImageEdition(const char* /*edition*/) {}
void Manifest::ImageDirectory(const std::string& /*directory*/) {}
void Manifest::ImageSkipped(const std::string& /*why*/) {}
void Manifest::EndImages() {}
void Manifest::Warning(const std::string& /*text*/) {}
void Manifest::Digest(EntryReport& /*report*/, const uint8_t* /*data*/, size_t /*size*/) const {}
void Manifest::AddEntry(EntryReport /*report*/) {}
void Manifest::Replaced(int /*image_index*/, int /*entry*/, const std::string& /*why*/) {}
std::string Manifest::Text(const RunTotals& /*totals*/, int /*status*/) const {
  return "";
}

bool WriteManifest(const std::string& /*path*/, const std::string& /*text*/, std::string* error) {
  *error = "this build writes no manifest";
  return false;
}

}  // namespace d88unpack
