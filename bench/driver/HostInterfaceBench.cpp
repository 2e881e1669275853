#include "driver/CommandThread.h"
#include "driver/DriverMessageConverter.h"
#include "driver/HostMessageQueue.h"
#include "driver/LibraryEntryPoints.h"
#include "driver/VestraInterfaceImpl.h"
#include "foundation/KillThreadMessage.h"
#include "host/HostMessages.h"
#include "renderer/integrators/RenderThreadMessages.h"

#include <benchmark/benchmark.h>

namespace
{

// A command thread that drops whatever it receives until it is killed.
class DiscardingThread : public MessageableThread
{
public:
    void doRun() override
    {
        while (true)
        {
            RefPtr<ThreadMessage> message;
            getMessageQueue().dequeue(message);
            if (dynamic_cast<KillThreadMessage*>(message.getPointer()) != nullptr)
                return;
        }
    }
};

RefPtr<MessageableThread> makeDiscardingThread(const CommandThreadSetup&)
{
    return RefPtr<MessageableThread>(new DiscardingThread());
}

void drain(HostMessageQueue& queue)
{
    queue.lock();
    while (!queue.isEmpty())
        Vestra::Reference<Vestra::MessageInterface> message(queue.dequeue());
    queue.unlock();
}

// One host call that posts a command (allocation, the manager's lock, the thread's queue).
void BM_PostCommand(benchmark::State& state)
{
    const CommandThreadFactory previous = setCommandThreadFactory(&makeDiscardingThread);
    {
        Vestra::InterfaceBase* object = nullptr;
        createLibraryObject(Vestra::String("VestraInterface"), object);
        Vestra::Reference<Vestra::VestraInterfaceImpl> vi(
            static_cast<Vestra::VestraInterfaceImpl*>(object));
        vi->setPaths(Vestra::String("/res"), Vestra::String("/appdata"));
        vi->initialise(Vestra::Vector<Vestra::String>());
        for (auto _ : state)
            vi->setRealtime(true);
        state.SetItemsProcessed(state.iterations());
    }
    setCommandThreadFactory(previous);
}
BENCHMARK(BM_PostCommand)->UseRealTime();

// Converting an engine message and appending it, from every benchmark thread at once into one
// queue; each thread drains the queue (as the host would) every 4096 of its messages.
HostMessageQueue shared_queue;
DriverMessageConverter shared_converter(&shared_queue);

void BM_ConvertAndQueue(benchmark::State& state)
{
    const RefPtr<ThreadMessage> message(new PassDoneMessage(0, 1));
    int64_t n = 0;
    for (auto _ : state)
    {
        shared_converter.handleMessage(message);
        if ((++n & 4095) == 0)
            drain(shared_queue);
    }
    drain(shared_queue);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertAndQueue)->Threads(1)->Threads(8)->UseRealTime();

// The host's drain of 10^5 queued messages into a list of counted references (the renderer's
// getMessages protocol). Making the messages and releasing the list are not timed.
void BM_Drain100k(benchmark::State& state)
{
    HostMessageQueue queue;
    DriverMessageConverter converter(&queue);
    const RefPtr<ThreadMessage> message(new PassDoneMessage(0, 1));
    Vestra::Vector<Vestra::Reference<Vestra::MessageInterface>> list;
    for (auto _ : state)
    {
        state.PauseTiming();
        list = Vestra::Vector<Vestra::Reference<Vestra::MessageInterface>>();
        for (int i = 0; i < 100000; ++i)
            converter.handleMessage(message);
        state.ResumeTiming();
        list.resize(0);
        queue.lock();
        while (!queue.isEmpty())
            list.push_back(Vestra::Reference<Vestra::MessageInterface>(queue.dequeue()));
        queue.unlock();
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_Drain100k)->Unit(benchmark::kMillisecond);

} // namespace
