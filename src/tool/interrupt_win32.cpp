#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "interrupt.h"

namespace d88unpack {
namespace {

std::atomic<int> g_interrupted{0};

// Runs on a thread of its own. Windows ends the process when the handler of
// the console closing returns: it waits for the run to end it first.
BOOL WINAPI NoteInterrupt(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      g_interrupted = SIGINT;
      return TRUE;
    case CTRL_BREAK_EVENT:
      g_interrupted = SIGBREAK;
      return TRUE;
    case CTRL_CLOSE_EVENT:
      g_interrupted = SIGTERM;
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void CatchInterrupts() {
  SetConsoleCtrlHandler(NoteInterrupt, TRUE);
}

void StopCatchingInterrupts() {
  SetConsoleCtrlHandler(NoteInterrupt, FALSE);
}

int Interrupted() {
  return g_interrupted;
}

void ClearInterrupt() {
  g_interrupted = 0;
}

void EndAsInterrupted(int /*signal*/) {
  // What cmd.exe and PowerShell report for a program stopped by Ctrl-C.
  constexpr UINT kStatusControlCExit = 0xC000013AU;
  ExitProcess(kStatusControlCExit);
}

}  // namespace d88unpack
