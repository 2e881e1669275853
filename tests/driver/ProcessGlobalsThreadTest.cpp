#include "driver/ProcessGlobals.h"

#include "renderer/geometry/EmbreeAccel.h"
#include "foundation/OpenSSLThreadLocking.h"
#include "foundation/PlatformUtils.h"
#include "foundation/SobolDirectionNumbers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Hosts starting and stopping on several threads at once: while any of them holds a start-up
// the services are up, and after the last shut-down they are down.
TEST(ProcessGlobalsThreadTest, ConcurrentStartsAndStopsStayBalanced)
{
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    ASSERT_EQ(getGlobalsInitCount(), 0);
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i)
            {
                initialiseGlobals(resources);
                if (!getSobolDirectionNumbers() || !OpenSSLThreadLocking::isInitialised())
                    missing.fetch_add(1);
                shutdownGlobals();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(getGlobalsInitCount(), 0);
    EXPECT_EQ(getSobolDirectionNumbers(), nullptr);
    EXPECT_FALSE(EmbreeAccel::hasDevice());
}
