/*
 * Checks a cache that turns picture files into small float maps, using real files written to a
 * temporary folder. A lookup of a common size, 20 or 300 pixels, decodes the file once and stores
 * both maps; other sizes go through a separate call that stores one. The tests tell hits from
 * misses by the decode counter, the entry count and the identity of the returned pointers.
 * Returned entries belong to the cache, and a later miss may drop them to keep within the byte
 * budget, so their pixels are read before further files are looked up.
 */
#include "qt/controls/ThumbnailCache.h"

#include "graphics/ImFormatDecoder.h"
#include "qt/controls/ThumbnailImage.h"
#include "tests/qt/controls/ThumbnailTestImages.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using guitest::writeFlatPng;

namespace
{

// GoogleTest builds a new fixture for each test, so every test starts with an empty cache,
// counters at zero and a folder of its own.
class ThumbnailCacheTest : public ::testing::Test
{
protected:
    // QTemporaryDir replaces the six X characters with random ones, so runs side by side do not
    // share files.
    ThumbnailCacheTest() : dir(guitest::programFolder() + "/thumbs_XXXXXX")
    {
        EXPECT_TRUE(dir.isValid());
    }

    // Plain joining leaves dots, double dots and backslashes in the name as they are, which the
    // test of path forms depends on.
    std::string file(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    QTemporaryDir dir;
    ThumbnailCache cache{guitest::resourcesDir().toStdString()};
};

// The channel values of map pixel (x, y).
std::vector<float> pixel(const Thumbnail& t, uint32_t x, uint32_t y)
{
    const ImageMapFloat& m = *t.map;
    // Pixels lie row by row with their channels side by side: (10, 5) in a map 20 wide with 3
    // channels starts at value (5 * 20 + 10) * 3 = 330. Widening y first keeps the product out of
    // 32-bit arithmetic.
    const float* p = m.getData() + (size_t(y) * m.width() + x) * m.channelCount();
    return std::vector<float>(p, p + m.channelCount());
}

// Reads every value of the entry's map, so that AddressSanitizer sees a map that is gone.
double sumOf(const Thumbnail& t)
{
    double s = 0;
    for (size_t i = 0; i < t.map->getDataSize(); ++i)
        s += t.map->getData()[i];
    return s;
}

} // namespace

TEST_F(ThumbnailCacheTest, BothCommonSizesComeFromOneDecodeAndStayUntilRemoved)
{
    const std::string path = file("tex.png");
    writeFlatPng(path, 64, 32, 255, 0, 0);

    // Asking for the small size alone already stores two entries, because the decoded picture
    // serves both.
    const Thumbnail* small = cache.getThumbnail(path, 20);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(cache.decodeCount(), 1u);
    EXPECT_EQ(cache.entryCount(), 2u);
    EXPECT_EQ(small->size, 20);
    EXPECT_EQ(small->map->width(), 20u);
    EXPECT_EQ(small->map->height(), 10u);
    EXPECT_GT(pixel(*small, 10, 5)[0], 0.95f);

    // Rewritten on disk: the stored entries still show the old picture, without a decode.
    writeFlatPng(path, 64, 32, 0, 255, 0);
    // The file is green by now, so a red 300-pixel map proves that it was made by the first decode
    // and not by this call.
    const Thumbnail* big = cache.getThumbnail(path, 300);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(cache.decodeCount(), 1u);
    EXPECT_EQ(big->map->width(), 300u);
    EXPECT_GT(pixel(*big, 150, 70)[0], 0.95f);
    EXPECT_LT(pixel(*big, 150, 70)[1], 0.05f);
    // The same address means the same entry: the lookup of the other size has not replaced it.
    EXPECT_EQ(cache.getThumbnail(path, 20), small);

    // Removal takes the path and no size, and both entries go together; the next lookup reads the
    // green file.
    cache.removeThumbnails(path);
    EXPECT_EQ(cache.entryCount(), 0u);
    EXPECT_EQ(cache.storedBytes(), 0u);
    const Thumbnail* fresh = cache.getThumbnail(path, 300);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(cache.decodeCount(), 2u);
    EXPECT_LT(pixel(*fresh, 150, 70)[0], 0.05f);
    EXPECT_GT(pixel(*fresh, 150, 70)[1], 0.95f);

    // A size no caller asks for gets nothing, after the two sizes are stored.
    cache.clear();
    // The null result still costs a decode and leaves both common sizes stored. Clearing does not
    // reset the decode counter, so it stands at 3, and the lookup of 300 that follows is a hit.
    EXPECT_EQ(cache.getThumbnail(path, 64), nullptr);
    EXPECT_EQ(cache.entryCount(), 2u);
    EXPECT_NE(cache.getThumbnail(path, 300), nullptr);
    EXPECT_EQ(cache.decodeCount(), 3u);
}

TEST_F(ThumbnailCacheTest, TheSmallMapIsMadeFromTheBigOne)
{
    // One bright pixel in a dark 600 x 600 picture: in the 300-pixel map it keeps a share of its
    // brightness; a 20-pixel map made straight from the picture would average it over a
    // 30 x 30 block, one made from the 300-pixel map over 15 x 15.
    const std::string path = file("dot.png");
    // Any averaging spreads this single pixel, so the way the small map was made can be read from
    // its values.
    guitest::writePng(path, 600, 600, 1,
                      [](int x, int y, unsigned char* p) { p[0] = (x == 300 && y == 300) ? 255 : 0; });
    const Thumbnail* small = cache.getThumbnail(path, 20);
    const Thumbnail* big = cache.getThumbnail(path, 300);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    bool unused;
    // The expected map comes from the stored big one through the cache's own kind of downsizing,
    // which allows exact comparison of floats. The flag is an output the call demands and the test
    // does not need.
    RefPtr<Map2D> expected = big->map->downsizeToFloatMap(20, unused);
    ASSERT_EQ(expected->width(), small->map->width());
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            EXPECT_EQ(pixel(*small, x, y)[0], expected->getPixelValue(x, y, 0)) << x << ", " << y;
}

TEST_F(ThumbnailCacheTest, EveryFormOfThePathFindsTheSameEntries)
{
    QDir(dir.path()).mkdir("sub");
    const std::string path = file("sub/Brick.png");
    writeFlatPng(path, 40, 40, 10, 20, 30);
    // The link gives the file a second name in another folder, which no tidying of the text of a
    // path could match to the first.
    ASSERT_EQ(symlink(path.c_str(), file("link.png").c_str()), 0);
    const Thumbnail* small = cache.getThumbnail(path, 20);
    const Thumbnail* big = cache.getThumbnail(path, 300);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);

    // A link, a dot, a double dot, other letter case and a backslash all have to lead to the one
    // file.
    const std::string forms[] = {file("link.png"), file("sub/./Brick.png"),
                                 file("sub/../sub/Brick.png"), file("sub/brick.PNG"),
                                 file("sub\\Brick.png")};
    for (const std::string& form : forms)
    {
        EXPECT_EQ(cache.getThumbnail(form, 20), small) << form;
        EXPECT_EQ(cache.getThumbnail(form, 300), big) << form;
    }
    // Ten lookups through five forms have added neither a decode nor an entry.
    EXPECT_EQ(cache.decodeCount(), 1u);
    EXPECT_EQ(cache.entryCount(), 2u);

    // Removal through another form drops them too.
    cache.removeThumbnails(file("link.png"));
    EXPECT_EQ(cache.entryCount(), 0u);
}

TEST_F(ThumbnailCacheTest, EntriesDescribeTheirSourcePicture)
{
    struct Row
    {
        const char* name;
        std::function<void(const std::string&)> make;
        unsigned size; // 20 or 300 through getThumbnail, others through getThumbnailOfSize
        uint32_t map_width, map_height, map_channels;
        uint32_t width, height, num_channels, bits;
        bool linear;
    };
    // The longer side takes the size asked for and the other follows: 1000 x 500 at 300 gives 300
    // x 150, and 50 x 100 at 20 gives 10 x 20. Smaller pictures are scaled up. Alpha is left out
    // of the map, so 4 channels become 3 and 2 become 1, while numChannels still reports the count
    // in the file.
    const Row rows[] = {
        {"rgb.png", [](const std::string& p) { writeFlatPng(p, 1000, 500, 200, 100, 50); }, 300,
         300, 150, 3, 1000, 500, 3, 8, false},
        {"small.png", [](const std::string& p) { writeFlatPng(p, 100, 50, 200, 100, 50); }, 300,
         300, 150, 3, 100, 50, 3, 8, false},
        {"tall.png", [](const std::string& p) { writeFlatPng(p, 50, 100, 1, 2, 3); }, 20, 10, 20, 3,
         50, 100, 3, 8, false},
        {"grey_alpha.png",
         [](const std::string& p) { guitest::writeGreyAlphaPng(p, 64, 64, 128, 200); }, 20, 20, 20,
         1, 64, 64, 2, 8, false},
        {"grey.png",
         [](const std::string& p)
         { guitest::writePng(p, 30, 60, 1, [](int, int, unsigned char* q) { q[0] = 9; }); },
         300, 150, 300, 1, 30, 60, 1, 8, false},
        {"rgba.png",
         [](const std::string& p)
         {
             guitest::writePng(p, 80, 40, 4,
                               [](int, int, unsigned char* q)
                               {
                                   q[0] = 10;
                                   q[1] = 20;
                                   q[2] = 30;
                                   q[3] = 128;
                               });
         },
         300, 300, 150, 3, 80, 40, 4, 8, false},
        {"float.exr", [](const std::string& p) { guitest::writeFloatExr(p, 64, 32, 2, 1, 0.5f); },
         300, 300, 150, 3, 64, 32, 3, 32, true},
        {"of_size.png", [](const std::string& p) { writeFlatPng(p, 400, 200, 1, 1, 1); }, 100,
         100, 50, 3, 400, 200, 3, 8, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string path = file(row.name);
        row.make(path);
        // The rows share one cache, so each is judged by how far it moves the counters and not by
        // their totals.
        const uint64_t decodes = cache.decodeCount();
        const size_t entries = cache.entryCount();
        const Thumbnail* t = row.size == 20 || row.size == 300
                                 ? cache.getThumbnail(path, int(row.size))
                                 : cache.getThumbnailOfSize(path, row.size);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(cache.decodeCount(), decodes + 1);
        // Both common sizes, or the one asked for.
        EXPECT_EQ(cache.entryCount(), entries + (row.size == 20 || row.size == 300 ? 2 : 1));
        EXPECT_EQ(t->size, int(row.size));
        EXPECT_EQ(t->map->width(), row.map_width);
        EXPECT_EQ(t->map->height(), row.map_height);
        EXPECT_EQ(t->map->channelCount(), row.map_channels);
        EXPECT_EQ(t->width, row.width);
        EXPECT_EQ(t->height, row.height);
        EXPECT_EQ(t->numChannels, row.num_channels);
        EXPECT_EQ(t->bitsPerChannel, row.bits);
        EXPECT_EQ(t->linear, row.linear);
        // The decoder is called directly here, past the cache, so the decode count checked below
        // does not move.
        EXPECT_EQ(t->gamma, ImFormatDecoder::decodeImage(guitest::resourcesDir().toStdString(), path)
                                ->gamma());
        // A second lookup is a hit.
        EXPECT_EQ(row.size == 20 || row.size == 300 ? cache.getThumbnail(path, int(row.size))
                                                    : cache.getThumbnailOfSize(path, row.size),
                  t);
        EXPECT_EQ(cache.decodeCount(), decodes + 1);
    }
    // The values: a linear entry keeps the file's values, an 8-bit one its bytes over 255.
    const Thumbnail* exr = cache.getThumbnail(file("float.exr"), 300);
    // A value of 2 survives, so linear entries are not clamped to the range 0 to 1.
    EXPECT_FLOAT_EQ(pixel(*exr, 10, 10)[0], 2.0f);
    EXPECT_FLOAT_EQ(pixel(*exr, 10, 10)[2], 0.5f);
    const Thumbnail* rgb = cache.getThumbnail(file("rgb.png"), 300);
    EXPECT_NEAR(pixel(*rgb, 10, 10)[1], 100.0f / 255.0f, 1e-6f);
    const Thumbnail* ga = cache.getThumbnail(file("grey_alpha.png"), 300);
    EXPECT_NEAR(pixel(*ga, 10, 10)[0], 128.0f / 255.0f, 1e-6f);

    // Sizes the downsizing cannot make give nothing and store nothing.
    const size_t stored = cache.entryCount();
    // Zero and four thousand million are both refused with null, and the entry count shows that
    // nothing was stored on the way.
    EXPECT_EQ(cache.getThumbnailOfSize(file("rgb.png"), 0), nullptr);
    EXPECT_EQ(cache.getThumbnailOfSize(file("rgb.png"), 4000000000u), nullptr);
    EXPECT_EQ(cache.entryCount(), stored);
}

TEST_F(ThumbnailCacheTest, BadFilesGiveNothingStoreNothingSayNothingAndAreTriedAgain)
{
    // The bytes of a valid PNG serve three ends: cut in half they make a damaged file, under a
    // strange extension a refused one, and written whole they repair a bad one.
    const std::string good_png = [&]
    {
        const std::string p = file("good.png");
        writeFlatPng(p, 32, 32, 1, 2, 3);
        return guitest::readBytes(p);
    }();
    QDir(dir.path()).mkdir("folder.png");
    struct Row
    {
        const char* name;
        std::string bytes; // written unless the name is missing or a folder
        bool write;
        bool repairable; // the right bytes at the path make it load
    };
    // The extension matters as well as the content: picture.xyz holds a valid PNG and must still
    // fail, so it is not repairable.
    const Row rows[] = {
        {"missing.png", "", false, true},
        {"truncated.png", good_png.substr(0, good_png.size() / 2), true, true},
        {"empty.png", "", true, true},
        {"folder.png", "", false, false},
        {"picture.xyz", good_png, true, false},
        {"not_png.png", "GIF89a and then nothing", true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string path = file(row.name);
        if (row.write)
            guitest::writeBytes(path, row.bytes);
        guitest::QtMessageRecorder messages;
        // Output is captured around the lookups alone and released before the checks, so that
        // their failure messages are not swallowed.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const Thumbnail* a = cache.getThumbnail(path, 20);
        const Thumbnail* b = cache.getThumbnail(path, 300);
        const Thumbnail* c = cache.getThumbnailOfSize(path, 100);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(cache.entryCount(), 0u);
        EXPECT_EQ(cache.storedBytes(), 0u);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
        // Nothing is stored for this path, so the call also shows that removing an unknown file
        // does no harm.
        cache.removeThumbnails(path);

        if (row.repairable)
        {
            guitest::writeBytes(path, good_png);
            EXPECT_NE(cache.getThumbnail(path, 20), nullptr);
            // The next row expects an empty cache, so the repaired file's two entries must go.
            cache.clear();
        }
    }
    // Every lookup of a file that exists tried to decode it: nothing failed was remembered.
    // missing.png never reaches the decoder; the others make three tries each, and the repaired
    // ones one more.
    EXPECT_EQ(cache.decodeCount(), 5u * 3u + 4u);
}

TEST_F(ThumbnailCacheTest, TheByteBudgetDropsTheLeastRecentlyUsedFiles)
{
    // Eight mebibytes, or 8388608 bytes: small enough for a few files to fill.
    const size_t budget = size_t(8) << 20;
    ThumbnailCache bounded(guitest::resourcesDir().toStdString(), budget);
    EXPECT_EQ(ThumbnailCache(guitest::resourcesDir().toStdString()).byteBudget(),
              size_t(256) << 20);
    // A 300-pixel RGB entry and its 20-pixel partner.
    const size_t per_file = (300 * 300 + 20 * 20) * 3 * sizeof(float);
    const std::string first = file("f0.png");
    writeFlatPng(first, 300, 300, 255, 255, 255);
    const Thumbnail* kept = bounded.getThumbnail(first, 300);
    ASSERT_NE(kept, nullptr);
    // The sum is kept as a number because the entry itself may be dropped later.
    const double first_sum = sumOf(*kept);

    // The first file is touched at every even k, so at most two new files arrive between its uses,
    // well within the seven that fit.
    for (int k = 1; k < 40; ++k)
    {
        const std::string path = file("f" + std::to_string(k) + ".png");
        writeFlatPng(path, 300, 300, k, k, k);
        const Thumbnail* t = bounded.getThumbnail(path, 300);
        ASSERT_NE(t, nullptr) << k;
        // Converted at once, as every caller does: this read would touch a map already gone.
        EXPECT_NEAR(sumOf(*t), 300.0 * 300.0 * 3.0 * k / 255.0, 1.0) << k;
        EXPECT_LE(bounded.storedBytes(), budget) << k;
        // The first file is used again after every other one, so it is never the least recent.
        if (k % 2 == 0)
            EXPECT_EQ(bounded.getThumbnail(first, 20)->size, 20);
    }
    // Exact equality shows that the cache fills up to seven whole files and drops both sizes of a
    // file together, which gives 14 entries.
    EXPECT_EQ(bounded.storedBytes(), (budget / per_file) * per_file);
    EXPECT_EQ(bounded.entryCount(), 2 * (budget / per_file));
    const uint64_t decodes = bounded.decodeCount();
    // One decode for each of the 40 files: had the first ever been dropped, its repeated use would
    // have added more.
    EXPECT_EQ(decodes, 40u);

    // The latest file and the often used first one are still there; an old one is not.
    EXPECT_NE(bounded.getThumbnail(file("f39.png"), 20), nullptr);
    EXPECT_NE(bounded.getThumbnail(file("f39.png"), 300), nullptr);
    const Thumbnail* first_again = bounded.getThumbnail(first, 300);
    ASSERT_NE(first_again, nullptr);
    EXPECT_EQ(sumOf(*first_again), first_sum);
    EXPECT_EQ(bounded.decodeCount(), decodes);
    // The file f3 was used once, early on, so it was dropped long ago and has to be decoded again,
    // which in turn pushes out another file.
    EXPECT_NE(bounded.getThumbnail(file("f3.png"), 300), nullptr);
    EXPECT_EQ(bounded.decodeCount(), decodes + 1);
    EXPECT_LE(bounded.storedBytes(), budget);
}

TEST_F(ThumbnailCacheTest, AnEntryLargerThanTheBudgetIsReturnedAndDroppedByTheNextMiss)
{
    // A budget of 1000 bytes is less than any entry made here, the 20-pixel map of 4800 bytes
    // included.
    ThumbnailCache tiny(guitest::resourcesDir().toStdString(), 1000);
    writeFlatPng(file("a.png"), 64, 64, 1, 1, 1);
    writeFlatPng(file("b.png"), 64, 64, 2, 2, 2);
    const Thumbnail* a = tiny.getThumbnail(file("a.png"), 300);
    ASSERT_NE(a, nullptr);
    EXPECT_GT(sumOf(*a), 0.0);
    // Both entries stay although they exceed the budget, since dropping them at once would leave
    // the caller with a dead pointer.
    EXPECT_EQ(tiny.entryCount(), 2u);
    EXPECT_GT(tiny.storedBytes(), 1000u);
    // Another lookup of the same file keeps it, a miss of another file drops it.
    EXPECT_EQ(tiny.getThumbnail(file("a.png"), 20)->size, 20);
    // This miss drops both entries of a.png. The new one takes 120000 bytes, again over the
    // budget, and is kept for its caller.
    const Thumbnail* b = tiny.getThumbnailOfSize(file("b.png"), 100);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(sumOf(*b), 0.0);
    EXPECT_EQ(tiny.entryCount(), 1u);
    EXPECT_EQ(tiny.storedBytes(), size_t(100 * 100 * 3 * sizeof(float)));
}

TEST_F(ThumbnailCacheTest, TheInstanceIsTheOnePublished)
{
    // The fixture already holds a cache, so constructing one does not publish it.
    EXPECT_EQ(ThumbnailCache::getInstance(), nullptr);
    {
        auto owned = std::make_unique<ThumbnailCache>(guitest::resourcesDir().toStdString());
        ThumbnailCache::setInstance(owned.get());
        EXPECT_EQ(ThumbnailCache::getInstance(), owned.get());
        // The instance is a plain pointer to a cache owned elsewhere, so it is cleared before the
        // owner ends with the block.
        ThumbnailCache::clearInstance();
    }
    EXPECT_EQ(ThumbnailCache::getInstance(), nullptr);
}

TEST_F(ThumbnailCacheTest, AHitAndAPreviewInTheTestTree)
{
    const std::string path = file("figure.png");
    writeFlatPng(path, 512, 512, 90, 120, 150);
    // The one decode happens here, ahead of the timing, so the fifty lookups in the loop are all
    // hits.
    ASSERT_NE(cache.getThumbnail(path, 300), nullptr);
    std::vector<double> hit_us, pixmap_ms;
    for (int i = 0; i < 50; ++i)
    {
        QElapsedTimer t;
        t.start();
        const Thumbnail* entry = cache.getThumbnail(path, 300);
        hit_us.push_back(t.nsecsElapsed() / 1e3);
        // The restart separates the two figures: the first covers the lookup alone, the second the
        // conversion to a pixmap.
        t.restart();
        const QPixmap pixmap = pixmapFromThumbnail(entry);
        pixmap_ms.push_back(t.nsecsElapsed() / 1e6);
        EXPECT_EQ(pixmap.size(), QSize(300, 300));
    }
    EXPECT_EQ(cache.decodeCount(), 1u);
    // Sorting puts the median in the middle; for 50 values index 25 takes the upper of the two
    // middle ones. A few slow rounds hardly move it.
    std::sort(hit_us.begin(), hit_us.end());
    std::sort(pixmap_ms.begin(), pixmap_ms.end());
    // Figures, not checks: speed is judged by the benchmarks, in an optimised build.
    std::printf("thumbnail cache hit: median %.1f us; pixmap of a 300-pixel entry: median %.2f ms "
                "(sanitized test tree)\n",
                hit_us[hit_us.size() / 2], pixmap_ms[pixmap_ms.size() / 2]);
}
