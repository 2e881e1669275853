// A reader that polls the output path while large tone-mapped PNGs are saved over it only ever
// finds a whole file: the earlier image or the new one, never a part.

#include "driver/VestraDriver.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatDecoder.h"
#include "renderer/film/RendererSettings.h"
#include "foundation/FileUtils.h"
#include "foundation/PrintOutput.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

namespace
{

// Noise compresses badly, so each save takes long enough for the reader to look many times.
Bitmap noiseImage(size_t w, size_t h, unsigned seed)
{
    Bitmap b(w, h, 3, nullptr);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < b.getDataSizeB(); ++i)
        b.getData()[i] = static_cast<unsigned char>(rng());
    return b;
}

TEST(ToneMappedPngThreadTest, APollingReaderNeverSeesAPartialFile)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("big.png");
    const RendererSettings settings;
    BufferedPrintOutput out;
    ASSERT_TRUE(VestraDriver::saveToneMappedPng(noiseImage(64, 48, 1), path, out, "s.vrs",
                                                settings, 1, 1));

    std::atomic<bool> done(false);
    std::atomic<int> reads(0), bad(0);
    std::string first_failure;
    std::thread reader(
        [&]()
        {
            while (!done.load())
            {
                if (!FileUtils::fileExists(path))
                {
                    ++bad;
                    continue;
                }
                try
                {
                    const RefPtr<Map2D> map = ImFormatDecoder::decodePNG(path);
                    const bool whole = (map->width() == 64 && map->height() == 48) ||
                                       (map->width() == 1200 && map->height() == 900);
                    if (!whole)
                        ++bad;
                }
                catch (const ImFormatExcep& e)
                {
                    if (bad++ == 0)
                        first_failure = e.what();
                }
                ++reads;
            }
        });

    for (unsigned i = 0; i < 4; ++i)
        EXPECT_TRUE(VestraDriver::saveToneMappedPng(noiseImage(1200, 900, 10 + i), path, out,
                                                    "s.vrs", settings, 1, 1));
    done = true;
    reader.join();

    EXPECT_EQ(bad.load(), 0) << first_failure;
    EXPECT_GT(reads.load(), 0);
    EXPECT_FALSE(FileUtils::fileExists(path + "_temp"));
}

} // namespace
