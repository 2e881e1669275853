/*
 * Runs the image comparison on images whose differences are known beforehand, so that both its
 * verdict and its failure text can be checked. Failures are provoked on purpose and caught with
 * gtest's EXPECT_NONFATAL_FAILURE, which looks for the given text in the message. The golden test
 * also changes process-wide state, the golden folder and an environment variable, and puts both
 * back before it ends.
 */
#include "tests/qt/support/ImageCheck.h"

#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RigImages.h"
#include "tests/qt/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace
{

// Common start of the failure images' paths for the running test. A comparison given a name adds a
// dot and that name before the suffix, as in ".size_actual.png".
std::string stem()
{
    return (guitest::failuresDir() + "/" + guitest::currentTestName()).toStdString();
}

} // namespace

TEST(ImageCheckTest, AnImageShownInALabelGrabsBackIdentical)
{
    const QImage image = guitest::rigGradientImage();
    guitest::ImageWindow shown(image);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.window.get(), guitest::minimum_wait_ms));
    const QImage grabbed = guitest::grab(shown.label);
    EXPECT_EQ(QImage::Format_ARGB32, grabbed.format());
    EXPECT_TRUE(guitest::expectImagesNear(grabbed, guitest::asShown(image), 0));
    // The alpha ramp survives: the label adds no background.
    EXPECT_EQ(0, qAlpha(grabbed.pixel(0, 0)));
    EXPECT_EQ(255, qAlpha(grabbed.pixel(63, 47)));
}

TEST(ImageCheckTest, AOneStepChangePassesAtToleranceOneAndFailsAtZero)
{
    const QImage expected = guitest::rigGradientImage();
    QImage actual = expected;
    int changed = 0;
    // Every fifth column changes, x = 0 to 60, so 13 pixels in each of 48 rows: 624 of the 3072.
    // The first, (0, 0), goes from red 0 to red 1, which is the pixel the message below must name.
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); x += 5)
        {
            const QRgb p = actual.pixel(x, y);
            // Red up by one where there is room, else green down by one.
            actual.setPixel(x, y,
                            qRed(p) < 255 ? qRgba(qRed(p) + 1, qGreen(p), qBlue(p), qAlpha(p))
                                          : qRgba(qRed(p), qGreen(p) - 1, qBlue(p), qAlpha(p)));
            ++changed;
        }
    EXPECT_TRUE(guitest::expectImagesNear(actual, expected, 1));

    const std::string message =
        std::to_string(changed) +
        " of 3072 pixels differ by more than 0 (largest difference 1); first at (0, 0): actual "
        "rgba(1, 0, 100, 0), expected rgba(0, 0, 100, 0). Failure images: " +
        stem() + "_actual.png, " + stem() + "_expected.png, " + stem() + "_diff.png";
    EXPECT_NONFATAL_FAILURE(guitest::expectImagesNear(actual, expected, 0), message);
    for (const char* kind : {"_actual.png", "_expected.png", "_diff.png"})
    {
        QImage written;
        EXPECT_TRUE(written.load(QString::fromStdString(stem() + kind), "PNG")) << kind;
        EXPECT_EQ(QSize(64, 48), written.size()) << kind;
    }
    // PNG is lossless, so the file read back must match exactly, colours under zero alpha
    // included.
    QImage actual_written(QString::fromStdString(stem() + "_actual.png"));
    EXPECT_TRUE(guitest::expectImagesNear(actual_written, actual, 0));
}

TEST(ImageCheckTest, SizeMismatchesAndRegionsAreJudgedToo)
{
    const QImage a = guitest::rigGradientImage();
    // A tolerance of 255 admits any channel difference, so only the missing last row can fail
    // here. The message lists no difference image, because the sizes do not match.
    EXPECT_NONFATAL_FAILURE(
        guitest::expectImagesNear(a, a.copy(0, 0, 64, 47), 255, QRect(), "size"),
        "Image sizes differ: actual 64x48, expected 64x47. Failure images: " + stem() +
            ".size_actual.png, " + stem() + ".size_expected.png");
    QImage b = a;
    b.setPixel(10, 10, qRgba(255, 255, 255, 255));
    // The region starts one row below the changed pixel and reaches the bottom edge (11 + 37 =
    // 48). The next region covers 8 to 11 in both directions, so it includes (10, 10), and the
    // total in the message is its own 16 pixels, not the image's 3072.
    EXPECT_TRUE(guitest::expectImagesNear(b, a, 0, QRect(0, 11, 64, 37)));
    EXPECT_NONFATAL_FAILURE(guitest::expectImagesNear(b, a, 0, QRect(8, 8, 4, 4), "region"),
                            "1 of 16 pixels differ by more than 0");
}

TEST(ImageCheckTest, GoldensAreWrittenOnRequestAndComparedOtherwise)
{
    QTemporaryDir dir(guitest::programFolder() + "/golden_XXXXXX");
    guitest::setGoldenDir(dir.path());
    const QImage image = guitest::rigGradientImage();
    EXPECT_NONFATAL_FAILURE(guitest::expectMatchesGolden(image, "gradient", 0),
                            "Golden image " + dir.path().toStdString() +
                                "/gradient.png is missing: run the test with "
                                "VESTRA_UPDATE_GOLDENS=1 to write it.");
    qputenv("VESTRA_UPDATE_GOLDENS", "1");
    EXPECT_TRUE(guitest::expectMatchesGolden(image, "gradient", 0));
    // Unset before the next comparison, which would otherwise rewrite the golden and pass whatever
    // the image held.
    qunsetenv("VESTRA_UPDATE_GOLDENS");
    EXPECT_TRUE(QFile::exists(dir.path() + "/gradient.png"));
    EXPECT_TRUE(guitest::expectMatchesGolden(image, "gradient", 0));
    QImage changed = image;
    changed.setPixel(3, 4, qRgba(0, 0, 0, 255));
    EXPECT_NONFATAL_FAILURE(guitest::expectMatchesGolden(changed, "gradient", 10),
                            "1 of 3072 pixels differ by more than 10");
    // A null string brings back the default folder. Without this, later tests in the same process
    // would look for goldens in the temporary folder.
    guitest::setGoldenDir(QString());
    EXPECT_EQ((guitest::sourceDir() + "/tests/qt/golden").toStdString(),
              guitest::goldenDir().toStdString());
}
