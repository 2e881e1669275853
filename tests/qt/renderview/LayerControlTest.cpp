/*
 * Operates a LayerControl through its spin boxes, sliders, buttons and tabs, or fills it from a
 * LayerSetting, and compares what comes out: the widget values, the records from getLayerScale and
 * getLayerSetting, and the colour patches. The current tab decides the kind of scale and which
 * page's colour is shown. Patches are compared as whole style sheet strings, with black body
 * colours worked out separately in double precision. A spy counts layerChanged, and is made or
 * cleared after the preparing steps so that only the action under test is counted.
 */
#include "qt/renderview/LayerControl.h"

#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "qt/controls/RealControl.h"
#include "renderer/film/RenderSettingFactories.h"
#include "tests/qt/support/DialogCloser.h"

#include <QColorDialog>
#include <QLineEdit>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using Vestra::BlackBodyLayerScale;
using Vestra::LayerScale;
using Vestra::LayerScaleRef;
using Vestra::LayerSetting;
using Vestra::LayerSettingRef;
using Vestra::RGBLayerScale;
using Vestra::XYZLayerScale;

namespace
{

// Compared as a complete string, so every space and semicolon has to match what the control sets.
const char* const kButtonStyle = "border: 1px solid rgb(80, 80, 80); padding: 0px; "
                                 "background-color: rgb(%1, %2, %3);";

std::string styleOf(int r, int g, int b)
{
    // Each arg call replaces the lowest-numbered marker left, so the three calls fill %1, %2 and
    // %3 in the order red, green, blue.
    return QString::fromLatin1(kButtonStyle).arg(r).arg(g).arg(b).toStdString();
}

std::string styleSheet(const QWidget* w)
{
    // A std::string lets a failed comparison print readable text.
    return w->styleSheet().toStdString();
}

// The colour of a black body at temperature, in 8-bit display values: its XYZ weight at gain 1
// taken to linear sRGB and raised to 1/2.2, computed here in double precision.
std::string blackBodyStyle(double temperature)
{
    // The gain is fixed at 1 because the patch does not show it: PageColours expects this same
    // colour for gains of 0, 1 and 40.
    const LayerSetting setting(Vestra::String(),
                               LayerScaleRef(new BlackBodyLayerScale(temperature, 1.0)), true);
    double xyz[3];
    getWhitePointXYZ(setting, xyz);
    const double m[3][3] = {{3.2404542, -1.5371386, -0.49853152},
                            {-0.9692663, 1.8760107, 0.04155607},
                            {0.055643402, -0.2040258, 1.057225}};
    int bytes[3];
    for (int i = 0; i < 3; ++i)
    {
        const double linear = m[i][0] * xyz[0] + m[i][1] * xyz[1] + m[i][2] * xyz[2];
        const double display = std::pow(linear, 1.0 / 2.2) * 255.0;
        // The test is written as a negation so that NaN also becomes 0. A colour outside the sRGB
        // gamut has a negative linear component, for which pow with a fractional exponent gives
        // NaN, and converting that to int would be undefined. Other values are cut off, not
        // rounded: 248.9 becomes 248.
        bytes[i] = !(display > 0.0) ? 0 : display >= 255.0 ? 255 : int(display);
    }
    return styleOf(bytes[0], bytes[1], bytes[2]);
}

// Selects the spin box's text, types over it and presses Enter.
void typeInto(RealControl* control, const QString& text)
{
    // The keys go to the line edit inside the spin box, where the text is held until Enter commits
    // it.
    QLineEdit* edit = control->realSpin->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// A scale of a kind the control does not know.
class OtherLayerScale : public LayerScale
{
public:
    void writeXML(Vestra::OStream&, uint32_t) const override {}
    // Stands for an unknown kind only as long as no scale handled by the control returns this
    // number.
    int32_t getType() const override { return 7; }
    LayerScaleRef clone() const override { return LayerScaleRef(new OtherLayerScale); }
};

} // namespace

TEST(LayerControlTest, TheFormHasEveryControlWithItsRangeStepSliderAndStartValue)
{
    LayerControl c;
    // The slider range is kept apart from the value range because the gains differ in it: the box
    // goes up to 100, while the slider covers only 0 to 10.
    const struct
    {
        RealControl* control;
        const char* name;
        double minimum, maximum, step, slider_min, slider_max, start;
    } rows[] = {
        {c.redSpin, "redSpin", 0, 5, 0.1, 0, 5, 1},
        {c.greenSpin, "greenSpin", 0, 5, 0.1, 0, 5, 1},
        {c.blueSpin, "blueSpin", 0, 5, 0.1, 0, 5, 1},
        {c.rgbGainSpin, "rgbGainSpin", 0, 100, 0.1, 0, 10, 1},
        {c.blackBodyTempSpin, "blackBodyTempSpin", 1000, 10000, 1, 1000, 10000, 6500},
        {c.blackBodyGainSpin, "blackBodyGainSpin", 0, 100, 0.1, 0, 10, 1},
        {c.xSpin, "xSpin", 0, 5, 0.1, 0, 5, 1},
        {c.ySpin, "ySpin", 0, 5, 0.1, 0, 5, 1},
        {c.zSpin, "zSpin", 0, 5, 0.1, 0, 5, 1},
        {c.xyzGainSpin, "xyzGainSpin", 0, 100, 0.1, 0, 10, 1},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.control->objectName().toStdString(), r.name);
        EXPECT_EQ(r.control->realSpin->minimum(), r.minimum);
        EXPECT_EQ(r.control->realSpin->maximum(), r.maximum);
        EXPECT_EQ(r.control->realSpin->singleStep(), r.step);
        // The start value has to be read before the setValue calls below change it.
        EXPECT_EQ(r.control->value(), r.start);
        EXPECT_EQ(r.control->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        EXPECT_EQ(r.control->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        // The slider spans the slider range in 100 steps; values above it leave it at its end.
        QSlider* slider = r.control->realSlider;
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), 100);
        // Keeps the changes below from reaching the LayerControl. Only signals sent by the
        // RealControl itself are blocked, so its spin box and slider still follow each other. The
        // blocker ends with each round of the loop.
        const QSignalBlocker blocker(r.control);
        r.control->setValue(r.slider_min);
        EXPECT_EQ(slider->value(), 0);
        // For the temperature this is 1000 + 0.5 * 9000 = 5500, half way along the slider.
        r.control->setValue(r.slider_min + 0.5 * (r.slider_max - r.slider_min));
        EXPECT_EQ(slider->value(), 50);
        r.control->setValue(r.slider_max);
        EXPECT_EQ(slider->value(), 100);
        r.control->setValue(r.maximum);
        EXPECT_EQ(slider->value(), 100);
        // The slider standing at its end must not pull the value back: a gain of 100 stays 100
        // although the end of its slider means 10.
        EXPECT_EQ(r.control->value(), r.maximum);
    }

    EXPECT_EQ(c.objectName(), "LayerControl");
    EXPECT_EQ(c.windowTitle(), "Form");
    EXPECT_EQ(c.size(), QSize(307, 513));
    EXPECT_EQ(c.LayerGroup->tabPosition(), QTabWidget::South);
    ASSERT_EQ(c.LayerGroup->count(), 3);
    // The page order matters beyond the looks, as index 1 is used for the Blackbody page in a
    // later test.
    const char* const tabs[3][2] = {
        {"tabRgb", "RGB"}, {"tabBlackbody", "Blackbody"}, {"tabXyz", "XYZ"}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(c.LayerGroup->widget(i)->objectName(), tabs[i][0]);
        EXPECT_EQ(c.LayerGroup->tabText(i), tabs[i][1]);
    }
    const char* const labels[][2] = {{"redLabel", "R:"},
                                     {"greenLabel", "G:"},
                                     {"blueLabel", "B:"},
                                     {"rgbGainLabel", "Brightness:"},
                                     {"blackBodyTempLabel", "Temp (K):"},
                                     {"blackBodyGainLabel", "Gain:"},
                                     {"xLabel", "X:"},
                                     {"yLabel", "Y:"},
                                     {"zLabel", "Z:"},
                                     {"xyzGainLabel", "Gain:"}};
    for (const auto& l : labels)
    {
        const QLabel* label = c.findChild<QLabel*>(l[0]);
        // Stops before a missing label would be dereferenced below.
        ASSERT_NE(label, nullptr) << l[0];
        EXPECT_EQ(label->text(), l[1]);
        EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        EXPECT_EQ(label->margin(), 3);
    }
    for (QLabel* thumbnail : {c.RGBThumbnailLabel, c.blackbodyThumbnailLabel, c.XYZThumbnailLabel})
    {
        EXPECT_EQ(thumbnail->minimumSize(), QSize(100, 100));
        EXPECT_EQ(thumbnail->maximumSize(), QSize(100, 100));
        EXPECT_TRUE(thumbnail->text().isEmpty());
    }
    for (QPushButton* button : {c.buttonRgbColor, c.buttonBlackBodyColor, c.buttonXyzColor})
    {
        EXPECT_EQ(button->minimumWidth(), 15);
        EXPECT_EQ(button->maximumWidth(), 15);
        EXPECT_TRUE(button->isFlat());
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        EXPECT_EQ(button->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    }
    for (QPushButton* reset : {c.rgbResetButton, c.blackBodyResetButton, c.xyzResetButton})
    {
        EXPECT_EQ(reset->text(), "Reset");
        EXPECT_EQ(reset->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
        EXPECT_EQ(reset->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    EXPECT_EQ(c.minimizeButton->text(), "Layer Name");
    EXPECT_EQ(c.minimizeButton->minimumHeight(), 15);
    EXPECT_EQ(c.minimizeButton->maximumHeight(), 15);
    EXPECT_TRUE(c.minimisedLayerColor->isFlat());
    EXPECT_EQ(c.enabled_checkbox->maximumSize(), QSize(20, 15));
    EXPECT_TRUE(c.enabled_checkbox->text().isEmpty());
}

TEST(LayerControlTest, TheSignalAndSlotsInMetaObjectOrder)
{
    const QMetaObject& mo = LayerControl::staticMetaObject;
    std::vector<std::string> methods;
    // Only the class's own methods are listed. The meta-object compiler puts signals before slots,
    // so the signal is at methodOffset itself.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        methods.push_back(mo.method(i).methodSignature().toStdString());
    const std::vector<std::string> expected = {
        "layerChanged()",       "resetRGB()",       "resetBlackbody()",   "resetXYZ()",
        "onRGBButtonClicked()", "onLayerChanged()", "onMinimizeClicked()"};
    EXPECT_EQ(methods, expected);
    EXPECT_EQ(mo.method(mo.methodOffset()).methodType(), QMetaMethod::Signal);
}

TEST(LayerControlTest, ANewControlShowsTheUnitXYZPage)
{
    LayerControl c;
    EXPECT_EQ(c.LayerGroup->currentWidget(), c.tabXyz);
    EXPECT_EQ(c.xSpin->value(), 1.0);
    EXPECT_EQ(c.ySpin->value(), 1.0);
    EXPECT_EQ(c.zSpin->value(), 1.0);
    EXPECT_EQ(c.xyzGainSpin->value(), 1.0);
    EXPECT_TRUE(c.enabled_checkbox->isChecked());
    EXPECT_TRUE(c.isLayerEnabled());
    // isHidden tells whether the widget itself was hidden, which works on a control that is not on
    // screen. isVisible would be false for both widgets here.
    EXPECT_TRUE(c.minimisedLayerColor->isHidden());
    EXPECT_FALSE(c.layerFrame->isHidden());
    // XYZ (1, 1, 1) gives linear sRGB of about (1.205, 0.948, 0.909). Raised to 1/2.2 and
    // multiplied by 255, green is 248.9 and blue 244.2, cut off to 248 and 244, while red is held
    // at 255.
    EXPECT_EQ(styleSheet(c.buttonXyzColor), "border: 1px solid rgb(80, 80, 80); padding: 0px; "
                                            "background-color: rgb(255, 248, 244);");
    EXPECT_EQ(styleSheet(c.minimisedLayerColor), styleOf(255, 248, 244));

    const LayerSettingRef setting = c.getLayerSetting();
    // The button's initial text "Layer Name" is only a placeholder and must not come back as the
    // name.
    EXPECT_TRUE(setting->name.empty());
    EXPECT_TRUE(setting->enabled);
    ASSERT_TRUE(setting->layer_scale.nonNull());
    EXPECT_EQ(setting->layer_scale->getType(), LayerScale::XYZ);
}

TEST(LayerControlTest, TheScaleFollowsTheCurrentPage)
{
    LayerControl c;
    LayerScaleRef scale = c.getLayerScale();
    // A fatal check, because the static_cast that follows does not verify the type itself.
    ASSERT_EQ(scale->getType(), LayerScale::XYZ);
    const auto& xyz = static_cast<const XYZLayerScale&>(*scale);
    EXPECT_EQ(xyz.xyz[0], 1.0);
    EXPECT_EQ(xyz.xyz[1], 1.0);
    EXPECT_EQ(xyz.xyz[2], 1.0);
    EXPECT_EQ(xyz.gain, 1.0);

    c.LayerGroup->setCurrentWidget(c.tabBlackbody);
    // Assigning a new record may free the old one, so the reference xyz must not be used from here
    // on.
    scale = c.getLayerScale();
    ASSERT_EQ(scale->getType(), LayerScale::BLACK_BODY);
    EXPECT_EQ(static_cast<const BlackBodyLayerScale&>(*scale).temperature, 6500.0);
    EXPECT_EQ(static_cast<const BlackBodyLayerScale&>(*scale).gain, 1.0);

    c.LayerGroup->setCurrentWidget(c.tabRgb);
    scale = c.getLayerScale();
    ASSERT_EQ(scale->getType(), LayerScale::RGB);
    const auto& rgb = static_cast<const RGBLayerScale&>(*scale);
    EXPECT_EQ(rgb.rgb[0], 1.0);
    EXPECT_EQ(rgb.rgb[1], 1.0);
    EXPECT_EQ(rgb.rgb[2], 1.0);
    EXPECT_EQ(rgb.gain, 1.0);

    // Each call makes a new record.
    EXPECT_NE(c.getLayerScale().getPointer(), scale.getPointer());
}

TEST(LayerControlTest, PageColours)
{
    LayerControl c;
    c.LayerGroup->setCurrentWidget(c.tabRgb);
    // The components are divided by the largest and scaled to 255. For (2, 1, 0) that is (1, 0.5,
    // 0), and 127.5 is cut off to 127; with the display power of 1/2.2 the green would be 186.
    const struct
    {
        double r, g, b, gain;
        int R, G, B;
    } rgb_cases[] = {
        {2, 1, 0, 1, 255, 127, 0}, // the hue of the largest component, no display power
        {0, 0, 0, 1, 0, 0, 0},
        {0.5, 0.5, 0.5, 7, 255, 255, 255}, // the brightness is not shown
        {0.000005, 0, 0, 1, 0, 0, 0},      // below 1e-5 counts as black
    };
    for (const auto& k : rgb_cases)
    {
        c.redSpin->setValue(k.r);
        c.greenSpin->setValue(k.g);
        c.blueSpin->setValue(k.b);
        c.rgbGainSpin->setValue(k.gain);
        EXPECT_EQ(styleSheet(c.buttonRgbColor), styleOf(k.R, k.G, k.B)) << k.r << " " << k.g;
        // The minimised patch shows the colour of the current page, so it has to agree with the
        // page's button after each change.
        EXPECT_EQ(styleSheet(c.minimisedLayerColor), styleOf(k.R, k.G, k.B));
    }

    c.LayerGroup->setCurrentWidget(c.tabBlackbody);
    for (double t : {1000.0, 3200.0, 6500.0, 10000.0})
        for (double gain : {1.0, 0.0, 40.0})
        {
            c.blackBodyTempSpin->setValue(t);
            c.blackBodyGainSpin->setValue(gain);
            // The expected colour takes only the temperature. Even a gain of 0 must not turn the
            // patch black.
            EXPECT_EQ(styleSheet(c.buttonBlackBodyColor), blackBodyStyle(t)) << t << " " << gain;
            EXPECT_EQ(styleSheet(c.minimisedLayerColor), blackBodyStyle(t));
        }

    // XYZ: normalised to its largest component; a negative display component shows as 0.
    c.LayerGroup->setCurrentWidget(c.tabXyz);
    c.xSpin->setValue(2);
    c.ySpin->setValue(2);
    c.zSpin->setValue(2);
    // Normalising (2, 2, 2) gives (1, 1, 1), hence the colour of a new control.
    EXPECT_EQ(styleSheet(c.buttonXyzColor), styleOf(255, 248, 244));
    c.xSpin->setValue(0);
    c.ySpin->setValue(0);
    // The green that results is 0.0416 to the power 1/2.2, about 0.2356, times 255, which is 60
    // after cutting off. Blue exceeds 1 and is held at 255.
    c.zSpin->setValue(1);
    // (0, 0, 1) gives linear sRGB (-0.4985, 0.0416, 1.0572).
    EXPECT_EQ(styleSheet(c.buttonXyzColor),
              styleOf(0, int(std::pow(0.04155607, 1 / 2.2) * 255), 255));
    // Now the largest component is 0, so there is nothing to normalise by, and the result must be
    // plain black.
    c.zSpin->setValue(0);
    EXPECT_EQ(styleSheet(c.buttonXyzColor), styleOf(0, 0, 0));
}

TEST(LayerControlTest, APageColourButtonIsOnlyUpdatedWhileItsPageIsCurrent)
{
    LayerControl c;
    c.redSpin->setValue(0); // the RGB page is not current
    // An empty style sheet means that the button has not been coloured at all so far: the new
    // control only coloured the XYZ page.
    EXPECT_EQ(styleSheet(c.buttonRgbColor), "");
    c.LayerGroup->setCurrentWidget(c.tabRgb);
    // The switch of page catches up on the earlier edit: (0, 1, 1) becomes (0, 255, 255).
    EXPECT_EQ(styleSheet(c.buttonRgbColor), styleOf(0, 255, 255));
    EXPECT_EQ(styleSheet(c.minimisedLayerColor), styleOf(0, 255, 255));
}

// The dialog starts at the hue at full intensity; a picked colour changes the hue while the
// largest component keeps its value, and a cancel changes nothing.
TEST(LayerControlTest, TheColourDialogChangesTheHueAndKeepsTheLargestComponent)
{
    // The start colour is (0.5, 2, 1) divided by 2, or (0.25, 1, 0.5), which is shown as (63, 255,
    // 127). Picking pure red keeps the largest value of 2 and moves it to red, giving (2, 0, 0).
    // All three values change, hence three emissions.
    const struct
    {
        bool accept;
        double r, g, b;
        int emitted;
        std::string patch;
    } answers[] = {{true, 2, 0, 0, 3, styleOf(255, 0, 0)}, // one emission per changed value
                   {false, 0.5, 2, 1, 0, styleOf(63, 255, 127)}};
    for (const auto& a : answers)
    {
        SCOPED_TRACE(a.accept ? "red picked" : "cancelled");
        LayerControl c;
        c.LayerGroup->setCurrentWidget(c.tabRgb);
        c.redSpin->setValue(0.5);
        c.greenSpin->setValue(2);
        c.blueSpin->setValue(1);
        // Made after the three values are set, as setting them emits too.
        QSignalSpy spy(&c, &LayerControl::layerChanged);
        QColor shown;
        // The answer has to be in place before the click, because the dialog is open and waiting
        // for it while the click is being handled.
        guitest::DialogCloser closer;
        closer.answerWith(
            [&](QWidget* dialog)
            {
                auto* colour_dialog = qobject_cast<QColorDialog*>(dialog);
                // A fatal check inside the lambda leaves only the lambda, not the test, so the
                // checks after the click still run.
                ASSERT_NE(colour_dialog, nullptr);
                // Read before the next line replaces the colour the dialog started with.
                shown = colour_dialog->currentColor();
                // In the cancelled case blue is chosen first, so that a control which took over
                // the dialog's colour in spite of the cancel would be noticed.
                colour_dialog->setCurrentColor(a.accept ? QColor(255, 0, 0) : QColor(0, 0, 255));
                if (a.accept)
                    colour_dialog->accept();
                else
                    colour_dialog->reject();
            });
        c.buttonRgbColor->click();
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "Pick Colour");
        EXPECT_EQ(shown, QColor(63, 255, 127));
        EXPECT_EQ(c.redSpin->value(), a.r);
        EXPECT_EQ(c.greenSpin->value(), a.g);
        EXPECT_EQ(c.blueSpin->value(), a.b);
        EXPECT_EQ(spy.count(), a.emitted);
        EXPECT_EQ(styleSheet(c.buttonRgbColor), a.patch);
        EXPECT_EQ(styleSheet(c.minimisedLayerColor), a.patch);
    }
}

TEST(LayerControlTest, EachResetEmitsOnceAndKeepsTheCurrentPage)
{
    LayerControl c;
    // controls and values go together by index: values[i] is what controls[i] must show after the
    // reset.
    struct Reset
    {
        QPushButton* button;
        std::vector<RealControl*> controls;
        std::vector<double> values;
    };
    const Reset resets[] = {
        {c.rgbResetButton, {c.redSpin, c.greenSpin, c.blueSpin, c.rgbGainSpin}, {1, 1, 1, 1}},
        {c.blackBodyResetButton, {c.blackBodyTempSpin, c.blackBodyGainSpin}, {6500, 1}},
        {c.xyzResetButton, {c.xSpin, c.ySpin, c.zSpin, c.xyzGainSpin}, {1, 1, 1, 1}},
    };
    // Every reset is tried on every page, including those where its own controls are not on the
    // current page.
    for (QWidget* page : {c.tabRgb, c.tabBlackbody, c.tabXyz})
        for (const Reset& reset : resets)
        {
            SCOPED_TRACE(reset.button->objectName().toStdString() + " on " +
                         page->objectName().toStdString());
            c.LayerGroup->setCurrentWidget(page);
            // Differs from all the reset values, so each control has something to reset. The
            // temperature cannot go below 1000 and ends there, which is still not 6500.
            for (RealControl* control : reset.controls)
                control->setValue(2.5);
            QSignalSpy spy(&c, &LayerControl::layerChanged);
            reset.button->click();
            // One emission for the whole reset, although it changes up to four values.
            EXPECT_EQ(spy.count(), 1);
            EXPECT_EQ(c.LayerGroup->currentWidget(), page);
            for (size_t i = 0; i < reset.controls.size(); ++i)
                EXPECT_EQ(reset.controls[i]->value(), reset.values[i]);
            // The control must not be left silent after a reset, or later edits would go unheard.
            EXPECT_FALSE(c.signalsBlocked());
        }

    // A control whose signals were blocked before stays blocked, and hears nothing.
    c.blockSignals(true);
    QSignalSpy spy(&c, &LayerControl::layerChanged);
    c.resetXYZ();
    // A reset has to restore the earlier blocking state; simply unblocking at the end would break
    // a caller that had blocked the control for its own reasons.
    EXPECT_TRUE(c.signalsBlocked());
    EXPECT_EQ(spy.count(), 0);
}

TEST(LayerControlTest, TheEnableBoxAndATabSwitchEmitOnce)
{
    LayerControl c;
    c.LayerGroup->setCurrentWidget(c.tabRgb);
    c.redSpin->setValue(0.2);
    QSignalSpy spy(&c, &LayerControl::layerChanged);
    // Kept to show that switching the layer off does not alter its colour.
    const std::string patch = styleSheet(c.minimisedLayerColor);
    c.enabled_checkbox->click();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(c.isLayerEnabled());
    EXPECT_EQ(styleSheet(c.minimisedLayerColor), patch);
    EXPECT_FALSE(c.getLayerSetting()->enabled);
    c.enabled_checkbox->click();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(c.isLayerEnabled());

    spy.clear();
    c.LayerGroup->setCurrentIndex(1);
    EXPECT_EQ(spy.count(), 1);
    // The patch changes with the page: the red of 0.2 set above no longer counts, and the start
    // temperature of 6500 does.
    EXPECT_EQ(styleSheet(c.minimisedLayerColor), blackBodyStyle(6500));
    c.LayerGroup->setCurrentIndex(1); // no switch
    EXPECT_EQ(spy.count(), 1);
}

TEST(LayerControlTest, TypedGainsAndTheGainSlider)
{
    LayerControl c;
    QSignalSpy spy(&c, &LayerControl::layerChanged);
    // The XYZ page is the current one in a new control, so this gain is also the one that
    // getLayerScale returns below.
    typeInto(c.xyzGainSpin, "50");
    EXPECT_EQ(c.xyzGainSpin->value(), 50.0);
    // 50 lies beyond the 0 to 10 covered by the slider, which stops at its end.
    EXPECT_EQ(c.xyzGainSpin->realSlider->value(), 100);
    // Two digits were typed but only one change is heard, so the value is taken over on Enter and
    // not after each key.
    EXPECT_EQ(spy.count(), 1);
    c.xyzGainSpin->realSlider->setValue(50);
    // Position 50 of 100 on a span of 0 to 10. The value comes from a calculation, so the
    // comparison allows for rounding in the last places.
    EXPECT_DOUBLE_EQ(c.xyzGainSpin->value(), 5.0);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_DOUBLE_EQ(static_cast<const XYZLayerScale&>(*c.getLayerScale()).gain, 5.0);

    // Junk and out-of-range text leave the value as it is, or clamp it to the range.
    typeInto(c.xyzGainSpin, "abc");
    EXPECT_DOUBLE_EQ(c.xyzGainSpin->value(), 5.0);
    typeInto(c.xSpin, "-3");
    // Only the range is checked from here on, as keeping the old value and clamping the typed one
    // are both accepted.
    EXPECT_GE(c.xSpin->value(), 0.0);
    typeInto(c.blackBodyTempSpin, "99999");
    EXPECT_LE(c.blackBodyTempSpin->value(), 10000.0);
    EXPECT_GE(c.blackBodyTempSpin->value(), 1000.0);
}

TEST(LayerControlTest, ASettingFillsTheControlAndComesBack)
{
    LayerControl c;
    // The bytes c3 a9 are an e with an acute accent in UTF-8. The letter t can follow directly
    // because it is no hexadecimal digit; a letter from a to f would be read as part of the
    // escape.
    const Vestra::String name("Sun \xc3\xa9t\xc3\xa9");
    // The second round fills a control that already holds the same scale, so only the box has to
    // change.
    for (bool enabled : {true, false})
    {
        const LayerSetting setting(name, LayerScaleRef(new BlackBodyLayerScale(3200, 4)), enabled);
        c.setLayerSetting(setting);
        EXPECT_EQ(c.LayerGroup->currentWidget(), c.tabBlackbody);
        EXPECT_EQ(c.blackBodyTempSpin->value(), 3200.0);
        EXPECT_EQ(c.blackBodyGainSpin->value(), 4.0);
        // The text must be decoded as UTF-8; read as Latin-1, each accented letter would turn into
        // two characters.
        EXPECT_EQ(c.minimizeButton->text(), QString::fromUtf8("Sun \xc3\xa9t\xc3\xa9"));
        EXPECT_EQ(c.enabled_checkbox->isChecked(), enabled);
        EXPECT_EQ(styleSheet(c.minimisedLayerColor), blackBodyStyle(3200));

        const LayerSettingRef back = c.getLayerSetting();
        EXPECT_EQ(back->name, name);
        EXPECT_EQ(back->enabled, enabled);
        ASSERT_EQ(back->layer_scale->getType(), LayerScale::BLACK_BODY);
        const auto& bb = static_cast<const BlackBodyLayerScale&>(*back->layer_scale);
        EXPECT_EQ(bb.temperature, 3200.0);
        EXPECT_EQ(bb.gain, 4.0);
        // The control hands out a record of its own and not the one it was filled from, so a
        // change to either does not reach the other.
        EXPECT_NE(back->layer_scale.getPointer(), setting.layer_scale.getPointer());
    }

    const LayerSetting rgb(name, LayerScaleRef(new RGBLayerScale(0.5, 2, 1.5, 3)), true);
    c.setLayerSetting(rgb);
    EXPECT_EQ(c.LayerGroup->currentWidget(), c.tabRgb);
    EXPECT_EQ(c.redSpin->value(), 0.5);
    EXPECT_EQ(c.greenSpin->value(), 2.0);
    EXPECT_EQ(c.blueSpin->value(), 1.5);
    EXPECT_EQ(c.rgbGainSpin->value(), 3.0);
    // (0.5, 2, 1.5) divided by 2 is (0.25, 1, 0.75), which gives 63, 255 and 191 after cutting
    // off. The gain of 3 has no effect.
    EXPECT_EQ(styleSheet(c.minimisedLayerColor), styleOf(63, 255, 191));

    // Values beyond the controls' ranges are clamped by them.
    const LayerSetting xyz(name, LayerScaleRef(new XYZLayerScale(0.25, 9, 0.5, 250)), true);
    c.setLayerSetting(xyz);
    EXPECT_EQ(c.LayerGroup->currentWidget(), c.tabXyz);
    // Holds the record for as long as the reference below is used; a cast of the temporary result
    // would leave that reference dangling.
    const LayerScaleRef clamped = c.getLayerScale();
    const auto& back = static_cast<const XYZLayerScale&>(*clamped);
    EXPECT_EQ(back.xyz[0], 0.25);
    // The 9 was held at the limit of 5 and, below, the gain of 250 at 100, so such a setting does
    // not come back unchanged.
    EXPECT_EQ(back.xyz[1], 5.0);
    EXPECT_EQ(back.xyz[2], 0.5);
    EXPECT_EQ(back.gain, 100.0);
}

TEST(LayerControlTest, ASettingWithoutAKnownScaleSetsOnlyTheNameAndTheBox)
{
    // A null scale and one of an unknown type must be treated alike.
    for (const LayerScaleRef& scale : {LayerScaleRef(), LayerScaleRef(new OtherLayerScale)})
    {
        LayerControl c;
        c.LayerGroup->setCurrentWidget(c.tabRgb);
        // A value other than the start value of 1, so that a control which fell back to its
        // defaults would be noticed.
        c.redSpin->setValue(3);
        const std::string patch = styleSheet(c.minimisedLayerColor);
        c.setLayerSetting(LayerSetting(Vestra::String("Lamp"), scale, false));
        // Neither the page nor any scale value may move, as there is nothing to fill them from.
        // The name and the box are still taken over.
        EXPECT_EQ(c.LayerGroup->currentWidget(), c.tabRgb);
        EXPECT_EQ(c.redSpin->value(), 3.0);
        EXPECT_EQ(c.blackBodyTempSpin->value(), 6500.0);
        EXPECT_EQ(c.minimizeButton->text(), "Lamp");
        EXPECT_FALSE(c.isLayerEnabled());
        EXPECT_EQ(styleSheet(c.minimisedLayerColor), patch);
        EXPECT_EQ(c.getLayerSetting()->name, Vestra::String("Lamp"));
    }
}

TEST(LayerControlTest, FillingAConnectedControlIsHeard)
{
    LayerControl c;
    QSignalSpy spy(&c, &LayerControl::layerChanged);
    // The page switch, the temperature and the gain, and the box.
    c.setLayerSetting(
        LayerSetting(Vestra::String("L"), LayerScaleRef(new BlackBodyLayerScale(3200, 4)), false));
    // XYZ to Blackbody, 6500 to 3200, 1 to 4 and checked to unchecked make four separate
    // emissions. The name changes as well but emits nothing. A listener therefore hears of
    // half-filled states before the last one.
    EXPECT_EQ(spy.count(), 4);
    // Nothing changes the second time.
    spy.clear();
    c.setLayerSetting(
        LayerSetting(Vestra::String("L"), LayerScaleRef(new BlackBodyLayerScale(3200, 4)), false));
    // The same setting again leaves every widget at its value, and Qt's widgets signal only real
    // changes.
    EXPECT_EQ(spy.count(), 0);
}

TEST(LayerControlTest, MinimisingHidesThePagesAndShowsThePatch)
{
    LayerControl c;
    // isVisible below can only be true when the parent is on screen as well.
    c.show();
    QSignalSpy spy(&c, &LayerControl::layerChanged);
    c.minimizeButton->click();
    EXPECT_TRUE(c.layerFrame->isHidden());
    EXPECT_FALSE(c.minimisedLayerColor->isHidden());
    EXPECT_TRUE(c.minimisedLayerColor->isVisible());
    c.minimizeButton->click();
    EXPECT_FALSE(c.layerFrame->isHidden());
    EXPECT_TRUE(c.minimisedLayerColor->isHidden());
    // Minimising alters only the view and not the layer, so listeners must not be told of a
    // change.
    EXPECT_EQ(spy.count(), 0);
}
