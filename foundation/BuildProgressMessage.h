#pragma once

#include "foundation/ThreadMessage.h"

#include <string>

// How far a scene build has come (0 to 1) and what it is doing. The render driver posts it, and
// so do the tasks that build for it below the driver (the OpenCL program builds report 0.9 to
// 1.0). Receivers tell it apart by its type; it answers the base class's name.
class BuildProgressMessage : public ThreadMessage
{
public:
    BuildProgressMessage(double progress_, const std::string& text_)
        : progress(progress_), text(text_)
    {
    }
    virtual ~BuildProgressMessage() {}

    const double progress;
    const std::string text;
};
