/*
 * Passes each message straight on to the queue it was given, which must not be null.
 */
#include "qt/mainwindow/MainWindowMessageSink.h"

#include "qt/mainwindow/MainWindowMessageQueue.h"

MainWindowMessageSink::MainWindowMessageSink(MainWindowMessageQueue* queue_) : queue(queue_) {}

MainWindowMessageSink::~MainWindowMessageSink() = default;

void MainWindowMessageSink::handleMessage(const RefPtr<ThreadMessage>& msg)
{
    queue->post(msg);
}
