// Number text must not follow the process locale: a GUI toolkit sets it from the user's
// environment, and a German locale writes "1,500" through printf.
#include "foundation/StringUtils.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

TEST(StringUtilsLocale, NumberTextIgnoresACommaDecimalLocale)
{
    // Debian ships the locale sources but no compiled German locale; compile one privately.
    ExternalTool::ScratchDir dir;
    const ExternalTool::Result made =
        ExternalTool::run("localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "' 2>&1");
    setenv("LOCPATH", dir.path().c_str(), 1);
    if (made.exit_status != 0 || !std::setlocale(LC_ALL, "de_DE.UTF-8"))
    {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no German locale could be made: " << made.output;
    }
    char probe[32];
    std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
    const std::string locale_text = probe;

    const std::string fixed = StringUtils::doubleToStringNDecimalPlaces(1.5, 3);
    const std::string fixed_float = StringUtils::floatToStringNDecimalPlaces(0.25f, 2);
    const std::string scientific = StringUtils::doubleToStringScientific(12345.678, 2);
    const std::string nice = StringUtils::getNiceByteSize(1536);
    const std::string shortest = StringUtils::doubleToString(0.5);
    const std::string sig_figs = StringUtils::doubleToStringNSigFigs(0.0012345, 3);
    const double parsed = StringUtils::stringToDouble("2.5");
    const int32_t parsed_int = StringUtils::stringToInt(" -7");

    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");

    ASSERT_EQ(locale_text, "1,5"); // the locale really was in force
    EXPECT_EQ(fixed, "1.500");
    EXPECT_EQ(fixed_float, "0.25");
    EXPECT_EQ(scientific, "1.23E+04");
    EXPECT_EQ(nice, "1.500 KB");
    EXPECT_EQ(shortest, "0.5");
    EXPECT_EQ(sig_figs, "0.00123");
    EXPECT_EQ(parsed, 2.5);
    EXPECT_EQ(parsed_int, -7);
}
