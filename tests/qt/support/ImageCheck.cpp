/*
 * Takes pictures of widgets and compares them pixel by pixel, with each other or with stored PNG
 * files. A golden check loads its file and hands over to the plain comparison, which on a mismatch
 * writes the images to the failures folder and reports one non-fatal failure. The returned bool
 * lets a caller stop, as the test itself runs on. The folder of the goldens can be replaced for
 * the whole process.
 */
#include "tests/qt/support/ImageCheck.h"

#include "foundation/Exception.h"
#include "graphics/ImageComparison.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QColor>
#include <QDir>
#include <QGLWidget>
#include <QGraphicsView>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace guitest
{

namespace
{

// Empty means no override, and goldenDir falls back to the source tree.
QString& goldenDirOverride()
{
    static QString dir;
    return dir;
}

std::string rgba(QRgb p)
{
    std::ostringstream s;
    s << "rgba(" << qRed(p) << ", " << qGreen(p) << ", " << qBlue(p) << ", " << qAlpha(p) << ")";
    return s.str();
}

// Takes the largest channel difference, not the sum: (10, 20, 30, 255) and (12, 15, 30, 255)
// differ by 5.
int channelDifference(QRgb a, QRgb b)
{
    const int d[4] = {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                      std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))};
    return std::max(std::max(d[0], d[1]), std::max(d[2], d[3]));
}

// Writes the actual and expected images and, when the sizes agree, their difference; returns
// the line naming the files.
std::string writeFailureImages(const QImage& actual, const QImage& expected, const QString& name)
{
    const QString dir = failuresDir();
    QDir().mkpath(dir);
    // With the name "toolbar" the files begin "Suite.Test.toolbar". Two failures in one test under
    // the same name overwrite each other's images.
    QString stem = dir + "/" + currentTestName();
    if (!name.isEmpty())
        stem += "." + name;
    const QString actual_path = stem + "_actual.png", expected_path = stem + "_expected.png",
                  diff_path = stem + "_diff.png";
    // A difference image from an earlier run must not stay beside new images, as this run may
    // write none.
    QFile::remove(diff_path);
    actual.convertToFormat(QImage::Format_ARGB32).save(actual_path, "PNG");
    expected.convertToFormat(QImage::Format_ARGB32).save(expected_path, "PNG");
    std::string text =
        "Failure images: " + actual_path.toStdString() + ", " + expected_path.toStdString();
    // The difference is made from the two files just saved, so it has to come after them.
    if (actual.size() == expected.size())
    {
        try
        {
            // A difference of one step shows as 8 steps from mid grey.
            ImageComparison::writeDiffImage(resourcesDir().toStdString(),
                                            expected_path.toStdString(), actual_path.toStdString(),
                                            diff_path.toStdString(), 8.0f);
            text += ", " + diff_path.toStdString();
        }
        catch (const Vestra::Exception& e)
        {
            // A failure here is only noted in the text, so the mismatch itself is still reported.
            text += " (no difference image: " + e.what() + ")";
        }
    }
    return text;
}

} // namespace

QImage grab(QWidget* widget)
{
    QImage image;
    // An OpenGL widget's picture is read from its frame buffer, here with the alpha channel.
    if (auto* gl = qobject_cast<QGLWidget*>(widget))
        image = gl->grabFrameBuffer(true);
    else if (auto* view = qobject_cast<QGraphicsView*>(widget))
        image = view->viewport()->grab().toImage();
    else
        image = widget->grab().toImage();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool expectImagesNear(const QImage& actual_image, const QImage& expected_image, int tolerance,
                      const QRect& region, const QString& name)
{
    // Both images get the same format first, so a golden loaded in another PNG pixel format
    // compares by colour alone.
    const QImage actual = actual_image.convertToFormat(QImage::Format_ARGB32);
    const QImage expected = expected_image.convertToFormat(QImage::Format_ARGB32);
    std::ostringstream message;
    if (actual.size() != expected.size())
    {
        message << "Image sizes differ: actual " << actual.width() << "x" << actual.height()
                << ", expected " << expected.width() << "x" << expected.height() << ". ";
    }
    else
    {
        // A null region means the whole image, and any other is clipped to it. If nothing remains,
        // no pixel is compared and the result is true.
        const QRect area = region.isNull() ? actual.rect() : region.intersected(actual.rect());
        long bad = 0;
        int largest = 0;
        QPoint first;
        // QRect's bottom and right are the last row and column inside, hence "<=": 10 rows from 0
        // end at 9. Going row by row makes the first bad pixel the topmost, then the leftmost.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
            {
                const int d = channelDifference(actual.pixel(x, y), expected.pixel(x, y));
                // A difference equal to the tolerance passes: with 2, a channel may be off by 2
                // but not by 3.
                if (d > tolerance)
                {
                    if (bad == 0)
                        first = QPoint(x, y);
                    ++bad;
                }
                largest = std::max(largest, d);
            }
        if (bad == 0)
            return true;
        // The cast makes the product a long, beyond int's range where long is wider.
        message << bad << " of " << static_cast<long>(area.width()) * area.height()
                << " pixels differ by more than " << tolerance << " (largest difference " << largest
                << "); first at (" << first.x() << ", " << first.y() << "): actual "
                << rgba(actual.pixel(first)) << ", expected " << rgba(expected.pixel(first))
                << ". ";
    }
    message << writeFailureImages(actual, expected, name);
    ADD_FAILURE() << message.str();
    return false;
}

bool expectMatchesGolden(const QImage& actual, const QString& name, int tolerance,
                         const QRect& region)
{
    const QString path = goldenDir() + "/" + name + ".png";
    // Only the exact value "1" switches to writing. Nothing is compared then, and the check passes
    // once the file is saved.
    if (qgetenv("VESTRA_UPDATE_GOLDENS") == "1")
    {
        QDir().mkpath(goldenDir());
        if (!actual.convertToFormat(QImage::Format_ARGB32).save(path, "PNG"))
        {
            ADD_FAILURE() << "Could not write the golden image " << path.toStdString();
            return false;
        }
        return true;
    }
    QImage golden;
    // A missing golden fails the test instead of being created, so a mistyped name cannot pass
    // unnoticed.
    if (!golden.load(path, "PNG"))
    {
        ADD_FAILURE() << "Golden image " << path.toStdString()
                      << " is missing: run the test with VESTRA_UPDATE_GOLDENS=1 to write it.";
        return false;
    }
    return expectImagesNear(actual, golden, tolerance, region, name);
}

QString goldenDir()
{
    if (!goldenDirOverride().isEmpty())
        return goldenDirOverride();
    return sourceDir() + "/tests/qt/golden";
}

// Holds for all later golden checks, reads and updates alike, until set again; an empty string
// restores the default.
void setGoldenDir(const QString& dir)
{
    goldenDirOverride() = dir;
}

} // namespace guitest
