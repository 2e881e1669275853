#pragma once

// A stand-in for the GPU path tracer of a device: it keeps the contract of the tracer interface
// (initialiseOrUpdate initialises in full after markForReinitialisation, else updates) and
// records what was asked of it. Its passes do what the test gives them.

#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "renderer/gpu/OpenCLTracer.h"
#include "renderer/integrators/OpenCLPerThreadRenderer.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace rendertest
{

class RecordingTracer : public OpenCLTracer
{
public:
    // pass(tracer) is one renderPass: it returns the samples it rendered.
    using PassFunction = std::function<uint64_t(RecordingTracer&)>;

    RecordingTracer(const OpenCLTracerArgs& args_, PassFunction pass_ = nullptr,
                    std::function<void()> on_destroy_ = nullptr)
        : args(args_), pass(std::move(pass_)), on_destroy(std::move(on_destroy_))
    {
    }
    ~RecordingTracer() override
    {
        if (on_destroy)
            on_destroy();
    }

    void initialise(const std::vector<RefPtr<Object>>& objects_, PrintOutput& log_,
                    MasterBuffer& film_) override
    {
        objects = &objects_;
        log = &log_;
        film = &film_;
        record("initialise");
    }
    void initialiseOrUpdate(PrintOutput&) override
    {
        record(marked ? "initialise" : "update");
        marked = false;
    }
    void markForReinitialisation() override
    {
        marked = true;
        record("mark");
    }
    uint64_t renderPass(PrintOutput&) override
    {
        ++passes;
        return pass ? pass(*this) : 0;
    }
    void setMaxContribution(float value) override
    {
        record("max contribution " + std::to_string(value));
    }
    void setRealtime(bool realtime) override
    {
        record(std::string("realtime ") + (realtime ? "on" : "off"));
    }

    std::vector<std::string> calls()
    {
        Lock lock(mutex);
        return recorded;
    }

    const OpenCLTracerArgs args;
    const std::vector<RefPtr<Object>>* objects = nullptr;
    PrintOutput* log = nullptr;
    MasterBuffer* film = nullptr;
    std::atomic<uint64_t> passes{0};

private:
    void record(const std::string& call)
    {
        Lock lock(mutex);
        recorded.push_back(call);
    }

    PassFunction pass;
    std::function<void()> on_destroy;
    bool marked = false;
    Mutex mutex;
    std::vector<std::string> recorded;
};

} // namespace rendertest
