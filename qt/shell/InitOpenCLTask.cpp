#include "qt/shell/InitOpenCLTask.h"

#include "qt/mainwindow/MainWindow.h"
#include "qt/shell/GuiThreadMessages.h"
#include "renderer/opencl/OpenCL.h"

#include <signal.h>

InitOpenCLTask::InitOpenCLTask(MainWindow* window_) : window(window_) {}

InitOpenCLTask::~InitOpenCLTask() = default;

void InitOpenCLTask::run(size_t)
{
    // The first call loads the drivers and lists the devices, slowly; its answer is asked for
    // again by whoever needs it, and a failure is remembered there and answered null.
    //
    // A driver's compiler may put an alternate signal stack of its own on this worker; the
    // worker's own is put back, so that what ends the thread finds the stack it made.
    stack_t own_stack{};
    const bool have_own_stack = sigaltstack(nullptr, &own_stack) == 0;
    getGlobalOpenCL();
    if (have_own_stack)
    {
        if (own_stack.ss_flags & SS_DISABLE)
        {
            stack_t disabled{};
            disabled.ss_flags = SS_DISABLE;
            sigaltstack(&disabled, nullptr);
        }
        else
            sigaltstack(&own_stack, nullptr);
    }
    if (window)
        window->postMessage(RefPtr<ThreadMessage>(new OpenCLInitialisedMessage()));
}
