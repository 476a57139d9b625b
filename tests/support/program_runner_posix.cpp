// RunProgram on POSIX: fork, redirect, exec, and poll for the end.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "program_runner.h"
#include "scratch.h"
#include "test_emulator.h"

namespace d88test {
namespace {

// The emulator of a cross build (CMAKE_CROSSCOMPILING_EMULATOR), empty in a
// native one.
const std::vector<std::string>& Emulator() {
  static const std::vector<std::string> words = [] {
    const char* const list[] = {D88_TEST_EMULATOR nullptr};
    return std::vector<std::string>(std::begin(list), std::end(list) - 1);
  }();
  return words;
}

}  // namespace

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

ProgramResult RunProgram(const ProgramRun& run) {
  ScratchDir capture;
  const std::string out_path =
      run.stdout_path.empty() ? (capture / "out").string() : run.stdout_path.string();
  const std::string err_path = (capture / "err").string();
  const std::string program = run.program.string();
  const std::string cwd = run.cwd.string();

  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
  for (const std::string& e : run.env) {
    const std::string key = e.substr(0, e.find('='));
    std::erase_if(environment,
                  [&](const std::string& x) { return x.substr(0, x.find('=')) == key; });
    environment.push_back(e);
  }
  ExecCommand command = CommandFor(program, run.args);
  std::vector<char*> argv;
  for (std::string& a : command.argv) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(command.file.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int wstatus = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(run.timeout_seconds);
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  ProgramResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (run.stdout_path.empty()) {
    result.out = ReadFileBytes(out_path);
  }
  result.err = ReadFileBytes(err_path);
  return result;
}

}  // namespace d88test
