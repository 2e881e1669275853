/*
 * Each worker marks its thread with its manager and index, then runs queued tasks until a null
 * arrives; the marks let a wait made inside a task be recognised.
 */
#include "foundation/TaskRunnerThread.h"

#include "foundation/PlatformUtils.h"
#include "foundation/RefPtr.h"
#include "foundation/StringUtils.h"
#include "foundation/Task.h"
#include "foundation/TaskManager.h"

#include <cstdint>

namespace
{
thread_local const TaskManager* current_manager = nullptr;
// Meaningful only while current_manager is non-null.
thread_local size_t current_thread_index = 0;
} // namespace

namespace Vestra
{

TaskRunnerThread::TaskRunnerThread(TaskManager* manager_, size_t thread_index_)
    : manager(manager_), thread_index(thread_index_)
{
}

TaskRunnerThread::~TaskRunnerThread() {}

std::string TaskRunnerThread::makeThreadName(const std::string& manager_name, size_t thread_index)
{
    return manager_name + " thread " + StringUtils::toString((uint64_t)thread_index);
}

const TaskManager* TaskRunnerThread::getCurrentManager()
{
    return current_manager;
}

size_t TaskRunnerThread::getCurrentThreadIndex()
{
    return current_thread_index;
}

void TaskRunnerThread::run()
{
    // Set before any task runs: without it, a task waiting on its own manager would block on a
    // count that includes itself.
    current_manager = manager;
    current_thread_index = thread_index;
    PlatformUtils::setCurrentThreadName(makeThreadName(manager->getName(), thread_index));

    while (true)
    {
        RefPtr<Task> task = manager->dequeueTask();
        // stopWorkers queues nulls without counting them, so leaving here must skip taskFinished.
        if (task.isNull())
            break;
        manager->runTaskAndFinish(task, thread_index);
    }

    current_manager = nullptr;
}

} // namespace Vestra
