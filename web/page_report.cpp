// The web page's manifest: what the page shows of a run, as JSON for its
// script. It has the manifest's record of every image and entry (edition,
// disk name, directory, outcome and reason, flagged sectors, warnings) but no
// checksums: there is no maintained digest library for this build, and the
// page needs none. It is written as it is read, without a JSON library: a
// run of 7,500 entries costs the page a few milliseconds.

#include <cstdio>
#include <vector>

#include "command_line.h"
#include "disk_layout.h"
#include "extract.h"
#include "manifest.h"
#include "name_rules.h"
#include "output.h"

namespace d88unpack {
namespace {

// Text as a JSON string. The text is UTF-8 (names are always decoded here);
// bytes that are not become U+FFFD where the page decodes the document.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto ch = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (ch < 0x20 || ch == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

std::string OrNull(const std::string& text) {
  return text.empty() ? "null" : Quoted(text);
}

std::string Sector(const title::SectorAddress& s) {
  return "[" + std::to_string(s.track) + "," + std::to_string(s.sector) + "]";
}

std::string List(const std::vector<std::string>& items) {
  std::string list = "[";
  for (const std::string& item : items) {
    list += (list.size() > 1 ? "," : "") + item;
  }
  return list + "]";
}

struct ImageRecord {
  int index = 0;
  int media_type = 0;
  std::string media;  // "" for a media type the format doesn't name
  std::string edition;
  std::string skipped;
  std::string disk_name;
  std::string directory;
  std::vector<std::string> warnings;  // quoted
  std::vector<EntryReport> entries;
};

std::string EntryText(const EntryReport& e) {
  // The name as the listing shows it: the file name rule's, decoded.
  title::DirectoryEntry entry{};
  entry.name = e.name_bytes;
  return "{\"entry\":" + std::to_string(e.entry) +
         ",\"name\":" + Quoted(text::Cp932DisplayName(title::FileNameOf(entry))) +
         ",\"file\":" + OrNull(e.file) + ",\"start\":" + Sector(e.start) +
         ",\"end\":" + Sector(e.end) + ",\"size\":" + std::to_string(e.size) +
         ",\"outcome\":" + Quoted(e.outcome) + ",\"reason\":" + OrNull(e.reason) +
         ",\"missing\":" + std::to_string(e.missing.size()) +
         ",\"flagged\":" + std::to_string(e.flagged.size()) + "}";
}

std::string ImageText(const ImageRecord& image) {
  std::vector<std::string> entries;
  entries.reserve(image.entries.size());
  for (const EntryReport& e : image.entries) {
    entries.push_back(EntryText(e));
  }
  return "{\"index\":" + std::to_string(image.index) +
         ",\"media_type\":" + std::to_string(image.media_type) +
         ",\"media\":" + OrNull(image.media) + ",\"edition\":" + OrNull(image.edition) +
         ",\"skipped\":" + OrNull(image.skipped) + ",\"disk_name\":" + Quoted(image.disk_name) +
         ",\"directory\":" + OrNull(image.directory) + ",\"warnings\":" + List(image.warnings) +
         ",\"entries\":" + List(entries) + "}";
}

}  // namespace

struct Manifest::Document {
  bool subdirectories = true;
  std::vector<ImageRecord> images;
  bool in_image = false;              // until EndImages
  std::vector<std::string> warnings;  // about the file, quoted
};

bool Manifest::Available() {
  return true;
}

Manifest::Manifest(const Options& options) : doc_(std::make_unique<Document>()) {
  doc_->subdirectories = options.make_subdirectories;
}

Manifest::~Manifest() = default;

// The page has the file itself; reading it for digests would only cost time.
void Manifest::Input(const std::string& /*path*/, d88::D88Image& /*image*/) {}

void Manifest::BeginImage(int index, d88::D88Image& image) {
  const char* media = d88::MediaTypeName(image.GetMediaType());
  ImageRecord& record = doc_->images.emplace_back();
  record.index = index;
  record.media_type = image.GetMediaType();
  record.media = media != nullptr ? media : "";
  record.disk_name = text::Cp932DisplayName(image.GetDiskName());
  doc_->in_image = true;
}

void Manifest::ImageEdition(const char* edition) {
  doc_->images.back().edition = edition;
}

void Manifest::ImageDirectory(const std::string& directory) {
  doc_->images.back().directory = directory;
}

void Manifest::ImageSkipped(const std::string& why) {
  doc_->images.back().skipped = why;
}

void Manifest::EndImages() {
  doc_->in_image = false;
}

void Manifest::Warning(const std::string& text) {
  (doc_->in_image ? doc_->images.back().warnings : doc_->warnings).push_back(Quoted(text));
}

void Manifest::Digest(EntryReport& /*report*/, const uint8_t* /*data*/, size_t /*size*/) const {}

void Manifest::AddEntry(EntryReport report) {
  doc_->images.back().entries.push_back(std::move(report));
}

void Manifest::Replaced(int image_index, int entry, const std::string& why) {
  for (ImageRecord& image : doc_->images) {
    if (image.index != image_index) {
      continue;
    }
    for (EntryReport& e : image.entries) {
      if (e.entry == entry) {
        e.outcome = "replaced later";
        e.reason = why;
      }
    }
  }
}

std::string Manifest::Text(const RunTotals& totals, int status) const {
  std::vector<std::string> images;
  images.reserve(doc_->images.size());
  for (const ImageRecord& image : doc_->images) {
    images.push_back(ImageText(image));
  }
  return std::string("{\"subdirectories\":") + (doc_->subdirectories ? "true" : "false") +
         ",\"images\":" + List(images) + ",\"warnings\":" + List(doc_->warnings) +
         ",\"totals\":{\"images_read\":" + std::to_string(totals.images_read) +
         ",\"images_skipped\":" + std::to_string(totals.images_skipped) +
         ",\"files_written\":" + std::to_string(totals.files_written) +
         ",\"files_incomplete\":" + std::to_string(totals.files_incomplete) +
         ",\"files_not_written\":" + std::to_string(totals.files_not_written) +
         ",\"files_flagged\":" + std::to_string(totals.files_flagged) +
         "},\"exit_status\":" + std::to_string(status) + "}\n";
}

bool WriteManifest(const std::string& path, const std::string& text, std::string* error) {
  return WriteWholeFile(path, text, error);
}

}  // namespace d88unpack
