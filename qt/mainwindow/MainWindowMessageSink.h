#pragma once

#include "foundation/ThreadMessageSink.h"

class MainWindow;

// The main window's message queue as a ThreadMessageSink, for engine-side code that only knows
// that interface. Posts on any thread; the window is not owned.
class MainWindowMessageSink : public ThreadMessageSink
{
public:
    explicit MainWindowMessageSink(MainWindow* window);
    ~MainWindowMessageSink() override;

    // MainWindow::postMessage with the same reference.
    void handleMessage(const RefPtr<ThreadMessage>& msg) override;

    MainWindow* getWindow() const { return window; }

private:
    MainWindow* window;
};
