/*
 * Checks that DisplayUnit converts a stored value to a displayed one and back by a single scale,
 * with a unitless default that changes nothing.
 */
#include "qt/controls/DisplayUnit.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(DisplayUnitTest, TheDefaultIsUnitless)
{
    const DisplayUnit unit;
    EXPECT_EQ(unit.getName(), "Unitless");
    EXPECT_EQ(unit.getSuffix(), "");
    EXPECT_EQ(unit.getScale(), 1.0);
    EXPECT_EQ(unit.toDisplay(0.37), 0.37);
    EXPECT_EQ(unit.toInternal(-4.5), -4.5);
}

TEST(DisplayUnitTest, ValuesPassBetweenTheNodeAndTheDisplay)
{
    const DisplayUnit micrometres(QString::fromUtf8("Micrometres"), QString::fromUtf8(" µm"), 1e-6);
    EXPECT_EQ(micrometres.getName(), "Micrometres");
    EXPECT_EQ(micrometres.getSuffix(), QString::fromUtf8(" µm"));
    EXPECT_DOUBLE_EQ(micrometres.toDisplay(2.5e-6), 2.5);
    EXPECT_DOUBLE_EQ(micrometres.toInternal(3.0), 3e-6);

    const DisplayUnit units[] = {micrometres, DisplayUnit("Metres", " m", 1.0),
                                 DisplayUnit("Nanometres", " nm", 1e-9),
                                 DisplayUnit("Kilo", " k", 1e3), DisplayUnit("Third", "", 1.0 / 3)};
    // The values include zero, negatives and magnitudes from 1e-12 to 1e9.
    const double values[] = {0.0, 1.0, -2.5, 1e-12, 3.14159, 123456.789, -1e9, 7e-7};
    for (const DisplayUnit& unit : units)
        for (double x : values)
        {
            // Going there and back may cost a few rounding steps, so the bound is relative, 1e-15
            // of the value. For 0.0 the bound is itself 0, so zero has to return exactly.
            const double back = unit.toDisplay(unit.toInternal(x));
            EXPECT_LE(std::fabs(back - x), 1e-15 * std::fabs(x))
                << unit.getName().toStdString() << " " << x;
        }
}
