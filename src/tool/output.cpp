#include "output.h"

namespace d88unpack {
namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators("/\\:\0", 4);
#else
constexpr std::string_view kSeparators("/\0", 2);
#endif

}  // namespace

bool IsOneComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(kSeparators) == std::string_view::npos;
}

}  // namespace d88unpack
