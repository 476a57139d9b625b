// Running a program the way a user would. The interface is the same on every
// system: program_runner_posix.cpp implements it with fork and exec,
// program_runner_win32.cpp with CreateProcessW.

#ifndef D88UNPACK_TESTS_SUPPORT_PROGRAM_RUNNER_H_
#define D88UNPACK_TESTS_SUPPORT_PROGRAM_RUNNER_H_

#include <filesystem>
#include <string>
#include <vector>

namespace d88test {

struct ProgramRun {
  std::filesystem::path program;
  std::vector<std::string> args;  // argument 0 first
  std::filesystem::path cwd;      // the directory it starts in
  // NAME=VALUE entries over a small fixed environment (PATH and LC_ALL=C,
  // and SystemRoot on Windows); a later entry for a name wins.
  std::vector<std::string> env = {};
  // Standard output goes to this file instead of being captured.
  std::filesystem::path stdout_path = {};
#ifdef _WIN32
  // Standard output is a pipe whose reading end is already closed (the
  // POSIX tests make such a pipe themselves).
  bool stdout_closed = false;
#endif
  // The program is killed after this long (status 128 + 9, as for SIGKILL).
  int timeout_seconds = 60;
};

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs the program with standard input empty, and waits for it. In a cross
// build on POSIX the program runs under the build's emulator, with the same
// arguments (see ExecCommand).
ProgramResult RunProgram(const ProgramRun& run);

#ifndef _WIN32
// What to execve for `program` with `args` (argument 0 first): the program
// itself, or in a cross build the emulator that CTest runs the tests under
// (CMAKE_CROSSCOMPILING_EMULATOR), with the program and its arguments.
struct ExecCommand {
  std::string file;
  std::vector<std::string> argv;
};
ExecCommand CommandFor(const std::string& program, const std::vector<std::string>& args);
#endif

}  // namespace d88test

#endif  // D88UNPACK_TESTS_SUPPORT_PROGRAM_RUNNER_H_
