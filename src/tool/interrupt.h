// Interruption: Ctrl-C, a terminal hanging up, a request to terminate (on
// Windows: Ctrl-C, Ctrl-Break and the console closing). The handlers only
// note the request; the run looks at it between files and while writing
// one, removes the file it was writing, and ends as the signal would have
// ended it, so that no file is ever left under its name with fewer bytes
// than the run meant to write.

#ifndef D88UNPACK_TOOL_INTERRUPT_H_
#define D88UNPACK_TOOL_INTERRUPT_H_

namespace d88unpack {

// Installs the handlers, for the program's process.
void CatchInterrupts();

// Gives the signals their default actions again, so that a second Ctrl-C
// ends a run that is held up saying what the first one did.
void StopCatchingInterrupts();

// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP; on
// Windows SIGINT or SIGBREAK), or 0.
int Interrupted();

// Forgets an interruption, for a process that goes on after an interrupted
// run (a test that runs the tool in its own process).
void ClearInterrupt();

// Ends the process as `signal` ends one that doesn't catch it: by the
// signal itself on POSIX systems (a shell sees status 128 + n), with the
// status of a console program stopped by Ctrl-C on Windows.
[[noreturn]] void EndAsInterrupted(int signal);

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_INTERRUPT_H_
