#pragma once

#include "foundation/ThreadMessageSink.h"

class MainWindowMessageQueue;

// The main window's message queue as a ThreadMessageSink, for engine-side code that only knows
// that interface (the remote-control listener, for one). Posts on any thread; the queue is not
// owned and outlives the threads that hold the sink. Free of Qt.
class MainWindowMessageSink : public ThreadMessageSink
{
public:
    explicit MainWindowMessageSink(MainWindowMessageQueue* queue);
    ~MainWindowMessageSink() override;

    // Posts the same reference into the queue.
    void handleMessage(const RefPtr<ThreadMessage>& msg) override;

    MainWindowMessageQueue* getQueue() const { return queue; }

private:
    MainWindowMessageQueue* queue;
};
