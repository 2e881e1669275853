#include "qt/shell/InitOpenCLTask.h"

#include "qt/mainwindow/MainWindow.h"
#include "qt/shell/GuiThreadMessages.h"
#include "renderer/opencl/OpenCL.h"

InitOpenCLTask::InitOpenCLTask(MainWindow* window_) : window(window_) {}

InitOpenCLTask::~InitOpenCLTask() = default;

void InitOpenCLTask::run(size_t)
{
    // The first call loads the drivers and lists the devices, slowly; its answer is asked for
    // again by whoever needs it. A failure is remembered there and answered null.
    getGlobalOpenCL();
    if (window)
        window->postMessage(RefPtr<ThreadMessage>(new OpenCLInitialisedMessage()));
}
