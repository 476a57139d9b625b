#include "name_policy.h"

#include "output.h"

namespace d88unpack {

NamePolicy::NamePolicy(std::optional<NameEncoding> requested, const Console& console,
                       FileSystemNames system)
    : case_blind_(system.case_blind) {
  // In a Shift-JIS locale the bytes on the disks already are the system's
  // characters: names stay as they are, -O cp932 or not.
  const bool names_are_system_text = !system.unicode && console.shift_jis;
  decode_files_ = system.unicode || (requested == NameEncoding::kCp932 && !names_are_system_text);
  // A Windows console shows the decoded names; standard output redirected
  // there gets the disk's bytes, as it does everywhere else but on a page.
  decode_text_ = system.unicode ? console.out_is_terminal || system.text_output : decode_files_;
  escape_listing_ = console.out_is_terminal;
  suggest_decoding_ = !requested && !decode_files_ && console.utf8;
}

FileName NamePolicy::FileNameFor(std::string_view raw) const {
  if (decode_files_) {
    return text::Cp932FileName(raw);
  }
  return {.verdict = IsOneComponent(raw) ? NameVerdict::kAsIs : NameVerdict::kUnsafe,
          .name = std::string(raw)};
}

std::string NamePolicy::Listed(std::string_view raw) const {
  if (decode_text_) {
    return text::Cp932DisplayName(raw);
  }
  return escape_listing_ ? Printable(raw) : std::string(raw);
}

std::string NamePolicy::ListedInColumns(std::string_view raw, int columns) const {
  if (decode_text_) {
    // Full-width characters take two columns: pad to columns, not bytes.
    return text::PadToColumns(Listed(raw), columns);
  }
  std::string shown = Listed(raw);
  if (shown.size() < static_cast<size_t>(columns)) {
    shown.append(static_cast<size_t>(columns) - shown.size(), ' ');
  }
  return shown;
}

std::string NamePolicy::Warned(std::string_view raw) const {
  return decode_text_ ? text::Cp932DisplayName(raw) : Printable(raw);
}

bool NamePolicy::SuggestsDecoding(std::string_view raw) const {
  return suggest_decoding_ && text::IsCp932Text(raw);
}

std::string NamePolicy::CollisionKey(std::string_view file_name) const {
  return case_blind_ ? text::WindowsNameKey(file_name) : std::string(file_name);
}

}  // namespace d88unpack
