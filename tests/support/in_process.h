// The program's own code run in this process: for runs too many to start a
// process for, and for what a separate process can't be made to meet. This
// is the one place the tests call into src/tool/.

#ifndef D88UNPACK_TESTS_SUPPORT_IN_PROCESS_H_
#define D88UNPACK_TESTS_SUPPORT_IN_PROCESS_H_

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "d88_image.h"
#include "program_runner.h"

namespace d88test {

class InProcessTool {
 public:
  enum class Program { kUnpack, kPack };
  explicit InProcessTool(Program program = Program::kUnpack) : program_(program) {}

  // Runs as "d88unpack ARGS..." (or "d88pack ARGS...") would, relative paths against the working
  // directory, with standard output and error captured. One reader serves
  // every run, as in the program.
  ProgramResult Run(const std::vector<std::string>& args);

  // Whether RunWatched can be used here: it needs a C library that makes a
  // stream of a callback (glibc's fopencookie).
  static bool CanWatch();
  // Runs as Run does, and calls `watch` with everything written to standard
  // output so far, each time the program writes to it, before it goes on.
  ProgramResult RunWatched(const std::vector<std::string>& args,
                           const std::function<void(const std::string& out)>& watch);

 private:
  ProgramResult RunWith(const std::vector<std::string>& args, FILE* out);

  using File = std::unique_ptr<FILE, int (*)(FILE*)>;

  Program program_;
  d88::D88Image image_;
  File out_ = Temporary();
  File err_ = Temporary();

  static File Temporary();
};

}  // namespace d88test

#endif  // D88UNPACK_TESTS_SUPPORT_IN_PROCESS_H_
