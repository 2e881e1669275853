#include "driver/ConsoleDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// An argument vector without even the program name; the system may never hand one to a
// program, but a caller of the console driver can.
TEST(ConsoleDriverTest, AnEmptyArgumentListIsRefused)
{
    ConsoleRunState state;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, runConsole(state, {}));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("Error, argc == 0\n", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(state.context.isNull());
}

TEST(ConsoleDriverTest, TheProgramNameAlonePrintsTheUsageAndTouchesNothing)
{
    ConsoleRunState state;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, runConsole(state, {"VestraConsole"}));
    EXPECT_EQ(0u,
              testing::internal::GetCapturedStdout().rfind("------------Usage:------------\n", 0));
    EXPECT_TRUE(state.app_data_dir.empty());
    EXPECT_TRUE(state.context.isNull());
}

TEST(ConsoleDriverTest, TestsDisabledAnswersFailureToItsCaller)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, reportTestsDisabled("", true, false, true));
    EXPECT_EQ("BUILD_TESTS is not enabled, tests cannot be run.\n",
              testing::internal::GetCapturedStdout());
}
