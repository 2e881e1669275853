#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// One renamer serves the GPU build's threads at once: the names it hashes are recorded under
// its lock, so threads renaming overlapping names agree and report no collision.
TEST(IdentifierRenamerThreadTest, ThreadsShareOneRenamer)
{
    const IdentifierRenamer renamer(true);
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    const std::string name =
                        "name_" + StringUtils::toString(int32_t((i * 7 + t) % 3000));
                    if (renamer.rename(name) != hashedName(name))
                        ++wrong;
                }
            });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(0, wrong.load());
}
