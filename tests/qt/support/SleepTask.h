#pragma once

#include "foundation/Task.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace guitest
{

// A task that sleeps 300 ms, then says it has finished: something for a task manager to wait on.
class SleepTask : public Vestra::Task
{
public:
    explicit SleepTask(std::atomic<bool>& finished_) : finished(finished_) {}
    void run(size_t) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
    }

private:
    std::atomic<bool>& finished;
};

} // namespace guitest
