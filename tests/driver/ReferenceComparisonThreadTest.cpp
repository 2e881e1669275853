// The comparison reads the current film under its locks and lets them go before the reference,
// the files and the graph: while gnuplot runs, another thread can take both film mutexes.

#include "tests/driver/ComparisonFixture.h"

#include "foundation/FileUtils.h"
#include "foundation/Lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{

using comparisontest::ComparisonFixture;

TEST_F(ComparisonFixture, TheFilmIsFreeWhileTheGraphIsDrawn)
{
    fill({0.2f, 0.4f, 0.6f, 0.8f}, 100);
    const std::string reference = saveFilm("ref.vri");
    fill({0.3f, 0.4f, 0.6f, 0.8f}, 100);
    FileUtils::writeEntireFile(work.file("hold"), std::string());

    std::string out;
    std::thread comparison([&]() { out = compare(reference, "run"); });
    // Waits for the plotting program to start, however long that takes.
    while (!FileUtils::fileExists(work.file("started")))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        // Were the mutexes still held, this would wait until gnuplot gave up waiting for "go".
        Lock image_lock(film().imageMutex);
        Lock count_lock(film().sampleCountMutex);
        FileUtils::writeEntireFile(work.file("go"), std::string());
    }
    comparison.join();

    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_NE(out.find("RMSE: "), std::string::npos) << out;
    EXPECT_TRUE(FileUtils::fileExists("RMSE_plot_scene.vrs.png"));
}

} // namespace
