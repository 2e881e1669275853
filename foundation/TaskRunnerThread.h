#pragma once

#include "foundation/MyThread.h"

#include <cstddef>
#include <string>

class TaskManager;

namespace Vestra
{

// One worker of a TaskManager: runs the manager's tasks until it dequeues the
// null task that tells it to stop.
class TaskRunnerThread : public MyThread
{
public:
    TaskRunnerThread(TaskManager* manager, size_t thread_index);
    virtual ~TaskRunnerThread();

    virtual void run() override;

    // The name a worker gives its thread: manager name + " thread " + index.
    static std::string makeThreadName(const std::string& manager_name, size_t thread_index);

    // The manager whose worker the calling thread is, or null on any other
    // thread; with getCurrentThreadIndex, lets a manager notice that one of its
    // own tasks waits on it.
    static const TaskManager* getCurrentManager();
    static size_t getCurrentThreadIndex();

private:
    TaskManager* manager; // not counted; outlives its workers
    size_t thread_index;
};

} // namespace Vestra
