// The end of a program, bounded. Whatever asks the process to end (a
// signal, a counted run done, a source that failed, a newer node of the
// same name, roscpp's shutdown, exit() from a library), once asked it ends
// within kExitGrace: where roscpp's unregistering waits on a master that
// does not answer, a thread waits on a stalled camera, or a write waits on
// a full stdout pipe, the watchdog ends the process without them, with its
// status. The master drops what the process left registered as for any
// node that died (rosnode cleanup does at once).
#pragma once

#include <chrono>

namespace webcam {

constexpr std::chrono::milliseconds kExitGrace{1200};

// Starts the watchdog's thread; once per process, early. It also arms
// itself once ending() says so (looked at ten times a second).
void StartExitWatchdog(bool (*ending)());

// The process is to end: within kExitGrace, or the watchdog ends it. Safe
// in a signal handler; does nothing where no watchdog was started (a
// nodelet in a manager that is not ours).
void ArmExitWatchdog();

// The status the process ends with: the first one set, else 0.
void SetExitStatus(int status);
int ExitStatus();

}  // namespace webcam
