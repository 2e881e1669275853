/*
 * Runs the tile queue and the sample counters from several threads at once and checks that nothing
 * is lost or counted twice. Results are read only after all threads have been joined.
 */
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/TileQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(MasterBufferThreads, EveryQueuedTileIsTakenExactlyOnce)
{
    TileQueue queue;
    const uint32_t kTiles = 20000;
    std::vector<std::atomic<int>> taken(kTiles);
    std::atomic<bool> done(false);
    std::atomic<uint32_t> count(0);
    std::vector<std::thread> takers;
    for (int t = 0; t < 3; ++t)
        takers.emplace_back(
            [&]()
            {
                uint32_t tile;
                // done is read before size(), and it is set only after the last push, so a taker
                // that sees it set and the queue empty can stop without missing a tile.
                while (!done.load() || queue.size() > 0)
                    if (queue.tryPop(tile))
                    {
                        taken[tile].fetch_add(1);
                        count.fetch_add(1);
                    }
            });
    for (uint32_t i = 0; i < kTiles; ++i)
        queue.push(i);
    done.store(true);
    for (std::thread& t : takers)
        t.join();
    EXPECT_EQ(count.load(), kTiles);
    // The count alone could hide one lost tile behind one taken twice.
    for (uint32_t i = 0; i < kTiles; ++i)
        ASSERT_EQ(taken[i].load(), 1) << i;
}

TEST(MasterBufferThreads, SampleCountsFromManyThreadsAddUp)
{
    MasterBuffer mb(4, 4, 1, 4, 4, 0, 1, {"L"}, false, {}, false, false, 0, true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]()
            {
                for (int i = 0; i < 10000; ++i)
                    mb.addSamples(1);
            });
    // Meanwhile another thread merges remote frames under both mutexes.
    LayerBuffers frame;
    frame.layers.resize(1);
    frame.layers[0].image.resize(4, 4);
    frame.layers[0].image.zero();
    for (int i = 0; i < 1000; ++i)
        mb.addRemoteSamples(frame, 1, 0);
    for (std::thread& t : threads)
        t.join();
    // 4 * 10000 added samples plus 1000 frames of one sample each; a double holds this sum
    // exactly.
    EXPECT_EQ(mb.getFullSampleTotal(), 41000.0);
}
