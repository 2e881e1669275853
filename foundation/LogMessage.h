#pragma once

#include "foundation/ThreadMessage.h"

#include <string>

// A line of log text from an engine thread, with whatever line end the poster gave it. Receivers
// print it as it stands.
class LogMessage : public ThreadMessage
{
public:
    explicit LogMessage(const std::string& text) : msg(text) {}
    virtual ~LogMessage() {}

    virtual std::string className() const override { return "LogMessage"; }

    const std::string& getMessage() const { return msg; }

    const std::string msg;
};
