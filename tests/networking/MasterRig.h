#pragma once

// A render master's server for the tests: a scene file, a film, a log and a sink that record
// what the server says, and the ListenerThread under a thread manager as the render driver
// holds it.

#include "foundation/Clock.h"
#include "foundation/Condition.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "foundation/PrintOutput.h"
#include "foundation/ThreadManager.h"
#include "networking/ListenerThread.h"
#include "networking/NetworkClock.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/networking/SocketTestSupport.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Every printed line, for tests that wait for lines from several threads.
class LogLines : public PrintOutput
{
public:
    void print(const std::string& text) override
    {
        Lock lock(mutex);
        lines.push_back(text);
        arrived.notifyAll();
    }
    void printStr(const std::string& text) override { print(text); }

    std::vector<std::string> snapshot()
    {
        Lock lock(mutex);
        return lines;
    }

    size_t count(const std::string& line)
    {
        size_t n = 0;
        for (const std::string& l : snapshot())
            n += l == line;
        return n;
    }

    // Waits up to timeout_s for n lines equal to line.
    bool waitFor(const std::string& line, double timeout_s, size_t n = 1)
    {
        const double give_up = Clock::getMonotonicSeconds() + timeout_s;
        Lock lock(mutex);
        while (true)
        {
            size_t have = 0;
            for (const std::string& l : lines)
                have += l == line;
            if (have >= n)
                return true;
            const double left = give_up - Clock::getMonotonicSeconds();
            if (left <= 0)
                return false;
            arrived.wait(mutex, false, std::min(left, 0.05));
        }
    }

    // The lines that start with prefix, in order.
    std::vector<std::string> startingWith(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& l : snapshot())
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }

    Mutex mutex;
    Condition arrived;
    std::vector<std::string> lines;
};

// A clock the test moves: now() is what the test set; sleep advances it (the bind retries then
// take no real time) and yields.
class SteppedClock : public NetworkClock
{
public:
    double now() override { return time.load(); }
    void sleep(double seconds) override
    {
        advance(seconds);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    void advance(double seconds)
    {
        double t = time.load();
        while (!time.compare_exchange_weak(t, t + seconds))
        {
        }
    }
    std::atomic<double> time{1000.0};
};

// Real time running factor times faster: the schedules of seconds run in tenths.
class FastClock : public NetworkClock
{
public:
    explicit FastClock(double factor_) : factor(factor_), origin(Clock::getMonotonicSeconds()) {}
    double now() override { return (Clock::getMonotonicSeconds() - origin) * factor; }
    void sleep(double seconds) override
    {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds / factor));
    }
    double factor;
    double origin;
};

struct MasterRig
{
    // A film of width x height buffer pixels with num_layers layers (an alpha image with
    // with_alpha), and a scene file of its own.
    explicit MasterRig(uint32_t width = 8, uint32_t height = 6, uint32_t num_layers = 1,
                       bool with_alpha = false)
        : scene_path(dir.write("scene.vrs", "<scene><!-- the slaves' scene --></scene>\n")),
          scene_hash(FileChecksum::fileChecksum(scene_path))
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < num_layers; ++i)
            names.push_back("layer " + std::to_string(i));
        film.reset(new MasterBuffer(width, height, num_layers, width, height, 0, 1, names, false,
                                    {}, with_alpha, false, 0, false));
    }

    ~MasterRig() { stop(); }

    // Makes and launches the listener.
    void launch(int port = 0)
    {
        listener =
            new ListenerThread(port, scene_path, scene_hash, scene_sequence, *film, seed,
                               allowed_files, wait_for_slave_frames, log, hooked_sink, options);
        threads.addThread(RefPtr<MessageableThread>(listener.getPointer()));
    }

    // launch, then answers the port it bound (0 when it did not within 10 s).
    int start(int port = 0)
    {
        launch(port);
        for (int i = 0; i < 1000 && listener->getBoundPort() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::max(0, listener->getBoundPort());
    }

    // Kills and joins the listener, as the render driver does; answers the seconds it took.
    double stop()
    {
        const double start_time = Clock::getMonotonicSeconds();
        threads.killThreadsBlocking();
        return Clock::getMonotonicSeconds() - start_time;
    }

    // Waits up to timeout_s until the listener serves n connections.
    bool waitForConnections(int n, double timeout_s)
    {
        const double give_up = Clock::getMonotonicSeconds() + timeout_s;
        while (listener->getNumConnections() != n)
        {
            if (Clock::getMonotonicSeconds() > give_up)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    void setSceneSequence(uint64_t sequence)
    {
        Lock image_lock(film->imageMutex);
        Lock count_lock(film->sampleCountMutex);
        film->scene_sequence = sequence;
    }

    double fullTotal()
    {
        Lock lock(film->sampleCountMutex);
        return film->getFullSampleTotal();
    }

    ExternalTool::ScratchDir dir;
    NetworkingInstance networking;
    std::string scene_path;
    uint64_t scene_hash;
    uint64_t scene_sequence = 0;
    int32_t seed = 42;
    std::set<std::string> allowed_files;
    bool wait_for_slave_frames = false;
    ListenerOptions options;
    std::unique_ptr<MasterBuffer> film;
    LogLines log;
    rendertest::RecordingSink sink;
    // Called with every message before the sink records it; it may throw, as a host's sink can.
    std::function<void(ThreadMessage&)> sink_hook;
    struct HookedSink : public ThreadMessageSink
    {
        explicit HookedSink(MasterRig& rig_) : rig(rig_) {}
        void handleMessage(const RefPtr<ThreadMessage>& message) override
        {
            if (rig.sink_hook)
                rig.sink_hook(*message);
            rig.sink.handleMessage(message);
        }
        MasterRig& rig;
    } hooked_sink{*this};
    RefPtr<ListenerThread> listener;
    ThreadManager threads;
};
