#pragma once

#include "foundation/ThreadMessageSink.h"

#include <functional>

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

    // Called, on the posting thread, for each halt request before it is queued for the host:
    // the moment the engine halted, which the host sees only at its next poll. Set before the
    // engine runs.
    void setHaltListener(const std::function<void()>& listener) { halt_listener = listener; }
    // Called, on the posting thread, for each report that the render threads run (status 3)
    // before it is queued for the host: the moment the render's time starts, after the scene's
    // build. Set before the engine runs.
    void setRenderStartListener(const std::function<void()>& listener)
    {
        render_start_listener = listener;
    }

private:
    HostMessageQueue* queue; // not owned: the interface owns both
    std::function<void()> halt_listener;
    std::function<void()> render_start_listener;
};
