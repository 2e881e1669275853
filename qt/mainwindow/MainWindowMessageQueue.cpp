#include "qt/mainwindow/MainWindowMessageQueue.h"

MainWindowMessageQueue::MainWindowMessageQueue() = default;

MainWindowMessageQueue::~MainWindowMessageQueue() = default;

void MainWindowMessageQueue::post(const RefPtr<ThreadMessage>&) {}

void MainWindowMessageQueue::takeAll(std::vector<RefPtr<ThreadMessage>>&) {}

size_t MainWindowMessageQueue::size() const
{
    return 0;
}
