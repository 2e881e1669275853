/*
 * Drives the colour picker through its controls, its hexadecimal text and its mouse field, and
 * checks what it shows and emits. Most tests build a Picker, which shows the widget, attaches a
 * signal spy and then binds a spectrum. A colour edit is expected to reach the other controls, the
 * button and the field, and to come out as a valueChanged signal carrying a spectrum and a gain.
 * Tests of the unbound form and field build those widgets directly.
 */
#include "qt/editors/ColourSwatchGraphicsView.h"
#include "qt/editors/RgbColourPicker.h"
#include "qt/material_editor/UIValueRecords.h"
#include "tests/qt/support/Wait.h"

#include <QApplication>
#include <QBrush>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// The gain sits beside the spectrum in the UI record, while the gamma goes into the RGBSpectrum
// itself. The same split returns in valueChanged, as argument 1 and argument 0.
UISpectrumRef rgbSpectrum(double r, double g, double b, double gain = 1.0, double gamma = 2.2)
{
    UISpectrumRef s(new UISpectrum);
    s->rgb_spectrum =
        Vestra::Reference<Vestra::RGBSpectrum>(new Vestra::RGBSpectrum(r, g, b, gamma));
    s->rgb_gain = gain;
    return s;
}

// Tests compare the whole style sheet as a string, so this must match the picker's text character
// for character, spaces and border included.
QString buttonStyle(int r, int g, int b)
{
    return QString("QPushButton { border: 1px solid rgb(80, 80, 80); background-color: rgb(%1, "
                   "%2, %3); }")
        .arg(r)
        .arg(g)
        .arg(b);
}

struct Picker
{
    explicit Picker(const UISpectrumRef& spectrum) : picker(new RgbColourPicker)
    {
        picker->show();
        (void)QTest::qWaitForWindowExposed(picker.get(), guitest::minimum_wait_ms);
        // The spy is attached before the binding, so a signal sent by setSpectrum raises the count
        // that tests expect to be 0.
        spy.reset(new QSignalSpy(picker.get(), &RgbColourPicker::valueChanged));
        picker->setSpectrum(spectrum);
    }

    // The index must be below spy->count(), so callers assert the count first.
    Vestra::RGBSpectrumRef emitted(int i) const
    {
        return spy->at(i).at(0).value<Vestra::RGBSpectrumRef>();
    }
    double emittedGain(int i) const { return spy->at(i).at(1).toDouble(); }

    // Selects the hexadecimal text and types over it, as a user would.
    void typeHex(const QString& text)
    {
        picker->hexValue->setFocus();
        picker->hexValue->selectAll();
        QTest::keyClicks(picker->hexValue, text);
    }

    // Takes a point in field coordinates and maps it to the viewport, the widget that receives a
    // graphics view's mouse events. For a move, button is NoButton and buttons names what is held
    // down, as in a real drag. Delivery is synchronous, so results can be checked right after the
    // call.
    void mouse(QEvent::Type type, const QPoint& field_point, Qt::MouseButton button,
               Qt::MouseButtons buttons)
    {
        ColourSwatchGraphicsView* view = picker->graphicsView;
        const QPoint pos = view->mapFromScene(field_point);
        QMouseEvent event(type, pos, view->viewport()->mapToGlobal(pos), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }

    // Members are destroyed in reverse order, so the spy goes before the widget it watches.
    std::unique_ptr<RgbColourPicker> picker;
    std::unique_ptr<QSignalSpy> spy;
};

} // namespace

// The button takes each component in single precision times 255, truncated; the text takes
// QColor's rounding. The two must not be mixed: 0.5 gives 127 on the button and 80 in the text.
TEST(RgbColourPickerTest, TheButtonTruncatesAndTheTextRounds)
{
    struct Case
    {
        double r, g, b;
        int br, bg, bb;
        const char* hex;
    };
    // The fourth case separates the two rules in each channel: 0.1 * 255 = 25.5 gives 25 on the
    // button but 26 (1A) in the text, 0.25 gives 63 against 64 (40), and 0.999 gives 254 against
    // 255 (FF).
    for (const Case& c :
         {Case{0.8, 0.8, 0.8, 204, 204, 204, "#CCCCCC"},
          Case{0.5, 0.5, 0.5, 127, 127, 127, "#808080"}, Case{1, 0, 0, 255, 0, 0, "#FF0000"},
          Case{0.1, 0.25, 0.999, 25, 63, 254, "#1A40FF"}, Case{0, 0, 0, 0, 0, 0, "#000000"}})
    {
        SCOPED_TRACE(c.hex);
        Picker p(rgbSpectrum(c.r, c.g, c.b));
        EXPECT_EQ(p.picker->currentColourBtn->styleSheet(), buttonStyle(c.br, c.bg, c.bb));
        EXPECT_EQ(p.picker->hexValue->text(), c.hex);
        EXPECT_EQ(p.spy->count(), 0);
    }
}

// A grey has no hue and QColor reports -1 for it, which is outside the hue control's range of 0 to
// 1, so the picker has to show 0 instead.
TEST(RgbColourPickerTest, AGreyShowsHueZero)
{
    Picker p(rgbSpectrum(0.5, 0.5, 0.5));
    EXPECT_EQ(p.picker->hsv_h->value(), 0.0);
    EXPECT_EQ(p.picker->hsv_s->value(), 0.0);
    EXPECT_NEAR(p.picker->hsv_v->value(), 0.5, 1e-4);
    // Saturation falls from 1 at the top row to 0 at row 158, so hue 0 with saturation 0 is the
    // bottom left corner.
    EXPECT_EQ(p.picker->graphicsView->cursorPosition(), QPoint(0, 158));
}

TEST(RgbColourPickerTest, BindingShowsTheColourAndEmitsNothing)
{
    Picker p(rgbSpectrum(1, 0, 0, 1.0, 2.2));
    RgbColourPicker& w = *p.picker;
    EXPECT_EQ(w.hsv_h->value(), 0.0);
    EXPECT_EQ(w.hsv_s->value(), 1.0);
    EXPECT_EQ(w.hsv_v->value(), 1.0);
    EXPECT_EQ(w.rgb_gain->value(), 1.0);
    EXPECT_EQ(w.rgb_gamma->value(), 2.2);
    EXPECT_EQ(w.hexValue->text(), "#FF0000");
    EXPECT_EQ(w.currentColourBtn->styleSheet(), buttonStyle(255, 0, 0));
    EXPECT_EQ(w.graphicsView->fieldWidth(), 158);
    EXPECT_EQ(w.graphicsView->fieldHeight(), 158);
    EXPECT_EQ(w.graphicsView->cursorPosition(), QPoint(0, 0));
    EXPECT_EQ(p.spy->count(), 0);
}

// Looks at the form as built, before setSpectrum: the controls hold their defaults and the field
// has no scene yet.
TEST(RgbColourPickerTest, TheFormHasItsDesignedSettings)
{
    RgbColourPicker w;
    EXPECT_EQ(w.size(), QSize(388, 216));
    // Qt gives the mask back without its blank character when that is the space.
    EXPECT_EQ(w.hexValue->inputMask(), "\\#HHHHHH");
    EXPECT_EQ(w.hexValue->text(), "#000000");
    EXPECT_EQ(w.graphicsView->minimumSize(), QSize(160, 160));
    EXPECT_EQ(w.graphicsView->maximumSize(), QSize(160, 160));
    EXPECT_EQ(w.graphicsView->viewportUpdateMode(), QGraphicsView::FullViewportUpdate);
    EXPECT_EQ(w.graphicsView->scene(), nullptr);
    EXPECT_TRUE(w.currentColourBtn->isFlat());
    EXPECT_EQ(w.currentColourBtn->toolTip(), "Currently selected colour.");
    struct Range
    {
        RealControl* control;
        double maximum, value;
    };
    for (const Range& r : {Range{w.hsv_h, 1, 0.8}, Range{w.rgb_b, 1, 0.8},
                           Range{w.rgb_gain, 1000000, 1}, Range{w.rgb_gamma, 5, 2.2}})
    {
        EXPECT_EQ(r.control->realSpin->minimum(), 0.0);
        EXPECT_EQ(r.control->realSpin->maximum(), r.maximum);
        EXPECT_EQ(r.control->realSpin->singleStep(), 0.05);
        EXPECT_EQ(r.control->value(), r.value);
        EXPECT_EQ(r.control->realSlider->maximum(), 100);
    }
    // The gain's slider stands for 0 to 1: its middle position is 0.5.
    QSignalSpy spy(w.rgb_gain, &RealControl::valueChanged);
    w.rgb_gain->realSlider->setValue(50);
    EXPECT_EQ(w.rgb_gain->value(), 0.5);
}

// Completing the text moves several component controls, yet a listener must hear of one change. A
// control that passed on its own update would raise the count.
TEST(RgbColourPickerTest, ATypedColourSetsTheControlsAndEmitsOnce)
{
    Picker p(rgbSpectrum(0.8, 0.8, 0.8));
    RgbColourPicker& w = *p.picker;
    p.typeHex("#00FF00");
    EXPECT_EQ(w.rgb_r->value(), 0.0);
    EXPECT_EQ(w.rgb_g->value(), 1.0);
    EXPECT_EQ(w.rgb_b->value(), 0.0);
    EXPECT_NEAR(w.hsv_h->value(), 1.0 / 3.0, 1e-9);
    EXPECT_EQ(w.hsv_s->value(), 1.0);
    EXPECT_EQ(w.hsv_v->value(), 1.0);
    EXPECT_EQ(w.currentColourBtn->styleSheet(), buttonStyle(0, 255, 0));
    EXPECT_EQ(w.hexValue->text(), "#00FF00");
    ASSERT_EQ(p.spy->count(), 1);
    const Vestra::RGBSpectrumRef rgb = p.emitted(0);
    EXPECT_EQ(rgb->rgb[0], 0.0);
    EXPECT_EQ(rgb->rgb[1], 1.0);
    EXPECT_EQ(rgb->rgb[2], 0.0);
    EXPECT_EQ(rgb->gamma, 2.2);
    EXPECT_EQ(p.emittedGain(0), 1.0);
    // Hue 1/3 * 158 = 52.67 is cut to column 52, and saturation 1 is row 0.
    EXPECT_EQ(w.graphicsView->cursorPosition(), QPoint(52, 0));
}

TEST(RgbColourPickerTest, APartlyTypedOrForeignColourChangesNothing)
{
    // Each H in the mask requires a digit, so the text is complete with six and not before:
    // "#12XY" leaves two digits, "zzz#GG" none.
    for (const char* typed : {"#00F", "00F", "#", "zzz#GG", "#12XY"})
    {
        SCOPED_TRACE(typed);
        Picker p(rgbSpectrum(0.8, 0.8, 0.8));
        p.typeHex(typed);
        EXPECT_EQ(p.spy->count(), 0);
        EXPECT_EQ(p.picker->rgb_r->value(), 0.8);
        // The mask admits hexadecimal digits only.
        for (QChar ch : p.picker->hexValue->text())
            EXPECT_TRUE(ch == '#' || QString("0123456789abcdefABCDEF").contains(ch))
                << ch.toLatin1();
    }
}

TEST(RgbColourPickerTest, AGainEditEmitsANewSpectrumAndLeavesTheColourAlone)
{
    Picker p(rgbSpectrum(0.25, 0.5, 0.75, 1.0, 1.8));
    RgbColourPicker& w = *p.picker;
    // An image's cacheKey changes when its pixels are altered or the image is replaced, so an
    // equal key after the edit shows that the field was not drawn again.
    const qint64 field = w.graphicsView->scene()->backgroundBrush().textureImage().cacheKey();
    const QString style = w.currentColourBtn->styleSheet();
    w.rgb_gain->setValue(3.0);
    ASSERT_EQ(p.spy->count(), 1);
    const Vestra::RGBSpectrumRef rgb = p.emitted(0);
    EXPECT_EQ(rgb->rgb[0], 0.25);
    EXPECT_EQ(rgb->rgb[1], 0.5);
    EXPECT_EQ(rgb->rgb[2], 0.75);
    EXPECT_EQ(rgb->gamma, 1.8);
    EXPECT_EQ(p.emittedGain(0), 3.0);
    EXPECT_EQ(w.graphicsView->scene()->backgroundBrush().textureImage().cacheKey(), field);
    EXPECT_EQ(w.currentColourBtn->styleSheet(), style);
    EXPECT_EQ(w.hexValue->text(), "#4080BF");
    // Each emission is an object of its own.
    w.rgb_gamma->setValue(2.0);
    ASSERT_EQ(p.spy->count(), 2);
    // The variable rgb still holds the first emission; a reused object would have changed under
    // any listener that kept it.
    EXPECT_NE(p.emitted(1).getPointer(), rgb.getPointer());
    EXPECT_EQ(p.emitted(1)->gamma, 2.0);
}

TEST(RgbColourPickerTest, OnlyTheFirstBindingCounts)
{
    Picker p(rgbSpectrum(1, 0, 0));
    p.picker->setSpectrum(rgbSpectrum(0, 0, 1, 4.0, 1.0));
    EXPECT_EQ(p.picker->rgb_r->value(), 1.0);
    EXPECT_EQ(p.picker->rgb_b->value(), 0.0);
    EXPECT_EQ(p.picker->rgb_gain->value(), 1.0);
    EXPECT_EQ(p.picker->hexValue->text(), "#FF0000");
    // One connection each: an edit emits once.
    p.picker->rgb_g->setValue(0.5);
    EXPECT_EQ(p.spy->count(), 1);
}

// Controls bring a value to the nearest end of their range: 1.5 becomes 1, -0.5 becomes 0, and a
// gamma of 9 becomes 5. That correction during binding must not be announced as an edit.
TEST(RgbColourPickerTest, ComponentsOutsideTheRangeShowClamped)
{
    Picker p(rgbSpectrum(1.5, -0.5, 0.5, 2e6, 9.0));
    EXPECT_EQ(p.picker->rgb_r->value(), 1.0);
    EXPECT_EQ(p.picker->rgb_g->value(), 0.0);
    EXPECT_EQ(p.picker->rgb_gain->value(), 1000000.0);
    EXPECT_EQ(p.picker->rgb_gamma->value(), 5.0);
    EXPECT_EQ(p.spy->count(), 0);
}

TEST(RgbColourPickerTest, AnHsvEditUpdatesRgbAndTheField)
{
    Picker p(rgbSpectrum(1, 0, 0));
    RgbColourPicker& w = *p.picker;
    w.hsv_v->setValue(0.5);
    ASSERT_EQ(p.spy->count(), 1);
    // The expected red comes from QColor and is not written as 0.5, because its 16-bit components
    // turn 0.5 into 32768 / 65535, about 0.500008.
    const QColor expected = QColor::fromHsvF(0, 1, 0.5).toRgb();
    // The spin boxes keep 12 decimals.
    EXPECT_NEAR(w.rgb_r->value(), expected.redF(), 1e-12);
    EXPECT_EQ(w.rgb_g->value(), 0.0);
    EXPECT_EQ(p.emitted(0)->rgb[0], w.rgb_r->value());
    EXPECT_EQ(w.graphicsView->colour().valueF(), expected.valueF());
    EXPECT_EQ(w.currentColourBtn->styleSheet(),
              buttonStyle(static_cast<int>(static_cast<float>(expected.redF()) * 255.0f), 0, 0));
}

// The press and the held move each emit once. Row 300 lies below the field and is held to 158, so
// the saturation becomes 1 - 158 / 158 = 0.
TEST(RgbColourPickerTest, DraggingToTheBottomOfTheFieldGivesAGreyOfTheValue)
{
    Picker p(rgbSpectrum(0.2, 0.4, 0.6));
    RgbColourPicker& w = *p.picker;
    const double v = w.hsv_v->value();
    p.mouse(QEvent::MouseButtonPress, QPoint(79, 40), Qt::LeftButton, Qt::LeftButton);
    p.mouse(QEvent::MouseMove, QPoint(79, 300), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.graphicsView->cursorPosition(), QPoint(79, 158));
    EXPECT_EQ(w.hsv_s->value(), 0.0);
    // The hue follows column 79 and stays near 0.5 although the colour is now a grey, for which
    // binding would show 0.
    EXPECT_NEAR(w.hsv_h->value(), 79.0 / 158.0, 1e-4);
    EXPECT_NEAR(w.hsv_v->value(), v, 1e-12);
    EXPECT_EQ(w.rgb_r->value(), w.rgb_g->value());
    EXPECT_EQ(w.rgb_g->value(), w.rgb_b->value());
    EXPECT_NEAR(w.rgb_r->value(), v, 1.0 / 65535);
    EXPECT_EQ(p.spy->count(), 2);
}

// The colour is read back from the cursor's whole-pixel position, so it can differ slightly from
// the bound one: hue 0.5833 falls on column 92, which reads back as about 0.5823.
TEST(RgbColourPickerTest, ARightPressEmitsTheColourUnderTheUnmovedCursor)
{
    Picker p(rgbSpectrum(0.2, 0.4, 0.6));
    ColourSwatchGraphicsView* view = p.picker->graphicsView;
    const QPoint cursor = view->cursorPosition();
    QSignalSpy field(view, &ColourSwatchGraphicsView::valueChanged);
    p.mouse(QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(view->cursorPosition(), cursor);
    ASSERT_EQ(field.count(), 1);
    const QColor expected =
        QColor::fromHsvF(cursor.x() / 158.0, 1 - cursor.y() / 158.0, view->colour().valueF());
    EXPECT_EQ(field.at(0).at(0).value<QColor>(), expected);
}

// Without a scene, a press, a release and setColour all pass without a signal, and setColour does
// not create the scene.
TEST(RgbColourPickerTest, TheFieldIgnoresEventsBeforeItsScene)
{
    ColourSwatchGraphicsView view;
    view.resize(160, 160);
    view.show();
    QSignalSpy field(&view, &ColourSwatchGraphicsView::valueChanged);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    view.setColour(Qt::red);
    EXPECT_EQ(field.count(), 0);
    EXPECT_EQ(view.scene(), nullptr);
}
