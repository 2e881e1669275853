// How the console program's renders end: a halt on samples per pixel leaves exactly the samples
// asked for, the same on every run of one seed and thread count; a halt on time comes within a
// tenth of a second and a pass of the limit.

#include "tests/console/ConsoleProgramSupport.h"

#include "renderer/film/LayerBuffers.h"
#include "renderer/film/VriIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using consoletest::ConsoleRun;
using consoletest::count;
using consoletest::describe;
using consoletest::Sandbox;

struct RawImage
{
    LayerBuffers layers;
    VriHeader header;
};

std::unique_ptr<RawImage> readRaw(const std::string& path)
{
    std::unique_ptr<RawImage> raw(new RawImage());
    VriIO::read(path, raw->layers, raw->header);
    return raw;
}

// The layers' pixels, bit for bit.
bool sameFilm(const RawImage& a, const RawImage& b)
{
    if (a.layers.layers.size() != b.layers.layers.size())
        return false;
    for (size_t l = 0; l < a.layers.layers.size(); ++l)
    {
        const Image& x = a.layers.layers[l].image;
        const Image& y = b.layers.layers[l].image;
        if (x.width() != y.width() || x.height() != y.height())
            return false;
        for (size_t i = 0; i < x.numPixels(); ++i)
            if (std::memcmp(&x.getPixel(i), &y.getPixel(i), sizeof(Colour3f)) != 0)
                return false;
    }
    return true;
}

} // namespace

// The film holds ceil(limit x pixels) samples, for any limit and thread count; two runs of one
// seed and thread count give the same film, bit for bit; another seed gives another film.
TEST(ConsoleHaltTest, AHaltOnSamplesPerPixelLeavesExactlyThemAndTheSameFilmEachRun)
{
    Sandbox box;
    box.write("box.vrs", consoletest::cornellBoxText(40, 30)); // 1200 pixels
    struct Case
    {
        const char* threads;
        const char* spp;
        double samples; // ceil(spp x 1200)
    };
    const Case cases[] = {
        {"1", "3", 3600}, {"3", "7.3", 8760}, {"4", "0.001", 2}, {"8", "20.5", 24600}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.threads) + " threads, " + c.spp + " spp");
        std::vector<std::unique_ptr<RawImage>> runs;
        for (const char* name : {"a.vri", "b.vri"})
        {
            const ConsoleRun r = box.run(
                {"box.vrs", "-t", c.threads, "-seed", "11", "-haltspp", c.spp, "-vrio", name}, 120);
            ASSERT_EQ(0, r.status) << describe(r);
            EXPECT_EQ(1u, count(r.out, "Halt samples per pixel reached, quitting..."))
                << describe(r);
            runs.push_back(readRaw(box.file(name)));
            EXPECT_EQ(c.samples, runs.back()->header.sample_count);
            EXPECT_EQ(11u, runs.back()->header.seed);
        }
        EXPECT_TRUE(sameFilm(*runs[0], *runs[1]));
        const ConsoleRun other = box.run(
            {"box.vrs", "-t", c.threads, "-seed", "12", "-haltspp", c.spp, "-vrio", "c.vri"}, 120);
        ASSERT_EQ(0, other.status) << describe(other);
        const std::unique_ptr<RawImage> c_run = readRaw(box.file("c.vri"));
        EXPECT_EQ(c.samples, c_run->header.sample_count);
        EXPECT_FALSE(sameFilm(*runs[0], *c_run));
    }
}

// The render time the images record stops at the halt: at the limit, and later by no more than
// a tenth of a second and a pass (a pass of this scene takes a few milliseconds).
TEST(ConsoleHaltTest, AHaltOnTimeComesWithinATenthOfASecondOfTheLimit)
{
    Sandbox box;
    box.write("box.vrs", consoletest::cornellBoxText(32, 32));
    const ConsoleRun r = box.run({"box.vrs", "-t", "2", "-halt", "1.5", "-vrio", "o.vri"}, 120);
    ASSERT_EQ(0, r.status) << describe(r);
    EXPECT_EQ(1u, count(r.out, "Halt time reached, quitting...")) << describe(r);
    const std::unique_ptr<RawImage> raw = readRaw(box.file("o.vri"));
    EXPECT_GE(raw->header.render_time, 1.5);
    EXPECT_LT(raw->header.render_time, 1.5 + 0.1 + 0.05);
    EXPECT_GT(raw->header.sample_count, 0.0);
}

// The PNG records the threads that rendered (not the scene's setting) and both sides.
TEST(ConsoleHaltTest, ThePngRecordsTheThreadsThatRanAndBothSides)
{
    Sandbox box;
    box.write("box.vrs", consoletest::cornellBoxText(40, 30));
    const ConsoleRun r = box.run({"box.vrs", "-t", "3", "-haltspp", "2", "-o", "o.png"}, 120);
    ASSERT_EQ(0, r.status) << describe(r);
    const ExternalTool::Result text = box.shell("pngcheck -t o.png");
    ASSERT_EQ(0, text.exit_status) << text.output;
    for (const char* pair : {"num_threads:\n    3\n", "width:\n    40\n", "height:\n    30\n",
                             "samples_per_pixel:\n    2\n"})
        EXPECT_NE(std::string::npos, text.output.find(pair)) << pair << "\n" << text.output;
}

// A resumed render adds samples of its own: the raw image records the seed it was rendered
// with, and the resume draws from the seed a million above it, so the film after the resume is
// not the first film counted twice.
TEST(ConsoleHaltTest, AResumedRenderAddsNewSamplesToTheFilm)
{
    Sandbox box;
    box.write("box.vrs", consoletest::cornellBoxText(40, 30)); // 1200 pixels
    const ConsoleRun first =
        box.run({"box.vrs", "-t", "2", "-seed", "1", "-haltspp", "8", "-vrio", "a.vri"}, 120);
    ASSERT_EQ(0, first.status) << describe(first);
    const ConsoleRun resumed =
        box.run({"box.vrs", "-t", "2", "-r", "a.vri", "-haltspp", "16", "-vrio", "b.vri"}, 120);
    ASSERT_EQ(0, resumed.status) << describe(resumed);
    const std::unique_ptr<RawImage> a = readRaw(box.file("a.vri"));
    const std::unique_ptr<RawImage> b = readRaw(box.file("b.vri"));
    EXPECT_EQ(1u, a->header.seed);
    EXPECT_EQ(1000001u, b->header.seed);
    EXPECT_EQ(16 * 1200.0, b->header.sample_count);
    ASSERT_EQ(1u, a->layers.layers.size());
    ASSERT_EQ(1u, b->layers.layers.size());
    const Image& x = a->layers.layers[0].image;
    const Image& y = b->layers.layers[0].image;
    ASSERT_EQ(x.numPixels(), y.numPixels());
    // Repeated samples would make the film twice the first, up to the rounding of the sums.
    double first_sum = 0, twice_error = 0;
    for (size_t i = 0; i < x.numPixels(); ++i)
    {
        const Colour3f& p = x.getPixel(i);
        const Colour3f d = y.getPixel(i) - p * 2;
        first_sum += std::abs(p.r) + std::abs(p.g) + std::abs(p.b);
        twice_error += std::abs(d.r) + std::abs(d.g) + std::abs(d.b);
    }
    ASSERT_GT(first_sum, 0.0);
    EXPECT_GT(twice_error / first_sum, 0.01);
}

// The passes of a halt on samples are the same whichever thread renders them, so the film is
// the same, bit for bit, on any number of threads.
TEST(ConsoleHaltTest, AHaltOnSamplesGivesTheSameFilmOnAnyNumberOfThreads)
{
    Sandbox box;
    box.write("box.vrs", consoletest::cornellBoxText(40, 30)); // 1200 pixels
    std::vector<std::unique_ptr<RawImage>> runs;
    for (const char* threads : {"1", "2", "5", "8"})
    {
        SCOPED_TRACE(std::string(threads) + " threads");
        const std::string name = std::string("t") + threads + ".vri";
        const ConsoleRun r = box.run(
            {"box.vrs", "-t", threads, "-seed", "5", "-haltspp", "5.5", "-vrio", name}, 120);
        ASSERT_EQ(0, r.status) << describe(r);
        runs.push_back(readRaw(box.file(name)));
        EXPECT_EQ(6600.0, runs.back()->header.sample_count);
        EXPECT_TRUE(sameFilm(*runs.front(), *runs.back()));
    }
}
