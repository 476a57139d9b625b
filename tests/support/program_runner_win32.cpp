// RunProgram on Windows: CreateProcessW with standard input on NUL,
// standard output on a pipe or a file, standard error on a pipe, a thread
// draining each pipe that is read, and a wait with a deadline. No console is
// made, so Stdout::kTerminal is not offered.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "win32_text.h"

namespace d88test {

namespace {

// One argument as the C runtime's command-line parser reads it back: in
// quotes when it is empty or holds a space, tab or quote, with backslashes
// doubled before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t ch : arg) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(ch == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += ch;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

std::string Get(const char* name) {
  char buffer[32768];
  const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// The environment block: SystemRoot and PATH of this process and LC_ALL=C,
// then `env`, a later entry for a name replacing an earlier one; sorted by
// name without regard to case, as Windows expects.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::vector<std::string> entries = {"SystemRoot=" + Get("SystemRoot"), "PATH=" + Get("PATH"),
                                      "LC_ALL=C"};
  auto key = [](const std::string& e) {
    std::string k = e.substr(0, e.find('='));
    std::transform(k.begin(), k.end(), k.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return k;
  };
  for (const std::string& e : env) {
    std::erase_if(entries, [&](const std::string& x) { return key(x) == key(e); });
    entries.push_back(e);
  }
  std::sort(entries.begin(), entries.end(),
            [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  std::wstring block;
  for (const std::string& e : entries) {
    block += win32::WideFromUtf8(e);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  // Closes the handle held, and holds `h` (none for INVALID_HANDLE_VALUE).
  void Reset(HANDLE h = nullptr) {
    if (h_ != nullptr) {
      CloseHandle(h_);
    }
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A pipe whose write end the child inherits.
void MakePipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &sa, 0) ||
      !SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
}

void Drain(HANDLE pipe, std::string* text) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text->append(buffer, got);
  }
}

}  // namespace

bool CanSignal() {
  return false;
}

bool CanRun(Stdout output) {
  return output != Stdout::kTerminal;
}

ProgramResult RunProgram(const ProgramRun& run) {
  if (run.signal != 0) {
    throw std::invalid_argument("no signals to send on Windows (see CanSignal)");
  }
  if (!CanRun(run.output)) {
    throw std::invalid_argument("no terminal for standard output on Windows (see CanRun)");
  }
  if ((run.output == Stdout::kFile) == run.stdout_path.empty()) {
    throw std::invalid_argument("stdout_path goes with Stdout::kFile, and only with it");
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  Handle in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, 0, nullptr));
  Handle out_read, out_write, err_read, err_write;
  switch (run.output) {
    case Stdout::kCaptured:
    case Stdout::kPipe:
      MakePipe(out_read, out_write);
      break;
    case Stdout::kClosedPipe:
      MakePipe(out_read, out_write);
      out_read.Reset();
      break;
    case Stdout::kFile:
      out_write.Reset(CreateFileW(run.stdout_path.wstring().c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
      break;
    case Stdout::kTerminal:
      break;
  }
  MakePipe(err_read, err_write);
  if (in.get() == nullptr || out_write.get() == nullptr) {
    throw std::runtime_error("cannot open the standard handles");
  }

  // Only these three handles go to the child, whatever else is inheritable.
  HANDLE handles[] = {in.get(), out_write.get(), err_write.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 sizeof handles, nullptr, nullptr)) {
    throw std::runtime_error("cannot set up the handle list");
  }
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = attributes;

  std::wstring line;
  for (const std::string& a : run.args) {
    if (!line.empty()) {
      line += L' ';
    }
    AppendQuoted(line, win32::WideFromUtf8(a));
  }
  std::wstring environment = EnvironmentBlock(run.env);
  const std::wstring program = run.program.wstring();
  const std::wstring cwd = run.cwd.wstring();
  PROCESS_INFORMATION child = {};
  const BOOL created = CreateProcessW(
      program.c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
      environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &child);
  DeleteProcThreadAttributeList(attributes);
  // The child has its copies; with ours closed, the pipes end when it exits.
  in.Reset();
  out_write.Reset();
  err_write.Reset();
  ProgramResult result;
  if (!created) {
    result.status = 127;
    return result;
  }
  Handle process(child.hProcess);
  Handle thread(child.hThread);

  std::thread out_reader;
  if (out_read.get() != nullptr) {
    out_reader = std::thread(Drain, out_read.get(), &result.out);
  }
  std::thread err_reader(Drain, err_read.get(), &result.err);
  const DWORD timeout_ms = static_cast<DWORD>(run.timeout_seconds) * 1000;
  if (WaitForSingleObject(process.get(), timeout_ms) == WAIT_TIMEOUT) {
    TerminateProcess(process.get(), 128 + 9);
    WaitForSingleObject(process.get(), INFINITE);
  }
  if (out_reader.joinable()) {
    out_reader.join();
  }
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.status = static_cast<int>(code);
  return result;
}

}  // namespace d88test
