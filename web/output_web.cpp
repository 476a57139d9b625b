// The output tree of the web page's build: the files go straight to the
// page's worker (worker.js), which keeps them in memory to show, zip and
// save. A file system of the runtime's would do the same work through its
// paths, at several times the cost per file.
//
// The tree is the one a POSIX build writes, checked the same way: every name
// is one component (IsOneComponent), a file replaces one of its name, and a
// name can't be both a directory and a file. A directory is a number: the
// index of its path in the tree's list, kept in the fd_ of OutputDir.

#include <emscripten.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "output.h"

// Hands a file to the worker: its path in the tree (UTF-8) and its bytes,
// which the worker copies out of the module's memory.
EM_JS(void, d88unpack_put_file,
      (const char* path, size_t path_size, const uint8_t* data, size_t size),
      { Module["putFile"](UTF8ToString(path, path_size), HEAPU8.subarray(data, data + size)); });

namespace d88unpack {
namespace {

// The tree of the run: its directories (the first is the root, "") and the
// paths of its files.
struct Tree {
  std::vector<std::string> directories{""};
  std::set<std::string> files;
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

bool IsDirectory(const std::string& path) {
  for (const std::string& dir : TheTree().directories) {
    if (!dir.empty() && dir == path + "/") {
      return true;
    }
  }
  return false;
}

}  // namespace

OutputDir::OutputDir(OutputDir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputDir& OutputDir::operator=(OutputDir&& other) noexcept {
  if (this != &other) {
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void OutputDir::Close() {
  fd_ = -1;
}

bool OutputDir::IsOpen() const {
  return fd_ >= 0;
}

OutputDir OutputDir::OpenRoot(const std::string& path, std::string* error, const char* what) {
  OutputDir dir;
  if (!path.empty()) {
    *error = std::string(what) + ": the page's tree has no other";
    return dir;
  }
  dir.fd_ = 0;
  return dir;
}

OutputDir OutputDir::OpenSubdirectory(const std::string& name, OutputError* error) const {
  OutputDir dir;
  if (!IsOneComponent(name)) {
    *error = {.reason = "cannot create directory: not a plain name"};
    return dir;
  }
  Tree& tree = TheTree();
  const std::string path = tree.directories[static_cast<size_t>(fd_)] + name;
  if (tree.files.contains(path)) {
    *error = {.reason = "cannot create directory: File exists"};
    return dir;
  }
  const std::string prefix = path + "/";
  for (size_t k = 0; k < tree.directories.size(); ++k) {
    if (tree.directories[k] == prefix) {
      dir.fd_ = static_cast<int>(k);
      return dir;
    }
  }
  tree.directories.push_back(prefix);
  dir.fd_ = static_cast<int>(tree.directories.size() - 1);
  return dir;
}

bool OutputDir::WriteFile(const std::string& name, const uint8_t* data, size_t size,
                          OutputError* error) const {
  if (!IsOneComponent(name)) {
    *error = {.reason = "cannot create: not a plain name"};
    return false;
  }
  Tree& tree = TheTree();
  const std::string path = tree.directories[static_cast<size_t>(fd_)] + name;
  if (IsDirectory(path)) {
    *error = {.reason = "cannot create: Is a directory"};
    return false;
  }
  tree.files.insert(path);
  d88unpack_put_file(path.data(), path.size(), data, size);
  return true;
}

// The manifest (the page's report) goes to the runtime's file system
// (WriteWholeFile, output.cpp): under a temporary name, then renamed.
bool WriteTemporary(const std::string& path, std::string_view text, std::string* temporary,
                    std::string* error) {
  *temporary = TemporaryNameBeside(path);
  FILE* file = std::fopen(temporary->c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create";
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    *error = "write failed";
    std::remove(temporary->c_str());
    return false;
  }
  return true;
}

bool CommitTemporary(const std::string& temporary, const std::string& path, std::string* error) {
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write";
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

void DiscardTemporary(const std::string& temporary) {
  std::remove(temporary.c_str());
}

}  // namespace d88unpack
