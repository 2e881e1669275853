#pragma once

// Stand-ins for the tests of the per-thread renderers and the render threads: a path builder
// whose paths and failures the test chooses, a message sink that records what it is sent, a print
// output that several threads may share, and small films.

#include "foundation/Condition.h"
#include "foundation/Lock.h"
#include "foundation/Mutex.h"
#include "foundation/PrintOutput.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessageSink.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/integrators/PathBuilder.h"
#include "renderer/base/PrimarySampleVector.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rendertest
{

// A film of w x h buffer pixels without border or supersampling, one layer, an alpha image.
inline std::unique_ptr<MasterBuffer> makeFilm(uint32_t w, uint32_t h)
{
    return std::unique_ptr<MasterBuffer>(
        new MasterBuffer(w, h, 1, w, h, 0, 1, {"layer"}, false, {}, true, false, 0, false));
}

// The sum of the first colour value of layer 0, in double.
inline double layerSum(const MasterBuffer& film)
{
    const Image& image = film.getLayerBuffers().layers[0].image;
    double sum = 0.0;
    for (size_t i = 0; i < image.numPixels(); ++i)
        sum += image.getPixel(i).r;
    return sum;
}

inline double fullTotal(MasterBuffer& film)
{
    Lock lock(film.sampleCountMutex);
    return film.getFullSampleTotal();
}

inline Splat makeSplat(float x, float y, float c0, float c1, float c2, uint32_t target = 0)
{
    return Splat{x, y, c0, c1, c2, target};
}

// A path builder whose paths the test writes: path(samples, index, out) appends the splats of the
// path with the given index (counted from 0 over the builder's life) and may throw. It records
// what the renderer asked of it; the counters are atomic so that a test thread may read them while
// the render thread runs.
class StubPathBuilder : public PathBuilder
{
public:
    using PathFunction = std::function<void(const float* samples, uint64_t index, SplatList& out)>;

    explicit StubPathBuilder(PathFunction path_) : path(std::move(path_)) {}

    void buildPath(const float* samples, int32_t sample_count, PrimarySampleVector* vector,
                   SplatList& out) override
    {
        if (sample_count != 32 || vector != nullptr || samples == nullptr)
            bad_calls++;
        out.clear();
        path(samples, paths.load(), out);
        paths++;
    }
    std::string getStatsString(double, double) override { return "   stub builder\n"; }
    void resetStats() override { stats_resets++; }
    void prepare() override { prepares++; }
    void setMaxContribution(float v) override { max_contribution = v; }
    void setRealtime(bool r) override { realtime_calls += r ? 1 : 1000; }

    PathFunction path;
    std::atomic<uint64_t> paths{0};
    std::atomic<int> bad_calls{0};
    std::atomic<int> stats_resets{0};
    std::atomic<int> prepares{0};
    std::atomic<float> max_contribution{-1.f};
    std::atomic<int> realtime_calls{0};
};

// One splat of (1, 1, 1) at the sample's film position (dimensions 2 and 3) into layer 0.
inline void unitSplatAtSample(const float* samples, uint64_t, SplatList& out)
{
    out.push(makeSplat(samples[2], samples[3], 1.f, 1.f, 1.f));
}

// Records every message it is sent, with the film's full sample total at that moment.
class RecordingSink : public ThreadMessageSink
{
public:
    explicit RecordingSink(MasterBuffer* film_ = nullptr) : film(film_) {}

    void handleMessage(const RefPtr<ThreadMessage>& msg) override
    {
        if (delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        const double total = film ? fullTotal(*film) : 0.0;
        Lock lock(mutex);
        messages.push_back(msg);
        totals.push_back(total);
        arrived.notifyAll();
    }

    template <class T> std::vector<RefPtr<ThreadMessage>> ofType()
    {
        Lock lock(mutex);
        std::vector<RefPtr<ThreadMessage>> out;
        for (const RefPtr<ThreadMessage>& m : messages)
            if (dynamic_cast<T*>(m.getPointer()))
                out.push_back(m);
        return out;
    }

    template <class T> std::vector<double> totalsOfType()
    {
        Lock lock(mutex);
        std::vector<double> out;
        for (size_t i = 0; i < messages.size(); ++i)
            if (dynamic_cast<T*>(messages[i].getPointer()))
                out.push_back(totals[i]);
        return out;
    }

    // Waits up to about timeout_s seconds for at least n messages of type T.
    template <class T> bool waitFor(size_t n, double timeout_s)
    {
        for (int i = 0; i < 1000; ++i)
        {
            if (ofType<T>().size() >= n)
                return true;
            Lock lock(mutex);
            arrived.wait(mutex, false, timeout_s / 1000);
        }
        return ofType<T>().size() >= n;
    }

    MasterBuffer* film;
    // A slow receiver, as a driver busy with its queue is.
    int delay_ms = 0;
    Mutex mutex;
    Condition arrived;
    std::vector<RefPtr<ThreadMessage>> messages;
    std::vector<double> totals;
};

// A print output that several threads may share.
class LockedPrintOutput : public PrintOutput
{
public:
    void print(const std::string& text) override
    {
        Lock lock(mutex);
        lines.push_back(text);
    }
    void printStr(const std::string& text) override { print(text); }

    std::vector<std::string> snapshot()
    {
        Lock lock(mutex);
        return lines;
    }

    Mutex mutex;
    std::vector<std::string> lines;
};

} // namespace rendertest
