#pragma once

#include "foundation/ThreadMessageSink.h"

class HostMessageQueue;

// The sink the render driver hands its messages for the host: each engine message meant for
// the host becomes the host message of the same meaning, appended to the host interface's
// queue. Any other message is dropped, as are statuses outside 0 to 3. Runs on whichever engine
// thread posts, on several at once: each call builds its own message and touches the queue only
// under its mutex, so one thread's messages keep their order.
class DriverMessageConverter : public ThreadMessageSink
{
public:
    explicit DriverMessageConverter(HostMessageQueue* queue_) : queue(queue_) {}
    ~DriverMessageConverter() override {}

    void handleMessage(const RefPtr<ThreadMessage>& message) override;

private:
    HostMessageQueue* queue; // not owned: the interface owns both
};
