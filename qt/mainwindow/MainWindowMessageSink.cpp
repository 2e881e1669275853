#include "qt/mainwindow/MainWindowMessageSink.h"

MainWindowMessageSink::MainWindowMessageSink(MainWindow* window_) : window(window_) {}

MainWindowMessageSink::~MainWindowMessageSink() = default;

void MainWindowMessageSink::handleMessage(const RefPtr<ThreadMessage>&) {}
