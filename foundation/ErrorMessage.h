#pragma once

#include "foundation/ThreadMessage.h"

#include <string>

// Something failed on an engine thread: render threads, drivers and task runners post this
// instead of letting an exception leave the thread. Receivers tell it apart by its type; it
// answers the base class's name.
class ErrorMessage : public ThreadMessage
{
public:
    explicit ErrorMessage(const std::string& text) : msg(text) {}
    virtual ~ErrorMessage() {}

    const std::string& getMessage() const { return msg; }

    const std::string msg;
};
