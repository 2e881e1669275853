/*
 * Creates command threads through a replaceable factory and provides a recording thread that can
 * take the engine's place. makeCommandThread calls whatever installed_factory holds at that
 * moment, so a replacement affects later threads only. The recording thread fills a list that
 * other threads read under the same mutex.
 */
#include "driver/CommandThread.h"

#include "driver/MainThread.h"

#include "foundation/Clock.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/Lock.h"

#include <atomic>
#include <thread>

namespace
{

RefPtr<MessageableThread> makeMainThread(const CommandThreadSetup& setup)
{
    return RefPtr<MessageableThread>(new MainThread(
        setup.resources_dir, setup.app_data_dir, setup.arguments, setup.render_buffer,
        setup.data_manager, setup.message_sink, setup.tone_mapper));
}

std::atomic<CommandThreadFactory> installed_factory{&makeMainThread};

} // namespace

RefPtr<MessageableThread> makeCommandThread(const CommandThreadSetup& setup)
{
    return installed_factory.load()(setup);
}

CommandThreadFactory setCommandThreadFactory(CommandThreadFactory factory)
{
    // Null becomes the default before the swap, so the stored pointer is always callable and the
    // returned one can be passed back to restore it.
    return installed_factory.exchange(factory ? factory : &makeMainThread);
}

RecordingCommandThread::RecordingCommandThread(const CommandThreadSetup& setup_) : setup(setup_) {}

RecordingCommandThread::~RecordingCommandThread() {}

void RecordingCommandThread::doRun()
{
    while (true)
    {
        RefPtr<ThreadMessage> message;
        getMessageQueue().dequeue(message);
        if (dynamic_cast<KillThreadMessage*>(message.getPointer()) != nullptr)
            return;
        // Locked after the dequeue, so readers are not blocked while the thread waits for a
        // message.
        Lock lock(mutex);
        received.push_back(message);
    }
}

std::vector<RefPtr<ThreadMessage>> RecordingCommandThread::getReceived()
{
    Lock lock(mutex);
    return received;
}

bool RecordingCommandThread::waitForMessages(size_t n, double wait_s)
{
    const double end = Clock::getMonotonicSeconds() + wait_s;
    while (true)
    {
        {
            Lock lock(mutex);
            if (received.size() >= n)
                return true;
        }
        // The count is tested before the time, so a wait of 0 still checks once.
        if (Clock::getMonotonicSeconds() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
