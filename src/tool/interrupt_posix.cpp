#include <csignal>
#include <cstdlib>

#include "interrupt.h"

namespace d88unpack {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void NoteInterrupt(int signal) {
  g_interrupted = signal;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a write to a standard output that nobody reads returns
  // at once rather than holding the run up.
  action.sa_flags = 0;
  for (const int signal : kSignals) {
    struct sigaction old = {};
    // A signal the shell had ignored (a background job's SIGINT) stays so.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      sigaction(signal, &action, nullptr);
    }
  }
}

void StopCatchingInterrupts() {
  for (const int signal : kSignals) {
    struct sigaction old = {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == NoteInterrupt) {
      std::signal(signal, SIG_DFL);
    }
  }
}

int Interrupted() {
  return g_interrupted;
}

void ClearInterrupt() {
  g_interrupted = 0;
}

void EndAsInterrupted(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace d88unpack
