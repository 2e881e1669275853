/*
 * Checks how the spin box turns numbers into text and how it rounds and clamps them. A table of
 * locale, value and decimals drives the text test, and a second test covers the defaults and the
 * stored value.
 */
#include "qt/controls/VestraDoubleSpinBox.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace
{

// One row of the table; a negative decimals value leaves the box at its own default.
struct TextCase
{
    const char* locale;
    double value;
    int decimals;
    const char* text;
};

class VestraDoubleSpinBoxTextTest : public ::testing::TestWithParam<TextCase>
{
};

} // namespace

TEST_P(VestraDoubleSpinBoxTextTest, TextFromValue)
{
    const TextCase& c = GetParam();
    VestraDoubleSpinBox spin;
    spin.setLocale(QLocale(QString::fromLatin1(c.locale)));
    if (c.decimals >= 0)
        spin.setDecimals(c.decimals);
    // Compared as UTF-8 strings, so that a failure prints readable text.
    EXPECT_EQ(spin.textFromValue(c.value).toStdString(), c.text);
}

// Trailing zeros are dropped down to one decimal, so 16 gives "16.0", but with 0 decimals there is
// no point at all. 1e-13 is below the twelfth decimal and gives "0.0". The de_DE rows expect a
// decimal comma.
INSTANTIATE_TEST_SUITE_P(
    Table, VestraDoubleSpinBoxTextTest,
    ::testing::Values(
        TextCase{"C", 16, -1, "16.0"}, TextCase{"C", 0.1, -1, "0.1"}, TextCase{"C", 2.5, -1, "2.5"},
        TextCase{"C", -3, -1, "-3.0"}, TextCase{"C", 1234.5, -1, "1234.5"},
        TextCase{"C", 0, -1, "0.0"}, TextCase{"C", 1e-13, -1, "0.0"},
        TextCase{"C", 0.123456789012, -1, "0.123456789012"}, TextCase{"C", 100, 0, "100"},
        TextCase{"C", 1000, 0, "1000"}, TextCase{"C", 2.5, 1, "2.5"}, TextCase{"C", 3, 1, "3.0"},
        // A locale whose group separator is ",": none from 1000 on.
        TextCase{"en_US", 1000000, -1, "1000000.0"}, TextCase{"en_US", -98765.25, -1, "-98765.25"},
        TextCase{"en_US", 999.5, -1, "999.5"}, TextCase{"de_DE", 2.5, -1, "2,5"},
        TextCase{"de_DE", 16, -1, "16,0"}, TextCase{"de_DE", 1234567.125, -1, "1234567,125"},
        TextCase{"de_DE", 100, 0, "100"}));

TEST(VestraDoubleSpinBoxTest, TwelveDecimalsAndQtsDefaults)
{
    VestraDoubleSpinBox spin;
    EXPECT_EQ(spin.decimals(), 12);
    EXPECT_EQ(spin.minimum(), 0.0);
    EXPECT_EQ(spin.maximum(), 99.99);
    EXPECT_EQ(spin.singleStep(), 1.0);
    // Values are rounded to 12 decimals and clamped.
    spin.setValue(0.1234567890123456);
    EXPECT_EQ(spin.value(), 0.123456789012);
    spin.setValue(150);
    EXPECT_EQ(spin.value(), 99.99);
    EXPECT_EQ(spin.text(), "99.99");
    spin.setSuffix(" m");
    EXPECT_EQ(spin.text(), "99.99 m");
}
