/*
 * Lets eight threads print 200 lines each through one driver, then checks what the rig received.
 * Each thread repeats its own letter and numbers its lines, so a mixed, lost or reordered line can
 * be told from the text alone.
 */
#include "tests/driver/DriverRig.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

// Lines printed from many threads at once arrive whole, each as one message, none lost.
TEST(VestraDriverPrintThreadTest, ConcurrentLinesArriveWhole)
{
    ExternalTool::ScratchDir dir;
    driverrig::Rig rig(driverrig::cornellBoxText(), dir.path());
    // Building the rig may already have produced lines, so counting starts after them.
    const size_t before = rig.lines().size();

    const int kThreads = 8;
    const int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&rig, t] {
            const std::string body(40, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
            {
                // print adds the line end itself, while printStr passes the text on as it is.
                if (i % 2 == 0)
                    rig.driver->print(body + std::to_string(i));
                else
                    rig.driver->printStr(body + std::to_string(i) + "|");
            }
        });
    for (std::thread& th : threads)
        th.join();

    const std::vector<std::string> lines = rig.lines();
    ASSERT_EQ(lines.size(), before + kThreads * kLines);
    std::map<char, int> next;
    for (size_t k = before; k < lines.size(); ++k)
    {
        const std::string& l = lines[k];
        // 40 letters, at least one digit and the end character.
        ASSERT_GE(l.size(), 42u);
        const char c = l[0];
        ASSERT_EQ(l.substr(0, 40), std::string(40, c)) << l;
        // Each thread's lines arrive in the order it printed them.
        const int i = next[c]++;
        const std::string end = i % 2 == 0 ? "\n" : "|";
        EXPECT_EQ(l, std::string(40, c) + std::to_string(i) + end);
    }
    EXPECT_EQ(next.size(), static_cast<size_t>(kThreads));
}
