#pragma once

#include <string>

// The console's answer to SIGINT and SIGTERM while it renders: the first one is noted, and the
// render loop ends the render as a reached halt does (its final images are saved) and the run
// ends with status 128 + the signal's number; a second one ends the process at once with that
// status. Files are written under a temporary name and moved into place, so an end at once
// leaves no half-written file under an output's name.

// Installs the handlers of both signals; until restoreInterruptDefaults, a signal does not end
// the process but is noted (the first) or ends it at once (any later one).
void installInterruptHandlers();
// The signals end the process again, as before installInterruptHandlers; the note stays.
void restoreInterruptDefaults();

// The first signal noted since the last clear, or 0.
int interruptSignal();
void clearInterrupt();

// "SIGINT", "SIGTERM", or "signal <n>".
std::string interruptSignalName(int signal_number);
