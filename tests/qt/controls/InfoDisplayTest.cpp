// The pixel-information panel: the rows of a picked pixel (position, display colour, linear colour
// and swatch), the rows of a traced ray, and the panel in the window, reading a viewed image.

#include "graphics/Bitmap.h"
#include "host/UInt8Buffer.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/InfoDisplay.h"
#include "qt/mainwindow/MainWindow.h"
#include "tests/qt/controls/ViewerFiles.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/Wait.h"

#include <QFormLayout>
#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One form row as the tests read it. The label is copied as text, while value is a plain pointer
// to a widget that the panel's form keeps, so nothing here deletes it.
struct Row
{
    QString label; // empty for a row spanning both columns
    QLabel* value = nullptr;
};

// Reads a panel half through its QFormLayout, top to bottom, so the tests need no access to single
// labels. A half without a form layout and a form without rows both give an empty vector.
std::vector<Row> rowsOf(QWidget* half)
{
    std::vector<Row> rows;
    auto* form = qobject_cast<QFormLayout*>(half->layout());
    if (!form)
        return rows;
    for (int i = 0; i < form->rowCount(); ++i)
    {
        Row row;
        if (QLayoutItem* label = form->itemAt(i, QFormLayout::LabelRole))
            row.label = qobject_cast<QLabel*>(label->widget())->text();
        // A spanning row has no label item, so its label stays empty; its widget is taken from the
        // field role or, failing that, from the spanning role.
        QLayoutItem* field = form->itemAt(i, QFormLayout::FieldRole);
        if (!field)
            field = form->itemAt(i, QFormLayout::SpanningRole);
        row.value = field ? qobject_cast<QLabel*>(field->widget()) : nullptr;
        rows.push_back(row);
    }
    return rows;
}

// A 640 x 2 display buffer of 4 channels; pixel (x, y) is (x % 256, 7 y, 200, 128).
Vestra::Reference<Vestra::UInt8Buffer> displayBuffer()
{
    Vestra::Reference<Vestra::UInt8Buffer> buffer(new Vestra::UInt8Buffer());
    buffer->bitmap = std::make_unique<Bitmap>(640, 2, 4, nullptr);
    for (uint64_t y = 0; y < 2; ++y)
        for (uint64_t x = 0; x < 640; ++x)
        {
            uint8_t* p = buffer->getPixel(x, y);
            // The buffer is wider than a byte can count, so red repeats: column 10 and column 266
            // both hold 10. Green tells the two rows apart, 0 and 7.
            p[0] = uint8_t(x % 256);
            p[1] = uint8_t(7 * y);
            p[2] = 200;
            p[3] = 128;
        }
    return buffer;
}

TEST(InfoDisplayTest, TheImageRowsFollowThePickAndTheBuffer)
{
    const Vestra::Reference<Vestra::UInt8Buffer> buffer = displayBuffer();
    const double colour[3] = {0.1, 0.0, 2.5};
    struct Case
    {
        const char* name;
        bool with_buffer;
        double x, y;
        std::vector<QString> labels;
        QString position;
        QString ldr; // empty: the LDR row (when there is one) has no text
        bool swatch;
    };
    // The first case reads pixel (10, 1), whose bytes are 10, 7 * 1 = 7, 200 and 128. Rounding
    // down would turn -0.5 into -1 and put it outside; truncation gives 0. Column 640 is the first
    // one past the last valid index, 639.
    const Case cases[] = {
        {"truncated towards zero", true, 10.7, 1.2, {"Pixel position:", "LDR pixel colour:", "HDR pixel colour:", ""},
         "x=10, y=1", "r=10, g=7, b=200, a=128", true},
        {"-0.5 is column 0", true, -0.5, 0.0, {"Pixel position:", "LDR pixel colour:", "HDR pixel colour:", ""},
         "x=0, y=0", "r=0, g=0, b=200, a=128", true},
        {"-1 lies outside", true, -1.0, 0.0, {"Pixel position:", "LDR pixel colour:", "HDR pixel colour:"},
         "x=-1, y=0", "", false},
        {"the width lies outside", true, 640.0, 0.0, {"Pixel position:", "LDR pixel colour:", "HDR pixel colour:"},
         "x=640, y=0", "", false},
        {"no buffer", false, 3.0, 1.0, {"Pixel position:", "HDR pixel colour:"}, "x=3, y=1", "", false},
    };
    // One panel serves all the cases, so a row left over from an earlier pick would show up in the
    // next label list.
    InfoDisplay panel;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        panel.updatePixelInfo(c.with_buffer ? buffer : Vestra::Reference<Vestra::UInt8Buffer>(), colour, c.x, c.y,
                              0.25f);
        const std::vector<Row> rows = rowsOf(panel.imageInfoWidget);
        std::vector<QString> labels;
        for (const Row& r : rows)
            labels.push_back(r.label);
        // The row indexes used below depend on this list, so a mismatch ends the test here.
        ASSERT_EQ(labels, c.labels);
        EXPECT_EQ(rows[0].value->text(), c.position);
        EXPECT_TRUE(rows[0].value->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Without a buffer there is no LDR row, and the HDR row moves up from index 2 to 1.
        const QLabel* hdr = rows[labels.size() == 2 ? 1 : 2].value;
        const bool inside = c.with_buffer && !c.ldr.isEmpty();
        if (c.with_buffer)
            EXPECT_EQ(rows[1].value->text(), c.ldr);
        // Outside the buffer the linear colour is not shown.
        EXPECT_EQ(hdr->text(), inside || !c.with_buffer ? QString("r=0.1, g=0, b=2.5, a=0.25") : QString());
        if (c.swatch)
        {
            const QImage patch = rows[3].value->pixmap(Qt::ReturnByValue).toImage();
            ASSERT_EQ(patch.size(), QSize(32, 32));
            const QColor seen = patch.pixelColor(16, 16);
            // The absolute value matters only for -0.5, which becomes 0.5 and then column 0. The
            // pick at -1 has no swatch and does not get here.
            const uint8_t* p = buffer->getPixel(uint64_t(std::trunc(std::fabs(c.x))), uint64_t(c.y));
            // Alpha must match exactly, the colours only within 2. With premultiplied storage at
            // alpha 128, for example, 200 is kept as 100 and comes back as 199.
            EXPECT_EQ(seen.alpha(), p[3]);
            // The patch holds the colour with its alpha; its colour keeps the precision that
            // alpha leaves it.
            EXPECT_NEAR(seen.red(), p[0], 2);
            EXPECT_NEAR(seen.green(), p[1], 2);
            EXPECT_NEAR(seen.blue(), p[2], 2);
        }
    }
}

TEST(InfoDisplayTest, LinearColoursAreTheShortestTextsOfTheirFloats)
{
    InfoDisplay panel;
    const double inf = std::numeric_limits<double>::infinity();
    // As a float, one third needs eight digits to read back as the same value, hence 0.33333334
    // below, while 0.1 needs just one. Infinity and NaN have texts of their own.
    const double colour[3] = {0.1, inf, std::numeric_limits<double>::quiet_NaN()};
    panel.updatePixelInfo(Vestra::Reference<Vestra::UInt8Buffer>(), colour, 0, 0, 1.0f / 3.0f);
    const std::vector<Row> rows = rowsOf(panel.imageInfoWidget);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].value->text(), QString("r=0.1, g=Inf, b=NaN, a=0.33333334"));
    // 1e-30 is small but still representable as a float, so it must not be shown as 0.
    const double zero[3] = {0.0, 0.0, 1e-30};
    panel.updatePixelInfo(Vestra::Reference<Vestra::UInt8Buffer>(), zero, 0, 0, 0.0f);
    EXPECT_EQ(rowsOf(panel.imageInfoWidget)[1].value->text(), QString("r=0, g=0, b=1e-30, a=0"));
}

TEST(InfoDisplayTest, RayRowsKeepColonsAfterTheFirstAndAnEmptyTextClearsThem)
{
    InfoDisplay panel;
    // Each line is split at its first colon, which stays with the label; the rest, leading space
    // included, is the value. The line without a colon yields no row, so three lines give two
    // rows.
    panel.setRayInfo("Hit material: steel: brushed, type Phong (UID 12)\nno colon here\n"
                     "Hit object: box (UID 3)\n");
    std::vector<Row> rows = rowsOf(panel.rayInfoWidget);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, QString("Hit material:"));
    EXPECT_EQ(rows[0].value->text(), QString(" steel: brushed, type Phong (UID 12)"));
    EXPECT_EQ(rows[1].label, QString("Hit object:"));
    EXPECT_EQ(rows[1].value->text(), QString(" box (UID 3)"));
    // The image rows are the other half's: a pick leaves the ray rows.
    const double colour[3] = {1, 1, 1};
    panel.updatePixelInfo(Vestra::Reference<Vestra::UInt8Buffer>(), colour, 0, 0, 1.0f);
    EXPECT_EQ(rowsOf(panel.rayInfoWidget).size(), 2u);

    // The two image rows expected afterwards come from the pick above, made without a buffer;
    // clearing the ray text must leave them alone.
    panel.setRayInfo("");
    EXPECT_TRUE(rowsOf(panel.rayInfoWidget).empty());
    EXPECT_EQ(rowsOf(panel.imageInfoWidget).size(), 2u);
}

class InfoDisplayWindowTest : public guitest::MainWindowFixture
{
};

TEST_F(InfoDisplayWindowTest, TheInfoPickerOnAViewedImageShowsItsDisplayBytes)
{
    MainWindow& w = openWindow();
    const std::string path = app_data.path() + "/p.png";
    // The largest values are 40 * 5 = 200 and 60 * 3 = 180, so no byte wraps and every pixel has
    // its own red and green pair.
    guitest::writePicture(*guitest::makePicture(6, 4, 3, [](uint32_t x, uint32_t y) {
                              return std::array<uint8_t, 4>{uint8_t(40 * x), uint8_t(60 * y), 90, 255};
                          }),
                          path);
    w.openFileFromArguments(path, false, "");
    const RefPtr<ImageViewer> viewer = MainWindowTestAccess::imageViewer(w);
    ASSERT_TRUE(viewer.nonNull());
    // The display bytes are read further down, so tone mapping has to finish before the pick.
    ASSERT_TRUE(guitest::waitUntil([&] { return !viewer->isToneMappingPending(); }, 20000, "the image"));

    // The signal is emitted directly in place of a mouse click, and the rows are read right after
    // it, so the panel must be filled by the time emit returns.
    emit w.graphicsView->pointPicked(4.5, 2.5, PickerMode_Info);
    const std::vector<Row> rows = rowsOf(w.infoDisplay->imageInfoWidget);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].value->text(), QString("x=4, y=2"));
    // The text is compared exactly with the viewer's own display bytes; the source picture is only
    // matched within 2, from 40 * 4 = 160 and 60 * 2 = 120.
    const uint8_t* p = viewer->getDisplayBuffer()->getPixel(4, 2);
    EXPECT_EQ(rows[1].value->text(), QString("r=%1, g=%2, b=%3, a=%4").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]));
    // The picture's own pixel, through the display's rounding.
    EXPECT_NEAR(p[0], 160, 2);
    EXPECT_NEAR(p[1], 120, 2);
    EXPECT_TRUE(rows[2].value->text().startsWith("r=")) << rows[2].value->text().toStdString();
    EXPECT_TRUE(w.infoDisplayDockWidget->isVisible());
}

} // namespace
