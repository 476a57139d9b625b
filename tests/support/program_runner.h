// Running a program the way a user would, with its standard output on a
// file, a pipe, a terminal or a pipe nobody reads. The interface is the same
// on every system: program_runner_posix.cpp implements it with fork and
// exec, program_runner_win32.cpp with CreateProcessW.

#ifndef D88UNPACK_TESTS_SUPPORT_PROGRAM_RUNNER_H_
#define D88UNPACK_TESTS_SUPPORT_PROGRAM_RUNNER_H_

#include <filesystem>
#include <string>
#include <vector>

namespace d88test {

// Where the program's standard output goes.
enum class Stdout {
  // Captured into ProgramResult::out: through a file on POSIX, a pipe on
  // Windows.
  kCaptured,
  // A pipe, read to its end into ProgramResult::out.
  kPipe,
  // The file ProgramRun::stdout_path, created or emptied first; out stays
  // empty.
  kFile,
  // A terminal in raw mode (no byte is translated), read to its end into
  // ProgramResult::out. A pseudo-terminal on POSIX; see CanRun.
  kTerminal,
  // A pipe whose reading end is closed before the program starts, so that
  // every write to it fails. SIGPIPE has its default action in the program,
  // as under a shell.
  kClosedPipe,
};

// Whether RunProgram can give a program this kind of standard output here:
// every kind but kTerminal on Windows, where no console is made.
bool CanRun(Stdout output);

// Whether RunProgram can send a program a signal (ProgramRun::signal):
// not on Windows, which has none to send.
bool CanSignal();

struct ProgramRun {
  std::filesystem::path program;
  std::vector<std::string> args;  // argument 0 first
  std::filesystem::path cwd;      // the directory it starts in
  // NAME=VALUE entries over a small fixed environment (PATH and LC_ALL=C,
  // and SystemRoot on Windows); a later entry for a name wins.
  std::vector<std::string> env = {};
  Stdout output = Stdout::kCaptured;
  // The file standard output goes to with Stdout::kFile, and only then.
  std::filesystem::path stdout_path = {};
  // The program is killed after this long (status 128 + 9, as for SIGKILL).
  int timeout_seconds = 60;
  // With Stdout::kPipe: this signal is sent to the program once it has
  // written `signal_after_bytes` bytes to standard output. 0: none.
  int signal = 0;
  size_t signal_after_bytes = 0;
};

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output, for the kinds that are read
  std::string err;  // standard error, always captured
};

// Runs the program with standard input empty, and waits for it. It starts
// with SIGINT, SIGTERM, SIGHUP and SIGPIPE at their default actions, as a
// command a shell runs in the foreground. In a cross build on POSIX the
// program runs under the build's emulator, with the same arguments. Throws std::invalid_argument
// for a kind CanRun refuses or a stdout_path that doesn't go with the kind, and std::runtime_error
// when the standard handles can't be made; a program that can't be started gives status 127.
ProgramResult RunProgram(const ProgramRun& run);

}  // namespace d88test

#endif  // D88UNPACK_TESTS_SUPPORT_PROGRAM_RUNNER_H_
