#pragma once

#include <string>

// Console output shared by every engine thread. consolePrint and
// consolePrintStr are serialised by one process-wide recursive mutex, one whole
// call at a time, so lines printed by different threads never interleave.

// Writes text and a line end to standard output and flushes.
void consolePrint(const std::string& text);

// Writes text to standard output with no line end and no flush.
void consolePrintStr(const std::string& text);

// Writes "Fatal Error: " and text to standard error and ends the process with
// status 1. For states that must never be reached.
[[noreturn]] void fatalError(const std::string& text);

// Writes text and a line end to standard error and flushes, without the
// console mutex.
void stdErrPrint(const std::string& text);
