#include "tests/driver/DriverRig.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/VriIO.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A sink without a lock of its own, as the driver's sinks may be: it counts the calls that
// found another one still inside and keeps the texts in a plain vector.
class UnlockedSink : public ThreadMessageSink
{
public:
    void handleMessage(const RefPtr<ThreadMessage>& msg) override
    {
        if (inside.fetch_add(1) != 0)
            overlaps.fetch_add(1);
        if (auto* log = dynamic_cast<LogMessage*>(msg.getPointer()))
            texts.push_back(log->msg);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        inside.fetch_sub(1);
    }

    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::string> texts;
};

} // namespace

// Lines printed from many threads at once reach the sink one at a time, whole, each as one
// message, in each thread's order.
TEST(VestraDriverThreadTest, ConcurrentLinesArriveWholeAndOneAtATime)
{
    ExternalTool::ScratchDir dir;
    driverrig::Rig rig(driverrig::cornellBoxText(), dir.path());
    UnlockedSink sink;
    RefPtr<VestraDriver> driver(new VestraDriver(PlatformUtils::getResourceDirectoryPath(),
                                                 dir.path(), rig.scene_path, dir.file("cache2"),
                                                 *rig.render_buffer, rig.data_managers, sink));

    const int kThreads = 8;
    const int kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&driver, t] {
            const std::string body(40, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
            {
                if (i % 2 == 0)
                    driver->print(body + std::to_string(i));
                else
                    driver->printStr(body + std::to_string(i) + "|");
            }
        });
    for (std::thread& th : threads)
        th.join();

    EXPECT_EQ(sink.overlaps.load(), 0);
    ASSERT_EQ(sink.texts.size(), static_cast<size_t>(kThreads * kLines));
    std::map<char, int> next;
    for (const std::string& l : sink.texts)
    {
        ASSERT_GE(l.size(), 42u);
        const char c = l[0];
        const int i = next[c]++;
        const std::string end = i % 2 == 0 ? "\n" : "|";
        EXPECT_EQ(l, std::string(40, c) + std::to_string(i) + end);
    }
    EXPECT_EQ(next.size(), static_cast<size_t>(kThreads));
}

// Whichever way a build with a resume ends, the film's two mutexes are free for the host's
// threads afterwards.
TEST(VestraDriverThreadTest, FilmMutexesAreFreeAfterEveryResumeOutcome)
{
    ExternalTool::ScratchDir dir;
    const std::string box = driverrig::cornellBoxText();
    const std::string good = dir.file("good.vri");
    {
        driverrig::Rig maker(box, dir.file("a"));
        VriIO::write(maker.render_buffer->getFilm()->getLayerBuffers(), 256, 256, 1, good, 7, 1.0,
                     1.0, "scene.vrs", "");
    }
    const std::string junk = dir.write("junk.vri", "not a raw image");
    const struct
    {
        std::string vri;
        bool succeeds;
    } cases[] = {{good, true}, {junk, false}, {dir.file("absent.vri"), false}};
    for (const auto& c : cases)
    {
        driverrig::Rig rig(box, dir.file("r"));
        EXPECT_EQ(rig.run({"-r", c.vri}).empty(), c.succeeds) << c.vri;
        MasterBuffer& film = *rig.render_buffer->getFilm();
        bool image_free = false, count_free = false;
        std::thread other([&] {
            image_free = pthread_mutex_trylock(&film.imageMutex.mutex) == 0;
            if (image_free)
                pthread_mutex_unlock(&film.imageMutex.mutex);
            count_free = pthread_mutex_trylock(&film.sampleCountMutex.mutex) == 0;
            if (count_free)
                pthread_mutex_unlock(&film.sampleCountMutex.mutex);
        });
        other.join();
        EXPECT_TRUE(image_free) << c.vri;
        EXPECT_TRUE(count_free) << c.vri;
    }
}
