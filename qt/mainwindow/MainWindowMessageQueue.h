#pragma once

#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"

#include <cstddef>
#include <vector>

// The messages that engine, network and task threads hand to the main window's GUI thread, in
// the order they were posted. Any thread posts; the GUI thread's timer takes all waiting
// messages at once and handles them with the queue unlocked, so that a handler (or a modal
// dialog inside one) never holds up a poster.
class MainWindowMessageQueue
{
public:
    MainWindowMessageQueue();
    ~MainWindowMessageQueue();

    MainWindowMessageQueue(const MainWindowMessageQueue&) = delete;
    MainWindowMessageQueue& operator=(const MainWindowMessageQueue&) = delete;

    // Appends the message; never blocks for longer than it takes to take the queue's lock.
    void post(const RefPtr<ThreadMessage>& message);
    // Moves every waiting message, oldest first, to the end of out.
    void takeAll(std::vector<RefPtr<ThreadMessage>>& out);
    size_t size() const;
};
