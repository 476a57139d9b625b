#include "output.h"

#include <algorithm>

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

bool IsOneComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && std::ranges::none_of(name, IsSeparator);
}

}  // namespace d88unpack
