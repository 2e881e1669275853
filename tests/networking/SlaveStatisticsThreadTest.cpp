// What a network slave renders, judged as an estimator: the real render master's server over a
// film, a slave run by the network client driver as slave mode runs it, and local renders of
// the same scene with an exact sample budget to compare against.

#include "driver/ProgramArguments.h"
#include "driver/RenderThreadGroup.h"
#include "foundation/Clock.h"
#include "foundation/FileChecksum.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/LogMessage.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadManager.h"
#include "networking/ListenerThread.h"
#include "networking/NetworkClientDriver.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "tests/driver/DriverRig.h"
#include "tests/networking/FilmStatistics.h"
#include "tests/networking/MasterRig.h"
#include "tests/networking/SlaveRig.h"
#include "tests/networking/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

// The slave-loop tests of this program keep AddressSanitizer off the signal stack that PoCL puts
// on a slave's thread.

namespace
{

using filmstats::differenceAndError;
using filmstats::FilmImage;
using filmstats::fullTotal;
using filmstats::imageOf;
using filmstats::renderLocally;

std::string boxOfSize(int size)
{
    using driverrig::replaced;
    std::string box = driverrig::cornellBoxText();
    box = replaced(box, "<width>256</width>", "<width>" + std::to_string(size) + "</width>");
    return replaced(box, "<height>256</height>", "<height>" + std::to_string(size) + "</height>");
}

size_t countOf(rendertest::RecordingSink& sink, const std::string& line)
{
    size_t n = 0;
    for (const std::string& l : logLines(sink))
        n += l == line;
    return n;
}

// One render on a slave: a master's server over a film of its own (its first slave gets
// listener_seed + 1000), the slave in slave mode with "-h" at it and threads threads, until the
// master's film holds at least min_samples; then the master disconnects and the slave is
// ended. A pause relayed from the slave's host meanwhile must not stop it.
struct SlaveRun
{
    FilmImage image;
    std::vector<std::string> slave_lines;
};

SlaveRun renderOnSlave(const std::string& scene_text, int32_t listener_seed, double min_samples,
                       bool relay_pause = false, int threads = 2, double clock_factor = 1.0)
{
    ExternalTool::ScratchDir master_dir, slave_app;
    driverrig::Rig master_scene(scene_text, master_dir.path());
    MasterBuffer& film = *master_scene.render_buffer->getFilm();
    const uint64_t hash = FileChecksum::fileChecksum(master_scene.scene_path);
    LogLines master_log;
    rendertest::RecordingSink master_sink;
    FastClock clock(clock_factor);
    ListenerOptions options;
    options.clock = &clock;
    RefPtr<ListenerThread> listener(new ListenerThread(0, master_scene.scene_path, hash, 0, film,
                                                       listener_seed, {}, true, master_log,
                                                       master_sink, options));
    ThreadManager master_threads;
    master_threads.addThread(RefPtr<MessageableThread>(listener.getPointer()));
    for (int i = 0; i < 1000 && listener->getBoundPort() < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SlaveRun out;
    EXPECT_GT(listener->getBoundPort(), 0);
    if (listener->getBoundPort() <= 0)
        return out;

    BlockingQueue<RefPtr<ThreadMessage>> commands;
    rendertest::RecordingSink slave_sink;
    const std::vector<std::string> argv = {"vestra",
                                           "-n",
                                           "s",
                                           "-t",
                                           std::to_string(threads),
                                           "-h",
                                           "127.0.0.1:" + std::to_string(listener->getBoundPort())};
    NetworkClientDriver driver(PlatformUtils::getResourceDirectoryPath(), slave_app.path(),
                               parseProgramArguments(argv), commands, slave_sink, 0.2);
    std::future<int> status = std::async(std::launch::async, [&] { return driver.run(); });

    const auto waitForSamples = [&](double samples)
    {
        const double give_up = Clock::getMonotonicSeconds() + 25.0;
        while (fullTotal(film) < samples)
        {
            if (Clock::getMonotonicSeconds() > give_up)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    bool arrived = true;
    if (relay_pause)
    {
        arrived = waitForSamples(1);
        commands.enqueue(
            RefPtr<ThreadMessage>(new RenderControlMessage(RenderControlMessage::kPause)));
    }
    arrived = arrived && waitForSamples(min_samples);
    EXPECT_TRUE(arrived) << StringUtils::join(logLines(slave_sink), "\n") << "\nmaster:\n"
                         << StringUtils::join(master_log.snapshot(), "\n");
    master_threads.killThreadsBlocking(); // the last frame, then the disconnect
    const double give_up = Clock::getMonotonicSeconds() + 10.0;
    while (countOf(slave_sink, "Received Disconnect message.") == 0 &&
           Clock::getMonotonicSeconds() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    commands.enqueue(RefPtr<ThreadMessage>(new KillThreadMessage()));
    EXPECT_EQ(status.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(status.get(), 0);
    out.image = imageOf(film);
    out.slave_lines = logLines(slave_sink);
    return out;
}

// The pixels of the final image of a − b per sample, less their median.
std::vector<double> centredDifference(const FilmImage& a, const FilmImage& b)
{
    std::vector<double> d;
    const uint32_t h = (uint32_t)(a.sums.size() / a.width);
    for (uint32_t y = a.margin; y + a.margin < h; ++y)
        for (uint32_t x = a.margin; x + a.margin < a.width; ++x)
            d.push_back(a.perSample(x + y * a.width) - b.perSample(x + y * a.width));
    std::vector<double> sorted = d;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double& x : d)
        x -= median;
    return d;
}

// The per-pixel variances of two differences of images (per sample), each clipped at the same
// bound: the mean of min(x², t²) over the pixels, with t twice the median absolute deviation of
// the two together. A path tracer's pixel noise has tails so heavy (the rare paths that find the
// light) that the plain sample variance of a few thousand pixels is uncertain by some 40 %, and
// the median absolute deviation alone by 5 %; clipping keeps the bulk's squares and bounds the
// tails, leaving under 2 %. Two differences with one distribution have one clipped variance, and
// a shared stream (which makes a − b smaller) makes it smaller.
std::pair<double, double> clippedVariances(const std::vector<double>& d1,
                                           const std::vector<double>& d2)
{
    std::vector<double> deviations;
    for (const std::vector<double>* d : {&d1, &d2})
        for (double x : *d)
            deviations.push_back(std::fabs(x));
    std::nth_element(deviations.begin(), deviations.begin() + deviations.size() / 2,
                     deviations.end());
    const double bound = 2.0 * deviations[deviations.size() / 2];
    const auto clipped = [bound](const std::vector<double>& d)
    {
        double sum = 0;
        for (double x : d)
            sum += std::min(x * x, bound * bound);
        return sum / (double)d.size();
    };
    return {clipped(d1), clipped(d2)};
}

std::vector<std::string> threadSeedLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("Starting render thread. (RNG seed=", 0) == 0)
            out.push_back(l);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> expectedSeedLines(int32_t seed, uint32_t threads = 2)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < threads; ++i)
        out.push_back(
            "Starting render thread. (RNG seed=" + std::to_string(renderThreadSeed(seed, i)) + ")");
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// The master's image from a slave is an estimate of the same image a local render makes: the
// difference of their sums per sample lies within 4 standard errors, with the error from the
// renders' own noise. The master counts the slave's samples over the final image, and a pause
// relayed from the slave's host leaves the slave rendering.
TEST(SlaveStatisticsTest, TheMastersMeanFromASlaveMatchesALocalRender)
{
    NetworkingInstance networking;
    const std::string scene = boxOfSize(64);
    const double target = 8.0 * 72 * 72;
    const SlaveRun slave = renderOnSlave(scene, 11, target, true);
    ASSERT_GE(slave.image.total, target);
    EXPECT_EQ(threadSeedLines(slave.slave_lines), expectedSeedLines(11 + 1000));
    // Whole samples, counted over the 64 × 64 pixels of the final image.
    EXPECT_EQ(slave.image.total, std::floor(slave.image.total));
    EXPECT_EQ(slave.image.spp, slave.image.total / (64.0 * 64.0));

    const FilmImage local = renderLocally(scene, 123457, (uint64_t)slave.image.total);
    double diff, sigma;
    differenceAndError(slave.image, local, 8, diff, sigma);
    ASSERT_GT(sigma, 0);
    EXPECT_LE(std::fabs(diff), 4.0 * sigma) << "difference " << diff << ", sigma " << sigma;
}

// Two slaves of one master render with seeds 1000 apart and must share no stream: their
// images differ as much as one of them differs from a local render with an unrelated seed and
// the same sample count. The seed a slave was given is the seed its threads render with.
//
// The renders draw their points from the shared Sobol sequence, each shifted by offsets of its
// seed, and how much noise a pixel keeps depends on which points it got. A budgeted local render
// takes the sequence's first n points; a slave thread takes blocks of 65536 indices, so one
// thread takes the same first n, while two take two partial blocks split as their timing goes,
// and the comparison would be between estimators of unequal noise (ratios of 0.9 to 1.3 were
// seen). So the slaves render on one thread here; their seed lines on two threads are the
// previous test's.
TEST(SlaveStatisticsTest, TwoSlavesRenderUncorrelatedImagesAndOneSeedRendersOneStream)
{
    NetworkingInstance networking;
    const std::string scene = boxOfSize(64);
    const double target = 16.0 * 72 * 72;
    const int32_t base = 5;
    // The master asks for frames ten times as often as it would, so that the renders overshoot
    // their target by little.
    const SlaveRun a = renderOnSlave(scene, base, target, false, 1, 10.0);
    const SlaveRun b = renderOnSlave(scene, base + 1000, target, false, 1, 10.0);
    ASSERT_GE(a.image.total, target);
    ASSERT_GE(b.image.total, target);
    EXPECT_EQ(threadSeedLines(a.slave_lines), expectedSeedLines(base + 1000, 1));
    EXPECT_EQ(threadSeedLines(b.slave_lines), expectedSeedLines(base + 2000, 1));

    const FilmImage c = renderLocally(scene, 987654321 + base, (uint64_t)b.image.total);
    const auto [ab, ac] =
        clippedVariances(centredDifference(a.image, b.image), centredDifference(a.image, c));
    ASSERT_GT(ac, 0);
    RecordProperty("variance_ratio", std::to_string(ab / ac));
    EXPECT_NEAR(ab / ac, 1.0, 0.1) << "Var(A-B) " << ab << ", Var(A-C) " << ac;

    // The same seed twice: the same thread seeds, so the same streams (the slave-loop tests
    // show one seed giving one image at every sample count).
    const SlaveRun again = renderOnSlave(scene, base, 1, false, 1, 10.0);
    EXPECT_EQ(threadSeedLines(again.slave_lines), threadSeedLines(a.slave_lines));
}
