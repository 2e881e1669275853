#pragma once

#include "foundation/ThreadMessage.h"

#include <string>

// Asks the receiving thread to read the application settings files again (the options dialog
// has written them).
class ReloadSettingsMessage : public ThreadMessage
{
public:
    ReloadSettingsMessage() {}
    virtual ~ReloadSettingsMessage() {}

    virtual std::string className() const override { return "ReloadSettingsMessage"; }
};
