// The fuzz targets' scratch directories: listing one and emptying it,
// through directory handles, never following a link.

#ifndef D88UNPACK_FUZZ_SCRATCH_DIR_H_
#define D88UNPACK_FUZZ_SCRATCH_DIR_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace d88fuzz {

// The names in directory handle `dir`, sorted, "." and ".." left out. A
// directory that can't be listed ends the run.
inline std::vector<std::string> ListDirectory(int dir) {
  std::vector<std::string> names;
  // The copy shares its position with `dir`: start from the top every time.
  int copy = ::dup(dir);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (d == nullptr) {
    std::fprintf(stderr, "fuzz: cannot list directory: %s\n", std::strerror(errno));
    std::abort();
  }
  ::rewinddir(d);
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes everything below directory handle `dir` (not following links).
inline void EmptyDirectory(int dir) {
  for (const std::string& name : ListDirectory(dir)) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        EmptyDirectory(sub);
        ::close(sub);
      }
      ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dir, name.c_str(), 0);
    }
  }
}

}  // namespace d88fuzz

#endif  // D88UNPACK_FUZZ_SCRATCH_DIR_H_
