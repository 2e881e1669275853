#pragma once

// The GUI's own thread messages: what its tasks (saving, packing, preparing OpenCL) report to the
// GUI thread through the main window's queue or a pack flow's private queue. Created on a worker,
// never changed after posting, read on the GUI thread. Free of Qt.

#include "foundation/ThreadMessage.h"

#include <string>

// The progress of a long operation: 0 at the start, 1 when done; not clamped.
class GenericProgressMessage : public ThreadMessage
{
public:
    explicit GenericProgressMessage(float fraction_) : fraction(fraction_) {}

    const float fraction;
};

// A warning for the user, UTF-8, shown unchanged (it may hold line breaks).
class WarningMessage : public ThreadMessage
{
public:
    explicit WarningMessage(const std::string& text_) : text(text_) {}

    const std::string text;
};

// The process's OpenCL preparation has finished, whatever its outcome.
class OpenCLInitialisedMessage : public ThreadMessage
{
public:
    std::string className() const override { return "OpenCLInitialisedMessage"; }
};
