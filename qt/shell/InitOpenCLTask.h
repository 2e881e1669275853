#pragma once

#include "foundation/Task.h"

#include <cstddef>

class MainWindow;

// Makes the process's first, slow OpenCL call on the main window's second task manager, off the
// GUI thread, and tells the window when it is done.
class InitOpenCLTask : public Vestra::Task
{
public:
    explicit InitOpenCLTask(MainWindow* window);
    ~InitOpenCLTask() override;

    void run(size_t thread_index) override;

    MainWindow* getWindow() const { return window; }

private:
    MainWindow* window;
};
