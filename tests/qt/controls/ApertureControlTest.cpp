// The aperture and obstacle-map controls: binding shows every shape's values without writing
// or announcing, each edit writes only what its shape owns and is announced once.

#include "qt/controls/ApertureControl.h"
#include "qt/controls/ObstacleMapControl.h"

#include "qt/controls/FileSelectWidget.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/shell/QtUtils.h"
#include "tests/qt/controls/ThumbnailTestImages.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/TypeInto.h"

#include <QLineEdit>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

// An aperture of shape 2, the dropdown's "Image" entry, with blade values set too. They lie inside
// the controls' ranges, so nothing is clamped, and the offset 0.35 and radius 2.5 differ from the
// controls' initial 0.3 and 0.6, so a control left unbound would be noticed.
UIApertureRef imageAperture(const std::string& path)
{
    UIApertureRef a(new UIAperture);
    a->shape = 2;
    a->num_blades = 7;
    a->blade_offset = 0.35;
    a->blade_curvature_radius = 2.5;
    a->start_angle = -0.5;
    a->image_path = Vestra::String(path);
    return a;
}

// A copy of an aperture's values, taken so that one comparison also catches a write to a field the
// current shape does not own.
struct Fields
{
    int32_t shape, blades;
    double offset, radius, angle;
    std::string path;
    // The doubles are compared exactly: a value that is stored, shown and written back has to come
    // through unchanged.
    bool operator==(const Fields& o) const
    {
        return shape == o.shape && blades == o.blades && offset == o.offset &&
               radius == o.radius && angle == o.angle && path == o.path;
    }
};

Fields fieldsOf(const UIAperture& a)
{
    return {a.shape, a.num_blades, a.blade_offset, a.blade_curvature_radius, a.start_angle,
            a.image_path.toStdString()};
}

// GoogleTest uses this operator to print both sides when a comparison of Fields fails.
std::ostream& operator<<(std::ostream& os, const Fields& f)
{
    return os << f.shape << " " << f.blades << " " << f.offset << " " << f.radius << " "
              << f.angle << " '" << f.path << "'";
}

} // namespace

TEST(ApertureControlTest, ANewControlShowsNoGroupAndABlackPreview)
{
    ApertureControl control;
    EXPECT_EQ(control.apertureTypeDropdown->count(), 3);
    EXPECT_EQ(control.apertureTypeDropdown->itemText(2), "Image");
    // isHidden reports the widget's own hidden state, so it works although the control is never
    // put on screen; isVisible would be false for both groups either way.
    EXPECT_TRUE(control.generatedControls->isHidden());
    EXPECT_TRUE(control.imageControls->isHidden());
    const QImage preview = control.previewImage->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(preview.size(), QSize(128, 128));
    EXPECT_EQ(preview.pixel(64, 64), qRgb(0, 0, 0));
    EXPECT_EQ(control.numBladesSpin->minimum(), 3);
    EXPECT_EQ(control.bladeOffsetSpin->realSpin->minimum(), 0.01);
    EXPECT_EQ(control.bladeOffsetSpin->value(), 0.3);
    EXPECT_EQ(control.curvatureRadiusSpin->realSpin->maximum(), 10000);
    EXPECT_EQ(control.curvatureRadiusSpin->value(), 0.6);
    EXPECT_EQ(control.startAngleSpin->realSpin->minimum(), -3.14);

    // Edits without an aperture write nothing and announce nothing.
    QSignalSpy changed(&control, &ApertureControl::changed);
    // The visible group follows the dropdown even with nothing bound, which is why the blade
    // controls appear below while the change count stays at zero.
    control.apertureTypeDropdown->setCurrentIndex(1);
    control.numBladesSpin->setValue(8);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(control.generatedControls->isHidden());
}

TEST(ApertureControlTest, BindingShowsTheShapesGroupAndEveryValueAndEmitsNothing)
{
    ApertureControl control;
    // The spy is attached before setAperture, so a signal let through while the controls are being
    // filled would be counted.
    QSignalSpy changed(&control, &ApertureControl::changed);
    const UIApertureRef a = imageAperture("/apertures/iris.png");
    control.setAperture(a);
    EXPECT_EQ(control.apertureTypeDropdown->currentIndex(), 2);
    EXPECT_TRUE(control.generatedControls->isHidden());
    EXPECT_FALSE(control.imageControls->isHidden());
    EXPECT_EQ(control.numBladesSpin->value(), 7);
    EXPECT_EQ(control.bladeOffsetSpin->value(), 0.35);
    EXPECT_EQ(control.curvatureRadiusSpin->value(), 2.5);
    EXPECT_EQ(control.startAngleSpin->value(), -0.5);
    EXPECT_EQ(control.apertureImagePath->getFilename(), "/apertures/iris.png");
    EXPECT_EQ(changed.count(), 0);

    // Values outside the controls' ranges show clamped and stay as stored.
    const UIApertureRef odd(new UIAperture);
    odd->shape = 1;
    odd->num_blades = 500;
    odd->blade_offset = 0.9;
    control.setAperture(odd);
    EXPECT_FALSE(control.generatedControls->isHidden());
    EXPECT_TRUE(control.imageControls->isHidden());
    EXPECT_EQ(control.numBladesSpin->value(), 99);
    EXPECT_EQ(control.bladeOffsetSpin->value(), 0.5);
    // The object is read again after the spin boxes have clamped 500 to 99 and 0.9 to 0.5. If
    // filling the controls triggered a write, the clamped numbers would have replaced the stored
    // ones.
    EXPECT_EQ(odd->num_blades, 500);
    EXPECT_EQ(odd->blade_offset, 0.9);
    EXPECT_EQ(changed.count(), 0);
}

TEST(ApertureControlTest, EachShapeWritesOnlyItsOwnValues)
{
    ApertureControl control;
    const UIApertureRef a = imageAperture("/apertures/iris.png");
    control.setAperture(a);
    // Attached after binding, so the count covers the edits alone. It runs on through the whole
    // test: 1 for Circular, 2 for Generated, 4 after two blade edits, 5 for Image and 6 for the
    // new path.
    QSignalSpy changed(&control, &ApertureControl::changed);
    const Fields bound = fieldsOf(*a);

    // "Circular": the type alone.
    control.apertureTypeDropdown->setCurrentIndex(0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(control.generatedControls->isHidden());
    EXPECT_TRUE(control.imageControls->isHidden());
    // This copy is carried through the test and changed only in the fields each step may write, so
    // a stray write in an early step also fails the later comparisons.
    Fields expected = bound;
    expected.shape = 0;
    EXPECT_EQ(fieldsOf(*a), expected);

    // "Generated": the type and the blade controls, which showed the stored values.
    control.apertureTypeDropdown->setCurrentIndex(1);
    // One announcement for the whole switch, although the type and several blade values are
    // written together.
    EXPECT_EQ(changed.count(), 2);
    expected.shape = 1;
    EXPECT_EQ(fieldsOf(*a), expected);
    control.numBladesSpin->setValue(9);
    guitest::typeInto(control.startAngleSpin->realSpin, "1.25");
    EXPECT_EQ(changed.count(), 4);
    expected.blades = 9;
    expected.angle = 1.25;
    EXPECT_EQ(fieldsOf(*a), expected);

    // Back to "Image": the path, and the blades stay.
    control.apertureTypeDropdown->setCurrentIndex(2);
    EXPECT_EQ(changed.count(), 5);
    expected.shape = 2;
    EXPECT_EQ(fieldsOf(*a), expected);
    // setText alone does not emit editingFinished, which QLineEdit sends on Return or loss of
    // focus, so the test emits it to stand for the end of typing.
    control.apertureImagePath->filePath->setText("/apertures/star.png");
    emit control.apertureImagePath->filePath->editingFinished();
    EXPECT_EQ(changed.count(), 6);
    expected.path = "/apertures/star.png";
    EXPECT_EQ(fieldsOf(*a), expected);

    // Unbound again: edits go nowhere.
    control.setAperture(UIApertureRef());
    // The test still holds the aperture it unbound, so it can check that choosing "Circular" now
    // leaves the old object at shape 2.
    control.apertureTypeDropdown->setCurrentIndex(0);
    EXPECT_EQ(changed.count(), 6);
    EXPECT_EQ(fieldsOf(*a), expected);
}

namespace
{

// Provides the thumbnail cache for the obstacle-map tests. The instance is a pointer to a member,
// so TearDown clears it before the cache is destroyed. Members are destroyed in reverse order, so
// the control goes before the cache and the directory.
class ObstacleMapControlTest : public ::testing::Test
{
protected:
    void SetUp() override { ThumbnailCache::setInstance(&cache); }
    void TearDown() override { ThumbnailCache::clearInstance(); }

    QTemporaryDir dir;
    ThumbnailCache cache{guitest::resourcesDir().toStdString()};
    ObstacleMapControl control;
};

} // namespace

TEST_F(ObstacleMapControlTest, AFileShowsAsAGreyPictureOfLargerSideHundred)
{
    QSignalSpy changed(&control, &ObstacleMapControl::changed);
    EXPECT_TRUE(control.previewImage->isHidden());
    // The name holds a space and a UTF-8 encoded accented letter, so the path has to survive the
    // conversions between QString and std::string both ways.
    const std::string path = dir.filePath("dust \xc3\xa9.png").toStdString();
    guitest::writePng(path, 60, 240, 3,
                      [](int x, int, unsigned char* p)
                      {
                          p[0] = x < 30 ? 255 : 0; // left white, right black
                          p[1] = p[0];
                          p[2] = p[0];
                      });
    control.setFilename(QString::fromStdString(path));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(control.previewImage->isHidden());
    const QImage shown = control.previewImage->pixmap(Qt::ReturnByValue).toImage();
    // The longer side becomes 100 and the other keeps the ratio: 60 * 100 / 240 = 25.
    EXPECT_EQ(shown.size(), QSize(25, 100));
    EXPECT_TRUE(shown.isGrayscale());
    // The white half ends at x = 30 of 60, which is 12.5 of 25 in the preview. Columns 3 and 22
    // lie well away from that edge, so blending during scaling cannot change their values.
    EXPECT_EQ(qGray(shown.pixel(3, 50)), 255);
    EXPECT_EQ(qGray(shown.pixel(22, 50)), 0);
    EXPECT_EQ(control.obstacleImagePath->getFilename().toStdString(), path);
}

TEST_F(ObstacleMapControlTest, ATypedPathThatDoesNotExistHidesThePictureAndIsAnnounced)
{
    const std::string path = dir.filePath("dust.png").toStdString();
    guitest::writeFlatPng(path, 10, 10, 128, 128, 128);
    // A readable picture is shown first, so that hiding it later is a real change and not the
    // initial state.
    control.setFilename(QString::fromStdString(path));
    ASSERT_FALSE(control.previewImage->isHidden());
    QSignalSpy changed(&control, &ObstacleMapControl::changed);
    control.obstacleImagePath->filePath->setText(dir.filePath("nothing.png"));
    emit control.obstacleImagePath->filePath->editingFinished();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(control.previewImage->isHidden());

    // A corrupt file and an empty path show nothing either.
    const std::string corrupt = dir.filePath("corrupt.png").toStdString();
    // The bytes start with the PNG signature and go on with plain text, so the file looks like a
    // PNG until it is decoded.
    guitest::writeBytes(corrupt, "\x89PNG\r\n\x1a\n broken");
    for (const QString& p : {QString::fromStdString(corrupt), QString()})
    {
        // Each round shows the good picture again; otherwise the empty path would pass merely
        // because the corrupt file had already hidden the preview.
        control.setFilename(QString::fromStdString(path));
        control.setFilename(p);
        EXPECT_TRUE(control.previewImage->isHidden());
    }
    // Still the one announcement from the typed path: the setFilename calls in the loop add none.
    EXPECT_EQ(changed.count(), 1);
}
