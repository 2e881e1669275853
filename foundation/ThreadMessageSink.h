#pragma once

#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"

// Receiver of the messages of the threads that an object owns.
// handleMessage runs on the thread that delivers the message; a sink that
// serves another thread enqueues the message on that thread's queue. The sink
// may keep the message by copying the RefPtr.
class ThreadMessageSink
{
public:
    virtual ~ThreadMessageSink() {}

    virtual void handleMessage(const RefPtr<ThreadMessage>& msg) = 0;
};
