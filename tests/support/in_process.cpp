/*
 * Runs d88unpack's or d88pack's main inside this process, always against the same D88Image, so
 * state carries over between runs as it does in the program. RunWith builds argv and a Console
 * that writes standard error to err_. Standard output goes to out_ for Run, or to an unbuffered
 * callback stream for RunWatched. After each run the text is read back and both files are rewound
 * so the next run starts empty.
 */
#include "in_process.h"

#include <stdexcept>

#include "pack.h"
#include "run.h"

namespace d88test {

namespace {

// The text written to `f` since the last call; the next run writes over it.
std::string TakeAll(FILE* f) {
  // The flush is needed so that ftell and fread see text still held in the buffer.
  std::fflush(f);
  const long end = std::ftell(f);
  // If ftell fails and returns -1, the result is an empty string.
  std::string s(static_cast<size_t>(end > 0 ? end : 0), '\0');
  std::rewind(f);
  s.resize(std::fread(s.data(), 1, s.size(), f));
  // The next run writes from the start; any longer old text left past that point is never read,
  // because only ftell's length is used.
  std::rewind(f);
  return s;
}

#ifdef __GLIBC__
struct Watched {
  std::string text;
  const std::function<void(const std::string&)>* watch;
};

ssize_t WriteWatched(void* cookie, const char* data, size_t size) {
  auto* w = static_cast<Watched*>(cookie);
  w->text.append(data, size);
  (*w->watch)(w->text);
  return static_cast<ssize_t>(size);
}
#endif

}  // namespace

InProcessTool::File InProcessTool::Temporary() {
  File f(std::tmpfile(), &std::fclose);
  if (f == nullptr) {
    throw std::runtime_error("tmpfile failed");
  }
  return f;
}

ProgramResult InProcessTool::RunWith(const std::vector<std::string>& args, FILE* out) {
  const bool pack = program_ == Program::kPack;
  std::vector<const char*> argv = {pack ? "d88pack" : "d88unpack"};
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  // argv ends with a null pointer, which the argc passed below leaves out.
  argv.push_back(nullptr);
  d88unpack::Console console;
  console.out = out;
  console.err = err_.get();
  ProgramResult result;
  const auto main = pack ? d88unpack::PackMain : d88unpack::ToolMain;
  result.status = main(static_cast<int>(argv.size() - 1), argv.data(), image_, console);
  // Standard output is collected by the caller, since RunWatched's stream is not a file that can
  // be read back.
  result.err = TakeAll(err_.get());
  return result;
}

ProgramResult InProcessTool::Run(const std::vector<std::string>& args) {
  ProgramResult result = RunWith(args, out_.get());
  result.out = TakeAll(out_.get());
  return result;
}

bool InProcessTool::CanWatch() {
#ifdef __GLIBC__
  return true;
#else
  return false;
#endif
}

ProgramResult InProcessTool::RunWatched(const std::vector<std::string>& args,
                                        const std::function<void(const std::string&)>& watch) {
#ifdef __GLIBC__
  Watched watched{"", &watch};
  cookie_io_functions_t io = {nullptr, WriteWatched, nullptr, nullptr};
  FILE* out = fopencookie(&watched, "w", io);
  if (out == nullptr) {
    throw std::runtime_error("fopencookie failed");
  }
  // With no buffer, each write reaches WriteWatched at once, so `watch` runs before the program
  // goes on.
  std::setvbuf(out, nullptr, _IONBF, 0);
  ProgramResult result = RunWith(args, out);
  // The stream is closed before its text is taken.
  std::fclose(out);
  result.out = watched.text;
  return result;
#else
  (void)args;
  (void)watch;
  throw std::logic_error("RunWatched needs fopencookie");
#endif
}

}  // namespace d88test
