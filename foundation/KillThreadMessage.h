#pragma once

#include "foundation/ThreadMessage.h"

#include <string>

// Tells the receiving thread to finish and return from its body.
class KillThreadMessage : public ThreadMessage
{
public:
    KillThreadMessage() {}
    virtual ~KillThreadMessage() {}

    virtual std::string className() const override { return "KillThreadMessage"; }
};
