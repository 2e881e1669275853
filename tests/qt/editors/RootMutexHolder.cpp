#include "tests/qt/editors/RootMutexHolder.h"

#include "api/host/Lock.h"

#include <atomic>
#include <future>
#include <thread>

namespace guitest
{

std::chrono::milliseconds timeEditWhileRootIsHeld(Vestra::SceneNodeRoot& root,
                                                  const std::function<void()>& edit, int hold_ms)
{
    std::promise<void> holding;
    std::future<void> reader_holds = holding.get_future();
    std::atomic<bool> edit_started{false};
    std::thread holder(
        [&]
        {
            Vestra::Lock lock(root.getMutex());
            holding.set_value();
            // The hold is counted from the edit's start, so a slow start of this thread or of
            // the editing one cannot shorten the wait the edit sees.
            while (!edit_started.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        });
    reader_holds.wait();
    const auto start = std::chrono::steady_clock::now();
    edit_started.store(true);
    edit();
    const auto took = std::chrono::steady_clock::now() - start;
    holder.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

} // namespace guitest
