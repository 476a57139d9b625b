/*
 * Platform-neutral parts of the output code: temporary names beside a target, WriteWholeFile as a
 * write under such a name followed by its rename into place, and the one-component test that every
 * name from a disk must pass.
 */
#include "output.h"

#include <algorithm>
#include <random>
#include <string>

namespace d88unpack {
namespace {

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\' || c == ':' || c == '\0';
#else
  return c == '/' || c == '\0';
#endif
}

}  // namespace

std::string TemporaryNameBeside(const std::string& path) {
  static const unsigned run = std::random_device{}();
  static unsigned count = 0;
  // Only '/' (and '\\' on Windows) ends the directory part, so 'out/a.txt' gives
  // 'out/.d88unpack-<run>-0.tmp'; a path with no separator puts the temporary in the working
  // directory.
  const auto last = std::find_if(path.rbegin(), path.rend(),
                                 [](char c) { return c != '\0' && IsSeparator(c) && c != ':'; });
  const std::string directory(path.begin(), last.base());
  return directory + ".d88unpack-" + std::to_string(run) + "-" + std::to_string(count++) + ".tmp";
}

bool WriteWholeFile(const std::string& path, std::string_view text, std::string* error) {
  std::string temporary;
  return WriteTemporary(path, text, &temporary, error) && CommitTemporary(temporary, path, error);
}

bool IsOneComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), IsSeparator);
}

}  // namespace d88unpack
