// The merge order of passes: threads that submit their passes in whatever order the machine's
// timing gives still sum them into the film in ticket order, bit for bit; parked passes keep
// their threads rendering; a release lets every waiter go.

#include "foundation/MersenneTwister.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/SplatBuffer.h"
#include "renderer/film/Splatters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

const uint32_t W = 16, H = 8;

std::unique_ptr<MasterBuffer> newFilm()
{
    return std::unique_ptr<MasterBuffer>(
        new MasterBuffer(W, H, 1, W, H, 0, 1, std::vector<std::string>{"main"}, false,
                         std::vector<PixelRegion>(), false, false, 0, false));
}

// Pass ticket's splats: values of very different sizes on few pixels, so that float sums of
// them depend on their order. Of both signs, and sizes spanning 2^100: the film's compensated
// sums would otherwise come out the same in any order.
void fillPass(SplatBuffer& buffer, Splatter& splatter, uint64_t ticket, uint32_t splats)
{
    MersenneTwister rng(uint32_t(1000 + ticket));
    for (uint32_t i = 0; i < splats; ++i)
    {
        Splat s;
        s.x = (0.5f + float(rng.genrandInt32() % 4)) / W;
        s.y = 0.5f / H;
        const int exponent = int(rng.genrandInt32() % 100);
        const float sign = (rng.genrandInt32() & 1) ? 1.f : -1.f;
        s.c0 = sign * std::ldexp(MersenneTwister::unitFloat(rng.genrandInt32()), exponent);
        s.c1 = std::ldexp(MersenneTwister::unitFloat(rng.genrandInt32()), -exponent);
        s.c2 = 1.f;
        s.target = 0;
        buffer.append(s, splatter);
    }
}

std::vector<unsigned char> filmBytes(const MasterBuffer& film)
{
    const Image& im = film.getLayerBuffers().layers[0].image;
    std::vector<unsigned char> bytes(im.numPixels() * sizeof(im.getPixel(0)));
    std::memcpy(bytes.data(), &im.getPixel(0), bytes.size());
    return bytes;
}

// The passes merged one after another in the given ticket order, without an order.
std::vector<unsigned char> mergedInOrder(const std::vector<uint64_t>& tickets, uint32_t splats)
{
    std::unique_ptr<MasterBuffer> film = newFilm();
    NaiveSplatter splatter;
    SplatBuffer buffer(64, *film);
    for (uint64_t t : tickets)
    {
        fillPass(buffer, splatter, t, splats);
        buffer.flush(splatter);
    }
    return filmBytes(*film);
}

} // namespace

// Four threads, each with the tickets of its lane, rendering at random speeds and parking or
// waiting as their turns come: the film equals that of the passes merged in ticket order one by
// one, and differs from the same passes merged in reverse (so the comparison can fail).
TEST(PassMergeOrderThreads, ThreadsAtRandomSpeedsMergeInTicketOrder)
{
    const uint32_t kThreads = 4, kPassesPerThread = 12, kSplats = 300;
    std::vector<uint64_t> in_order, reversed;
    for (uint64_t t = 0; t < kThreads * kPassesPerThread; ++t)
        in_order.push_back(t);
    reversed.assign(in_order.rbegin(), in_order.rend());
    const std::vector<unsigned char> expected = mergedInOrder(in_order, kSplats);
    ASSERT_NE(expected, mergedInOrder(reversed, kSplats)) << "the sums must depend on the order";

    for (int run = 0; run < 3; ++run)
    {
        std::unique_ptr<MasterBuffer> film = newFilm();
        PassMergeOrder order(kThreads, 2);
        NaiveSplatter splatter;
        std::vector<std::thread> threads;
        for (uint32_t i = 0; i < kThreads; ++i)
            threads.emplace_back(
                [&, i]()
                {
                    // Starts small, so that the buffer grows inside its turns.
                    SplatBuffer buffer(16, *film);
                    MersenneTwister speed(uint32_t(run * 10 + i));
                    for (uint32_t k = 0; k < kPassesPerThread; ++k)
                    {
                        const uint64_t ticket = uint64_t(k) * kThreads + i;
                        buffer.setMergeTurn(order, ticket);
                        fillPass(buffer, splatter, ticket, kSplats);
                        std::this_thread::sleep_for(
                            std::chrono::microseconds(speed.genrandInt32() % 3000));
                        buffer.flush(splatter);
                        EXPECT_EQ(buffer.getCount(), 0u);
                    }
                });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(order.nextTicket(), uint64_t(kThreads) * kPassesPerThread);
        EXPECT_EQ(filmBytes(*film), expected) << "run " << run;
    }
}

// A thread whose turn does not come parks its passes while there is room and then waits; a
// release merges what is parked and lets it go on, merging as it comes from then on.
TEST(PassMergeOrderThreads, AParkedThreadWaitsUntilReleased)
{
    std::unique_ptr<MasterBuffer> film = newFilm();
    PassMergeOrder order(1, 2); // two parking places
    NaiveSplatter splatter;
    std::atomic<int> submitted{0};
    std::thread late(
        [&]()
        {
            SplatBuffer buffer(8, *film);
            // Tickets 1 to 4: ticket 0 never comes.
            for (uint64_t t = 1; t <= 4; ++t)
            {
                buffer.setMergeTurn(order, t);
                fillPass(buffer, splatter, t, 10);
                buffer.flush(splatter);
                ++submitted;
            }
        });
    // Two passes park; the third waits for ticket 0.
    for (int i = 0; i < 200 && submitted.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(submitted.load(), 2);
    EXPECT_EQ(order.nextTicket(), 0u);
    order.release();
    late.join();
    EXPECT_EQ(submitted.load(), 4);
    EXPECT_TRUE(order.isReleased());
    EXPECT_EQ(filmBytes(*film), mergedInOrder({1, 2, 3, 4}, 10));
}

namespace
{

// A splatter whose first splat waits until it is let go, so that a merge can be held open.
class GatedSplatter : public NaiveSplatter
{
public:
    void splat(const Splat* splats, uint32_t count, LayerBuffers& buffers) override
    {
        if (calls.fetch_add(1) == 0)
        {
            entered = true;
            while (!open.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        NaiveSplatter::splat(splats, count, buffers);
    }
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
};

} // namespace

// A merge runs outside the order's lock: while one thread merges its pass, another parks its
// own at once instead of waiting for that merge; the merging thread then merges the parked pass
// in its turn.
TEST(PassMergeOrderThreads, AThreadParksWhileAnotherMerges)
{
    std::unique_ptr<MasterBuffer> film = newFilm();
    PassMergeOrder order(2);
    GatedSplatter splatter;
    const auto submit = [&](uint64_t ticket)
    {
        SplatBuffer buffer(8, *film);
        buffer.setMergeTurn(order, ticket);
        fillPass(buffer, splatter, ticket, 10);
        buffer.flush(splatter);
    };
    std::thread first([&]() { submit(0); });
    for (int i = 0; i < 2000 && !splatter.entered.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(splatter.entered.load());

    std::atomic<bool> parked{false};
    std::thread second(
        [&]()
        {
            submit(1);
            parked = true;
        });
    for (int i = 0; i < 2000 && !parked.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(parked.load()) << "the second pass waited for the first one's merge";
    EXPECT_EQ(1, splatter.calls.load());
    splatter.open = true;
    first.join();
    second.join();
    EXPECT_EQ(order.nextTicket(), 2u);
    EXPECT_EQ(2, splatter.calls.load());
    EXPECT_EQ(filmBytes(*film), mergedInOrder({0, 1}, 10));
}
