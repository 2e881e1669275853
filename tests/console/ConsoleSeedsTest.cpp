// Renders of two seeds are independent: merged by the console's own merge tool, their error
// against a long reference is that of independent halves (the square-root-of-two rule), and the
// raw images record the seeds.

#include "tests/console/ConsoleProgramSupport.h"

#include "renderer/film/LayerBuffers.h"
#include "renderer/film/VriIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

using consoletest::ConsoleRun;
using consoletest::describe;
using consoletest::Sandbox;

// A raw image's film as the mean per sample of each pixel's channels.
struct Film
{
    std::vector<double> values;
    uint32_t seed = 0;
    double samples = 0;
};

Film readFilm(const std::string& path)
{
    LayerBuffers layers;
    VriHeader header;
    VriIO::read(path, layers, header);
    Film film;
    film.seed = header.seed;
    film.samples = header.sample_count;
    const Image& image = layers.layers.at(0).image;
    for (size_t i = 0; i < image.numPixels(); ++i)
        for (float c : {image.getPixel(i).r, image.getPixel(i).g, image.getPixel(i).b})
            film.values.push_back(double(c) / header.sample_count);
    return film;
}

// Squared errors against the reference, summed over the pixels' channels: of two renders and
// of their merge.
struct PairErrors
{
    double a = 0.0, b = 0.0, merged = 0.0;
};

double squaredError(const Film& film, const Film& reference)
{
    double sum = 0.0;
    for (size_t i = 0; i < reference.values.size(); ++i)
        sum += (film.values[i] - reference.values[i]) * (film.values[i] - reference.values[i]);
    return sum;
}

// Renders the box with the seed on four threads to the samples per pixel; the film.
Film render(const Sandbox& box, int seed, const std::string& spp, const std::string& name)
{
    const ConsoleRun r = box.run(
        {"box.vrs", "-t", "4", "-seed", std::to_string(seed), "-haltspp", spp, "-vrio", name}, 300);
    EXPECT_EQ(0, r.status) << describe(r);
    const Film film = readFilm(box.file(name));
    EXPECT_EQ(uint32_t(seed), film.seed);
    return film;
}

// The merge of two films of equal sample counts: the mean of their per-sample values.
Film mergedFilm(const Film& a, const Film& b)
{
    Film m = a;
    for (size_t i = 0; i < m.values.size(); ++i)
        m.values[i] = 0.5 * (a.values[i] + b.values[i]);
    m.samples = a.samples + b.samples;
    return m;
}

// The merges' error over the mean error of the renders merged, pooled over the pairs: the root
// of the summed squared errors of the merges over the mean of those of the renders.
double pooledRatio(const std::vector<PairErrors>& pairs)
{
    double merged = 0.0, halves = 0.0;
    for (const PairErrors& p : pairs)
    {
        merged += p.merged;
        halves += 0.5 * (p.a + p.b);
    }
    return std::sqrt(merged / halves);
}

} // namespace

// Renders of 32 samples per pixel against a reference of 1024. For independent renders the
// merge's error is sqrt((1/2 + 1/32) / (1 + 1/32)) of theirs (the reference's own error
// counted), and 1 when they share every sample. A render's samples share one random shift of
// the quasi-random sequence, so the error of one pair varies widely about that value (from
// 0.45 to 0.98 over twelve pairs measured); it is pooled over sixteen pairs, seeds 1 and 2
// the first, merged as the console's merge tool merges them.
TEST(ConsoleSeedsTest, RendersOfTwoSeedsMergeAsIndependentHalves)
{
    Sandbox box;
    box.write("box.vrs", consoletest::cornellBoxText(32, 32));
    const Film reference = render(box, 100000, "1024", "reference.vri");
    EXPECT_EQ(1024.0 * 1024, reference.samples);

    std::vector<PairErrors> independent, shared;
    for (int k = 0; k < 16; ++k)
    {
        const Film a = render(box, 2 * k + 1, "32", "a.vri");
        const Film b = render(box, 2 * k + 2, "32", "b.vri");
        EXPECT_EQ(32.0 * 1024, a.samples);
        const Film merged = mergedFilm(a, b);
        if (k == 0)
        {
            box.write("list.txt", box.file("a.vri") + "\n" + box.file("b.vri") + "\n");
            const ConsoleRun r = box.run({"--merge_vri", "list.txt", "m.vri"}, 120);
            ASSERT_EQ(0, r.status) << describe(r);
            const Film tool = readFilm(box.file("m.vri"));
            EXPECT_EQ(merged.samples, tool.samples);
            ASSERT_EQ(merged.values.size(), tool.values.size());
            for (size_t i = 0; i < merged.values.size(); ++i)
                ASSERT_NEAR(merged.values[i], tool.values[i], 1e-6 * std::fabs(merged.values[i]))
                    << i;
        }
        independent.push_back({squaredError(a, reference), squaredError(b, reference),
                               squaredError(merged, reference)});
        // The same render twice: what correlated seeds come to at worst.
        shared.push_back({independent.back().a, independent.back().a,
                          squaredError(mergedFilm(a, a), reference)});
    }
    const double expected = std::sqrt((0.5 + 1.0 / 32) / (1.0 + 1.0 / 32));
    EXPECT_NEAR(pooledRatio(independent), expected, 0.1 * expected);
    // The comparison can fail: renders that share their samples gain nothing by the merge.
    EXPECT_NEAR(pooledRatio(shared), 1.0, 1e-9);
    EXPECT_GT(std::fabs(pooledRatio(shared) - expected), 0.1 * expected);
}
