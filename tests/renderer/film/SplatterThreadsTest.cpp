#include "foundation/Lock.h"
#include "foundation/MersenneTwister.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/SplatBuffer.h"
#include "renderer/film/Splatters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

MasterBuffer* newFilm(uint32_t W, uint32_t H, bool with_alpha)
{
    return new MasterBuffer(W, H, 2, W, H, 0, 1, std::vector<std::string>{"a", "b"}, false,
                            std::vector<PixelRegion>(), with_alpha, false, 0, false);
}

double layerTotal(const MasterBuffer& film, size_t layer, int channel)
{
    const Image& im = film.getLayerBuffers().layers[layer].image;
    double t = 0;
    for (size_t i = 0; i < im.numPixels(); ++i)
        t += (&im.getPixel(i).r)[channel];
    return t;
}

} // namespace

// Eight renderers flush their own splat buffers into one film at once; nothing is lost.
TEST(SplatterThreads, EightThreadsFlushingIntoOneFilmLoseNoEnergy)
{
    const uint32_t W = 64, H = 48;
    std::unique_ptr<MasterBuffer> film(newFilm(W, H, true));
    NaiveSplatter naive;
    MitchellNetravaliSplatter mn(1.f / 3.f, 1.f / 3.f);
    const int kThreads = 8, kSplats = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t]() {
            SplatBuffer naive_buffer(2048, *film);
            SplatBuffer mn_buffer(256, *film);
            MersenneTwister rng(100 + t);
            for (int i = 0; i < kSplats; ++i)
            {
                Splat s;
                // Away from the border, so that every filter keeps its whole footprint.
                s.x = (2.f + MersenneTwister::unitFloat(rng.genrandInt32()) * (W - 4)) / W;
                s.y = (2.f + MersenneTwister::unitFloat(rng.genrandInt32()) * (H - 4)) / H;
                s.c0 = 1.f;
                s.c1 = 0.5f;
                s.c2 = 0.f;
                s.target = (uint32_t)(i % 2);
                naive_buffer.append(s, naive);
                s.target = Splat::kAlphaTarget;
                mn_buffer.append(s, mn);
            }
            naive_buffer.flush(naive);
            mn_buffer.flush(mn);
        });
    for (std::thread& t : threads)
        t.join();
    const double per_layer = kThreads * kSplats / 2.0;
    EXPECT_DOUBLE_EQ(layerTotal(*film, 0, 0), per_layer);
    EXPECT_DOUBLE_EQ(layerTotal(*film, 1, 0), per_layer);
    EXPECT_DOUBLE_EQ(layerTotal(*film, 1, 1), per_layer / 2);
    double alpha = 0;
    const ImageMapFloat& a = film->getLayerBuffers().alpha;
    for (size_t i = 0; i < a.getDataSize(); ++i)
        alpha += a.getData()[i];
    EXPECT_NEAR(alpha, kThreads * kSplats, 1e-4 * kThreads * kSplats);
}

namespace
{
class ThrowingSplatter : public Splatter
{
public:
    void splat(const Splat*, uint32_t, LayerBuffers&) override { throw std::string("no"); }
    std::string name() const override { return "throwing"; }
};
} // namespace

// A splatter that throws still leaves the image mutex free for the other threads.
TEST(SplatterThreads, FlushReleasesTheImageMutexWhenTheSplatterThrows)
{
    std::unique_ptr<MasterBuffer> film(newFilm(4, 4, false));
    SplatBuffer buffer(4, *film);
    ThrowingSplatter thrower;
    EXPECT_THROW(buffer.flush(thrower), std::string);
    bool acquired = false;
    std::thread other([&]() {
        Lock lock(film->imageMutex);
        acquired = true;
    });
    other.join();
    EXPECT_TRUE(acquired);
}

// A flush counts the time it waited for the image mutex while another thread held it, and only
// that time.
TEST(SplatterThreads, FlushCountsItsWaitForTheImageMutex)
{
    std::unique_ptr<MasterBuffer> film(newFilm(4, 4, false));
    SplatBuffer buffer(4, *film);
    NaiveSplatter naive;
    buffer.flush(naive);
    EXPECT_EQ(buffer.getLockWaitSeconds(), 0.0);

    using SteadyClock = std::chrono::steady_clock;
    std::atomic<bool> held{false};
    SteadyClock::time_point released;
    std::thread holder([&]() {
        Lock lock(film->imageMutex);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        released = SteadyClock::now();
    });
    while (!held)
        std::this_thread::yield();
    const Splat s = {0.5f, 0.5f, 1.f, 0.f, 0.f, 0};
    buffer.append(s, naive);
    const SteadyClock::time_point flush_start = SteadyClock::now();
    buffer.flush(naive);
    const SteadyClock::time_point flush_end = SteadyClock::now();
    holder.join();
    // The wait lies between what the holder still had to hold when the flush began (usually
    // most of its 60 ms; nothing if this thread was descheduled past the release) and the
    // flush's whole duration. 5 ms covers the two clocks' granularity.
    const auto seconds = [](SteadyClock::duration d) {
        return std::chrono::duration<double>(d).count();
    };
    EXPECT_GE(buffer.getLockWaitSeconds(), seconds(released - flush_start) - 0.005);
    EXPECT_LE(buffer.getLockWaitSeconds(), seconds(flush_end - flush_start) + 0.005);
    EXPECT_EQ(layerTotal(*film, 0, 0), 1.0);
    // Free again: nothing more is added.
    const double waited = buffer.getLockWaitSeconds();
    buffer.flush(naive);
    EXPECT_EQ(buffer.getLockWaitSeconds(), waited);
}

// While another thread holds the film, appends past the capacity go on without waiting into as
// much room again, and the flush is tried along the way; only the append that finds the room
// full waits, and then every stored splat reaches the film.
TEST(SplatterThreads, AppendWaitsForABusyFilmOnlyWhenItsRoomIsFull)
{
    std::unique_ptr<MasterBuffer> film(newFilm(4, 4, false));
    SplatBuffer buffer(100, *film);
    NaiveSplatter naive;
    const Splat s = {0.5f, 0.5f, 1.f, 0.f, 0.f, 0};

    std::atomic<bool> held{false}, go{false};
    std::thread holder([&]() {
        Lock lock(film->imageMutex);
        held = true;
        // Bounded, so that a buffer that waits early fails the checks below instead of hanging.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!go && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    while (!held)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
        buffer.append(s, naive);
    EXPECT_EQ(buffer.getCount(), 200u);
    EXPECT_EQ(buffer.getLockWaitSeconds(), 0.0);

    go = true;
    buffer.append(s, naive);
    holder.join();
    EXPECT_GT(buffer.getLockWaitSeconds(), 0.0);
    EXPECT_EQ(buffer.getCount(), 1u);
    EXPECT_EQ(layerTotal(*film, 0, 0), 200.0);

    // Free again: past the capacity the next append flushes at once, as without a holder.
    for (int i = 0; i < 99; ++i)
        buffer.append(s, naive);
    EXPECT_EQ(buffer.getCount(), 100u);
    buffer.append(s, naive);
    EXPECT_EQ(buffer.getCount(), 1u);
    EXPECT_EQ(layerTotal(*film, 0, 0), 300.0);
}
