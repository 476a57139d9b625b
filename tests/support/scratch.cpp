/*
 * Makes and removes the tests' scratch directories and turns a directory tree into a map the tests
 * compare. ScratchDir picks a base once per process and makes a randomly named directory under it.
 * On destruction it restores owner permissions so that remove_all can take everything. Snapshot
 * walks a tree and fills the map using ReadFileBytes and Summary.
 */
#include "scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace d88test {

namespace fs = std::filesystem;

namespace {

// TMPDIR is used only when it is set and non-empty, and /dev/shm is probed with an error code, so
// a missing /dev/shm throws nothing.
fs::path ScratchBase() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') {
    return tmpdir;
  }
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) {
    return "/dev/shm";
  }
  return fs::temp_directory_path();
}

}  // namespace

ScratchDir::ScratchDir() {
  // Both statics are set up on the first construction and shared by every later one, so all names
  // come from one seeded sequence.
  static const fs::path base = ScratchBase();
  static std::mt19937_64 names{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // The name is d88t- followed by 16 hex digits, e.g. d88t-00000000000000ff for a draw of 255;
    // the 32 bytes hold those 21 characters and the terminator.
    std::snprintf(name, sizeof name, "d88t-%016llx", static_cast<unsigned long long>(names()));
    std::error_code ec;
    // create_directory reports whether it made the directory: a name that is
    // taken is never reused.
    if (fs::create_directory(base / name, ec)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory under " + base.string());
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests may leave directories without write permission behind.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Owner rwx is added before increment descends into the entry, so a directory left unreadable
    // can still be listed; links are skipped so that no target is changed through them.
    if (!fs::is_symlink(it->symlink_status(ec))) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string ReadFileBytes(const fs::path& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Summary(const std::string& contents) {
  // Up to 32 bytes come back unchanged; 33 bytes become "33 bytes, fnv1a " followed by 16 hex
  // digits.
  if (contents.size() <= 32) {
    return contents;
  }
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char ch : contents) {
    hash = (hash ^ ch) * 0x100000001b3ull;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%zu bytes, fnv1a %016llx", contents.size(),
                static_cast<unsigned long long>(hash));
  return text;
}

Tree Snapshot(const fs::path& root, bool whole_files) {
  Tree tree;
  // Links are not followed, so a link to a directory shows only its target; an unreadable
  // directory throws, because no error code is passed.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    // Lexically: fs::relative would resolve a symbolic link in the tree.
    // UTF-8 on every system (Windows names are UTF-16).
    const std::u8string rel8 = p.lexically_relative(root).generic_u8string();
    const std::string rel(rel8.begin(), rel8.end());
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      tree[rel] = "-> " + fs::read_symlink(p).generic_string();
    } else if (fs::is_directory(st)) {
      tree[rel] = "<dir>";
    } else if (fs::is_regular_file(st)) {
      const std::string contents = ReadFileBytes(p);
      tree[rel] = whole_files ? contents : Summary(contents);
    } else {
      tree[rel] = "<other>";
    }
  }
  return tree;
}

}  // namespace d88test
