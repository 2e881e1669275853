#pragma once

#include "foundation/ThreadSafeRefCounted.h"

#include <string>

// Base of every message that threads exchange through their queues. One
// message object may sit in several queues at once; receivers only read it.
class ThreadMessage : public ThreadSafeRefCounted
{
public:
    ThreadMessage() {}
    virtual ~ThreadMessage() {}

    virtual std::string className() const { return "ThreadMessage"; }
};
