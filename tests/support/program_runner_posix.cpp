// RunProgram on POSIX: the standard descriptors made in this process, then
// fork, exec, read standard output to its end if it is a pipe or a
// terminal, and poll for the end of the program.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "program_runner.h"
#include "scratch.h"
#include "test_emulator.h"

namespace d88test {
namespace {

using Clock = std::chrono::steady_clock;

// The emulator of a cross build (CMAKE_CROSSCOMPILING_EMULATOR), empty in a
// native one.
const std::vector<std::string>& Emulator() {
  static const std::vector<std::string> words = [] {
    const char* const list[] = {D88_TEST_EMULATOR nullptr};
    return std::vector<std::string>(std::begin(list), std::end(list) - 1);
  }();
  return words;
}

// What to execve for `program` with `args` (argument 0 first): the program
// itself, or in a cross build the emulator that CTest runs the tests under,
// with the program and its arguments.
struct ExecCommand {
  std::string file;
  std::vector<std::string> argv;
};

ExecCommand CommandFor(const std::string& program, const std::vector<std::string>& args) {
  if (Emulator().empty()) {
    return {program, args};
  }
  ExecCommand command{Emulator().front(), Emulator()};
  // qemu-user would give the program its own path as argument 0; -0 passes
  // the one asked for.
  if (std::filesystem::path(command.file).filename().string().starts_with("qemu-") &&
      !args.empty()) {
    command.argv.insert(command.argv.end(), {"-0", args.front()});
  }
  command.argv.push_back(program);
  if (!args.empty()) {
    command.argv.insert(command.argv.end(), args.begin() + 1, args.end());
  }
  return command;
}

// PATH and LC_ALL=C, then `env`, a later entry for a name replacing an
// earlier one.
std::vector<std::string> Environment(const std::vector<std::string>& env) {
  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
  for (const std::string& e : env) {
    const std::string key = e.substr(0, e.find('='));
    std::erase_if(environment,
                  [&](const std::string& x) { return x.substr(0, x.find('=')) == key; });
    environment.push_back(e);
  }
  return environment;
}

// A file descriptor, closed when this goes away.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Throws the error errno names, for `what`.
[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

Fd OpenOrFail(const std::string& path, int flags) {
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    Fail("cannot open " + path);
  }
  return fd;
}

void CloseOnExec(int fd) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    Fail("fcntl");
  }
}

// A pipe: the end the program writes to, and the one this process reads.
void MakePipe(Fd& write_end, Fd& read_end) {
  int fds[2];
  if (::pipe(fds) != 0) {
    Fail("pipe");
  }
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
  CloseOnExec(fds[0]);
  CloseOnExec(fds[1]);
}

// A pseudo-terminal in raw mode: its terminal side for the program, and its
// other side, which this process reads.
void MakeTerminal(Fd& terminal, Fd& read_end) {
  read_end.Reset(::posix_openpt(O_RDWR | O_NOCTTY));
  if (read_end.get() < 0) {
    Fail("posix_openpt");
  }
  CloseOnExec(read_end.get());
  if (::grantpt(read_end.get()) != 0 || ::unlockpt(read_end.get()) != 0) {
    Fail("grantpt or unlockpt");
  }
  const char* name = ::ptsname(read_end.get());
  if (name == nullptr) {
    Fail("ptsname");
  }
  terminal = OpenOrFail(name, O_RDWR | O_NOCTTY);
  termios raw{};
  if (::tcgetattr(terminal.get(), &raw) != 0) {
    Fail("tcgetattr");
  }
  ::cfmakeraw(&raw);
  if (::tcsetattr(terminal.get(), TCSANOW, &raw) != 0) {
    Fail("tcsetattr");
  }
}

// Kills the program once the deadline has passed; returns whether it has
// been killed.
bool KillIfLate(pid_t pid, Clock::time_point deadline, bool& killed) {
  if (!killed && Clock::now() > deadline) {
    ::kill(pid, SIGKILL);
    killed = true;
  }
  return killed;
}

// A signal to send once standard output has reached a size.
struct SignalAt {
  int signal = 0;
  size_t after_bytes = 0;
};

// Reads `fd` to its end into `out`, sending `signal` when it is due. Once
// the deadline has passed the program is killed, and the end comes when its
// descriptors close.
void ReadToEnd(int fd, pid_t pid, Clock::time_point deadline, bool& killed, SignalAt signal,
               std::string& out) {
  char buffer[4096];
  for (;;) {
    if (!KillIfLate(pid, deadline, killed)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd ready = {fd, POLLIN, 0};
      const int n =
          ::poll(&ready, 1, static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 60000)));
      if (n < 0 && errno != EINTR) {
        Fail("poll");
      }
      if (n <= 0) {
        continue;  // interrupted, or time to look at the deadline again
      }
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;  // the end of a pipe; EIO once a terminal's other side is closed
    }
    out.append(buffer, static_cast<size_t>(got));
    if (signal.signal != 0 && out.size() >= signal.after_bytes) {
      ::kill(pid, signal.signal);
      signal.signal = 0;
    }
  }
}

// Waits for the program; kills it once the deadline has passed.
int WaitFor(pid_t pid, Clock::time_point deadline, bool& killed) {
  int wstatus = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &wstatus, killed ? 0 : WNOHANG);
    if (done == pid) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      Fail("waitpid");
    }
    if (!KillIfLate(pid, deadline, killed)) {
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

bool CanRun(Stdout) {
  return true;
}

bool CanSignal() {
  return true;
}

ProgramResult RunProgram(const ProgramRun& run) {
  if ((run.output == Stdout::kFile) == run.stdout_path.empty()) {
    throw std::invalid_argument("stdout_path goes with Stdout::kFile, and only with it");
  }
  if (run.signal != 0 && run.output != Stdout::kPipe) {
    throw std::invalid_argument("a signal is sent by the size of standard output on a pipe");
  }
  ScratchDir capture;
  const std::string out_path = (capture / "out").string();
  const std::string cwd = run.cwd.string();

  // The program's standard descriptors, and the end of standard output this
  // process reads, if any. All are closed on exec; the child's dup2 copies
  // are not.
  const Fd in = OpenOrFail("/dev/null", O_RDONLY);
  const Fd err = OpenOrFail((capture / "err").string(), O_WRONLY | O_CREAT | O_TRUNC);
  Fd out;
  Fd reader;
  switch (run.output) {
    case Stdout::kCaptured:
      out = OpenOrFail(out_path, O_WRONLY | O_CREAT | O_TRUNC);
      break;
    case Stdout::kFile:
      out = OpenOrFail(run.stdout_path.string(), O_WRONLY | O_CREAT | O_TRUNC);
      break;
    case Stdout::kPipe:
      MakePipe(out, reader);
      break;
    case Stdout::kTerminal:
      MakeTerminal(out, reader);
      break;
    case Stdout::kClosedPipe:
      MakePipe(out, reader);
      reader.Reset();
      break;
  }

  ExecCommand command = CommandFor(run.program.string(), run.args);
  std::vector<char*> argv;
  for (std::string& a : command.argv) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> environment = Environment(run.env);
  std::vector<char*> envp;
  for (std::string& e : environment) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);

  const pid_t pid = ::fork();
  if (pid < 0) {
    Fail("fork");
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on. A background shell may have
    // left SIGINT ignored; the program starts as in the foreground.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      ::sigaction(signal, &default_action, nullptr);
    }
    if (::sigaction(SIGPIPE, &default_action, nullptr) != 0 || ::dup2(in.get(), 0) < 0 ||
        ::dup2(out.get(), 1) < 0 || ::dup2(err.get(), 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(command.file.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // With this process's copy of the writing end closed, a pipe or terminal
  // ends when the program's copies close.
  out.Reset();

  ProgramResult result;
  const auto deadline = Clock::now() + std::chrono::seconds(run.timeout_seconds);
  bool killed = false;
  if (reader.get() >= 0) {
    ReadToEnd(reader.get(), pid, deadline, killed,
              {.signal = run.signal, .after_bytes = run.signal_after_bytes}, result.out);
  }
  result.status = WaitFor(pid, deadline, killed);
  if (run.output == Stdout::kCaptured) {
    result.out = ReadFileBytes(out_path);
  }
  result.err = ReadFileBytes(capture / "err");
  return result;
}

}  // namespace d88test
