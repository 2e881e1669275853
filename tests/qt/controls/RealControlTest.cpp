#include "qt/controls/RealControl.h"

#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// Every case runs with the widget locale C and de_DE, whose decimal point is ",".
class RealControlTest : public ::testing::TestWithParam<const char*>
{
protected:
    RealControlTest() { control.setLocale(QLocale(QString::fromLatin1(GetParam()))); }

    QString decimal(const char* c_text) const
    {
        return QString::fromLatin1(c_text).replace('.', control.locale().decimalPoint());
    }

    // A control over the slider range [lo, hi] with n positions and the spin range [spin_lo,
    // spin_hi], set up as the pages do, with its signals blocked.
    void setUp(double lo, double hi, int n, double spin_lo, double spin_hi)
    {
        const QSignalBlocker blocker(&control);
        control.setMinimum(spin_lo);
        control.setMaximum(spin_hi);
        control.setSliderMinimum(lo);
        control.setSliderMaximum(hi);
        control.setSliderResolution(n);
    }

    int position() const { return control.realSlider->value(); }

    // Selects the spin box's text and types over it.
    void type(const QString& text)
    {
        QLineEdit* edit = control.realSpin->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    RealControl control;
};

} // namespace

TEST_P(RealControlTest, ANewControlShowsOneWithTheSliderAtItsRightEnd)
{
    EXPECT_EQ(control.value(), 1.0);
    EXPECT_EQ(control.realSpin->text(), decimal("1.0"));
    EXPECT_EQ(position(), 100);
    EXPECT_EQ(control.realSlider->minimum(), 0);
    EXPECT_EQ(control.realSlider->maximum(), 100);
    EXPECT_EQ(control.realSlider->singleStep(), 1);
    EXPECT_EQ(control.realSpin->minimum(), 0.0);
    EXPECT_EQ(control.realSpin->maximum(), 1.0);
    EXPECT_EQ(control.realSpin->singleStep(), 0.1);
    EXPECT_EQ(control.realSpin->decimals(), 12);
    EXPECT_EQ(control.objectName(), "RealControl");
    EXPECT_EQ(control.realSpin->maximumWidth(), 70);
}

TEST_P(RealControlTest, SliderPositionsAndValuesOverZeroToTen)
{
    setUp(0, 10, 100, 0, 10);
    QSignalSpy spy(&control, &RealControl::valueChanged);
    control.realSlider->setValue(37);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(spy.at(0).at(0).toDouble(), 3.7);
    EXPECT_DOUBLE_EQ(control.value(), 3.7);
    EXPECT_EQ(control.realSpin->text(), decimal("3.7"));

    // Truncated, not rounded.
    control.setValue(3.75);
    EXPECT_EQ(position(), 37);
    control.setValue(3.79999);
    EXPECT_EQ(position(), 37);
    control.setValue(0);
    EXPECT_EQ(position(), 0);
    control.setValue(10);
    EXPECT_EQ(position(), 100);
    // Beyond the slider range the spin box is clamped to its own range.
    control.setValue(12);
    EXPECT_EQ(position(), 100);
    EXPECT_EQ(control.value(), 10.0);
    control.setValue(-1);
    EXPECT_EQ(position(), 0);
    EXPECT_EQ(control.value(), 0.0);
}

TEST_P(RealControlTest, TheSpinBoxMayHoldValuesBeyondTheSliderRange)
{
    setUp(0, 10, 100, 0, 10000);
    control.setValue(12);
    EXPECT_EQ(position(), 100);
    EXPECT_EQ(control.value(), 12.0);
    EXPECT_EQ(control.realSpin->text(), decimal("12.0"));
    control.setValue(9000.5);
    EXPECT_EQ(control.realSpin->text(), decimal("9000.5"));
    EXPECT_EQ(position(), 100);
}

TEST_P(RealControlTest, ANegativeSliderRange)
{
    setUp(-10, 10, 200, -10, 10);
    control.setValue(-10);
    EXPECT_EQ(position(), 0);
    control.setValue(0);
    EXPECT_EQ(position(), 100);
    control.setValue(10);
    EXPECT_EQ(position(), 200);
    control.setValue(-9.96);
    EXPECT_EQ(position(), 0);
    QSignalSpy spy(&control, &RealControl::valueChanged);
    control.realSlider->setValue(150);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(spy.at(0).at(0).toDouble(), 5.0);
}

TEST_P(RealControlTest, AnEmptySliderRangeOrAValueThatIsNoNumberParksTheSliderAtItsMinimum)
{
    // The tone-mapping page's scale 0 gives both slider ends 0.
    setUp(0, 0, 100, -1, 1);
    control.setValue(0.5);
    control.setValue(0);
    EXPECT_EQ(position(), 0);
    EXPECT_EQ(control.value(), 0.0);
    setUp(5, 5, 100, 0, 10);
    control.setValue(5);
    EXPECT_EQ(position(), 0);
    EXPECT_EQ(control.value(), 5.0);
    control.setValue(6);
    EXPECT_EQ(position(), 100);

    setUp(0, 10, 100, 0, 10);
    control.setValue(5);
    // The slider's place of a value that is no number is its minimum, and no NaN is ever
    // converted to an int (UBSan stops the test if one is). The spin box then clamps it as Qt
    // does, to its maximum, and the slider follows the value shown.
    ASSERT_TRUE(QMetaObject::invokeMethod(&control, "on_realSpin_valueChanged",
                                          Q_ARG(double, std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(position(), 0);
    control.setValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(control.value(), 10.0);
    EXPECT_EQ(position(), 100);
    control.setValue(std::numeric_limits<double>::infinity());
    EXPECT_EQ(position(), 100);
    control.setValue(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(position(), 0);

    // An infinite slider end leaves the place without a meaning too.
    setUp(0, std::numeric_limits<double>::infinity(), 100, 0, 10);
    control.setValue(3);
    EXPECT_EQ(position(), 0);
}

TEST_P(RealControlTest, ASliderOfResolutionZeroStandsForTheSliderMinimum)
{
    setUp(2, 8, 0, 0, 10);
    control.setValue(7);
    EXPECT_EQ(position(), 0);
    EXPECT_EQ(control.value(), 7.0);
    // Any position the slider reports maps to the slider minimum, without a division by 0.
    QSignalSpy spy(&control, &RealControl::valueChanged);
    for (int p : {0, 5})
        ASSERT_TRUE(
            QMetaObject::invokeMethod(&control, "on_realSlider_valueChanged", Q_ARG(int, p)));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toDouble(), 2.0);
    EXPECT_EQ(control.value(), 2.0);
}

TEST_P(RealControlTest, ANewResolutionDoesNotChangeTheValue)
{
    setUp(0, 10, 100, 0, 10);
    control.setValue(9);
    QSignalSpy spy(&control, &RealControl::valueChanged);
    // The slider's own clamping to the smaller range does not reach the value.
    control.setSliderResolution(50);
    control.setSliderMinimum(-10);
    control.setSliderMaximum(20);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(control.value(), 9.0);
    // The slider takes its new place at the next value change.
    control.setValue(5);
    EXPECT_EQ(position(), 25);
}

TEST_P(RealControlTest, OneValueChangedPerSliderPositionAndNoneFromTheSpinBox)
{
    setUp(0, 10, 100, 0, 10);
    QSignalSpy spy(&control, &RealControl::valueChanged);
    QSignalSpy spin_spy(control.realSpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
    for (int p = 10; p < 30; ++p)
        control.realSlider->setValue(p);
    EXPECT_EQ(spy.count(), 20);
    EXPECT_EQ(spin_spy.count(), 0);
    EXPECT_DOUBLE_EQ(spy.at(19).at(0).toDouble(), 2.9);
    // The same position again is no change.
    control.realSlider->setValue(29);
    EXPECT_EQ(spy.count(), 20);
    // The keyboard moves it too.
    QTest::keyClick(control.realSlider, Qt::Key_Right);
    EXPECT_EQ(spy.count(), 21);
    EXPECT_EQ(position(), 30);
    EXPECT_DOUBLE_EQ(control.value(), 3.0);
}

TEST_P(RealControlTest, SetValueEmitsOnlyARealChange)
{
    setUp(0, 10, 100, 0, 10);
    QSignalSpy spy(&control, &RealControl::valueChanged);
    control.setValue(4.5);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toDouble(), 4.5);
    EXPECT_EQ(position(), 45);
    control.setValue(4.5);
    // Equal after rounding to 12 decimals, or after clamping.
    control.setValue(4.5 + 1e-14);
    EXPECT_EQ(spy.count(), 1);
    control.setValue(10);
    control.setValue(11);
    EXPECT_EQ(spy.count(), 2);
}

TEST_P(RealControlTest, JunkTypedIntoTheSpinBoxIsRefused)
{
    // A control like a film speed's, whose range excludes every prefix of the junk.
    setUp(100, 200, 100, 100, 200);
    control.setValue(150);
    QSignalSpy spy(&control, &RealControl::valueChanged);
    for (const char* junk : {"abc", "--5", "1e3x"})
    {
        type(QString::fromLatin1(junk));
        QTest::keyClick(control.realSpin, Qt::Key_Return);
        EXPECT_EQ(control.value(), 150.0) << junk;
        EXPECT_EQ(position(), 50) << junk;
        EXPECT_EQ(control.realSpin->text(), decimal("150.0")) << junk;
    }
    EXPECT_EQ(spy.count(), 0);
}

TEST_P(RealControlTest, ANumberTypedIntoTheSpinBoxIsTaken)
{
    setUp(0, 10, 100, 0, 10);
    QSignalSpy spy(&control, &RealControl::valueChanged);
    // Taken when it is entered, not digit by digit.
    type(decimal("2.5"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(control.value(), 1.0);
    QTest::keyClick(control.realSpin, Qt::Key_Return);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toDouble(), 2.5);
    EXPECT_EQ(position(), 25);
    // Return again, or leaving the field, announces nothing new.
    QTest::keyClick(control.realSpin, Qt::Key_Return);
    EXPECT_EQ(spy.count(), 1);
    // Digits that would leave the range are refused as they are typed.
    type(QString::fromLatin1("12"));
    EXPECT_EQ(control.realSpin->text(), "1");
    QTest::keyClick(control.realSpin, Qt::Key_Return);
    EXPECT_EQ(control.value(), 1.0);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toDouble(), 1.0);
    EXPECT_EQ(position(), 10);
}

INSTANTIATE_TEST_SUITE_P(Locales, RealControlTest, ::testing::Values("C", "de_DE"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         { return std::string(info.param); });
