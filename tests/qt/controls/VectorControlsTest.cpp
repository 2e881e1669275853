/*
 * Checks the controls that edit a vector through one spin box per component. Each test sets values
 * on a control and reads them back from it, from its spin boxes and from a spy on valueChanged.
 * The helpers turn the recorded signals into rows of doubles, so a whole sequence of emissions can
 * be compared at once, including the half-updated vectors in between.
 */
#include "qt/controls/Vec2dControl.h"
#include "qt/controls/Vec3dControl.h"
#include "qt/controls/VestraDoubleSpinBox.h"

#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Gives one row for each emission, oldest first. The components are unpacked into plain doubles,
// which gtest can compare and print.
std::vector<std::vector<double>> vec3s(const QSignalSpy& spy)
{
    std::vector<std::vector<double>> out;
    for (const QList<QVariant>& args : spy)
    {
        const Vec3d v = args.at(0).value<Vec3d>();
        out.push_back({v.x, v.y, v.z});
    }
    return out;
}

// Works as vec3s does, with two components in a row.
std::vector<std::vector<double>> vec2s(const QSignalSpy& spy)
{
    std::vector<std::vector<double>> out;
    for (const QList<QVariant>& args : spy)
    {
        const Vec2d v = args.at(0).value<Vec2d>();
        out.push_back({v.x, v.y});
    }
    return out;
}

using Rows = std::vector<std::vector<double>>;

} // namespace

TEST(Vec3dControlTest, ANewControlHoldsZeroAndClampsToQtsDefaultRange)
{
    Vec3dControl control;
    const Vec3d v = control.value();
    EXPECT_EQ((std::vector<double>{v.x, v.y, v.z}), (std::vector<double>{0, 0, 0}));
    // The default range is 0 to 99.99, so -1 becomes 0 and 150 becomes 99.99, while 2.5 is kept.
    control.setValue(Vec3d(-1, 150, 2.5));
    const Vec3d w = control.value();
    EXPECT_EQ((std::vector<double>{w.x, w.y, w.z}), (std::vector<double>{0, 99.99, 2.5}));
    // Standard spin boxes of 4 decimals.
    EXPECT_EQ(control.spinZ->text(), "2.5000");
    // A failed cast shows that these boxes are not of the trimming kind, which is why 2.5 keeps
    // its zeros as "2.5000".
    EXPECT_EQ(qobject_cast<VestraDoubleSpinBox*>(control.spinX), nullptr);
    EXPECT_EQ(control.lblX->text(), "X");
    EXPECT_EQ(control.lblZ->text(), "Z");
}

TEST(Vec3dControlTest, SetValueEmitsOncePerChangedComponent)
{
    Vec3dControl control;
    QSignalSpy spy(&control, &Vec3dControl::valueChanged);
    control.setValue(Vec3d(1, 2, 3));
    // The components are set in the order x, y, z and each change is reported at once, so the
    // first two rows still hold the old zeros. A listener sees these intermediate vectors.
    EXPECT_EQ(vec3s(spy), (Rows{{1, 0, 0}, {1, 2, 0}, {1, 2, 3}}));
    // Setting equal values changes no spin box, so the count stays at 3.
    control.setValue(Vec3d(1, 2, 3));
    EXPECT_EQ(spy.count(), 3);
    control.setValue(Vec3d(1, 5, 3));
    EXPECT_EQ(vec3s(spy).back(), (std::vector<double>{1, 5, 3}));
    EXPECT_EQ(spy.count(), 4);

    // Blocked, as a host fills it: the spin boxes change, the control says nothing.
    control.blockSignals(true);
    control.setValue(Vec3d(7, 8, 9));
    control.blockSignals(false);
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(control.value().y, 8.0);

    // A user's edit of one component reports the whole vector.
    control.spinY->setValue(4);
    // The 7 and 9 come from the blocked setValue above, so the signal reads the current boxes and
    // not the last vector it announced.
    EXPECT_EQ(vec3s(spy).back(), (std::vector<double>{7, 4, 9}));
}

TEST(Vec3dControlTest, RangeLabelsSuffixAndFourDecimals)
{
    Vec3dControl control;
    // The range comes before the value: under the default one, -500 would be clamped to 0 and 999
    // to 99.99.
    control.setRange(-1000, 1000, 0.25);
    control.setLabels("U", "V", "W");
    control.setSuffix(" m");
    control.setValue(Vec3d(-500, 0.123456, 999));
    const Vec3d v = control.value();
    EXPECT_EQ(v.x, -500.0);
    // The stored value is rounded to four decimals, not just its text: 0.123456 becomes 0.1235.
    EXPECT_EQ(v.y, 0.1235);
    EXPECT_EQ(v.z, 999.0);
    EXPECT_EQ(control.spinY->text(), "0.1235 m");
    for (QDoubleSpinBox* spin : {control.spinX, control.spinY, control.spinZ})
    {
        EXPECT_EQ(spin->minimum(), -1000.0);
        EXPECT_EQ(spin->maximum(), 1000.0);
        EXPECT_EQ(spin->singleStep(), 0.25);
    }
    EXPECT_EQ(control.lblX->text(), "U");
    EXPECT_EQ(control.lblY->text(), "V");
    EXPECT_EQ(control.lblZ->text(), "W");
}

TEST(Vec2dControlTest, TwelveDecimalsTrimmedAndOneEmissionPerChangedComponent)
{
    Vec2dControl control;
    EXPECT_NE(qobject_cast<VestraDoubleSpinBox*>(control.spinX), nullptr);
    QSignalSpy spy(&control, &Vec2dControl::valueChanged);
    control.setValue(Vec2d(0.123456, 1.5));
    // With twelve decimals 0.123456 is kept exactly, and the two changed components give two
    // emissions, the first with y still 0.
    EXPECT_EQ(vec2s(spy), (Rows{{0.123456, 0}, {0.123456, 1.5}}));
    EXPECT_EQ(control.spinX->value(), 0.123456);
    EXPECT_EQ(control.spinX->text(), "0.123456");
    EXPECT_EQ(control.spinY->text(), "1.5");
    control.setValue(Vec2d(0.123456, 1.5));
    EXPECT_EQ(spy.count(), 2);

    control.setRange(-5, 5, 0.5);
    control.setLabels("U", "V");
    // The signal carries the clamped value: -7 is outside the new range and is reported as -5.
    control.setValue(Vec2d(-7, 2));
    EXPECT_EQ(vec2s(spy).back(), (std::vector<double>{-5, 2}));
    EXPECT_EQ(control.spinY->singleStep(), 0.5);
    EXPECT_EQ(control.lblX->text(), "U");
    EXPECT_EQ(control.lblY->text(), "V");
}
