/*
 * Checks console printing by pointing standard output at a temporary file and reading back what
 * arrived. It covers whole lines from two competing threads, the line end that only the full print
 * call adds, and the two output sinks, one forwarding to the console and one storing messages. The
 * fatal error path ends the process, so it runs in a child.
 */
#include "foundation/ConsolePrint.h"
#include "foundation/PrintOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

// Sends standard output to a file while it lives.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        // Text buffered earlier must leave before the switch, or it would end up in the capture
        // file.
        std::fflush(stdout);
        path = testing::TempDir() + "console_capture_" + std::to_string(getpid()) + ".txt";
        saved = dup(1);
        FILE* f = std::fopen(path.c_str(), "w");
        dup2(fileno(f), 1);
        // Descriptor 1 now refers to the file by itself, so closing the stream does not end the
        // capture.
        std::fclose(f);
    }
    // Flushes while descriptor 1 still leads to the file, then restores the original. This happens
    // here and not in a destructor, so call it exactly once per capture, after the printing
    // threads are joined.
    std::string finish()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        std::remove(path.c_str());
        return ss.str();
    }

private:
    std::string path;
    int saved;
};

TEST(ConsolePrintTest, ThreadsPrintWholeLines)
{
    StdoutCapture capture;
    auto printer = [](char tag) {
        for (int i = 0; i < 1000; ++i)
        {
            consolePrintStr(std::string(1, tag) + "-");
            consolePrint(std::string(40, tag) + std::to_string(i));
        }
    };
    std::thread a(printer, 'a'), b(printer, 'b');
    a.join();
    b.join();
    const std::string out = capture.finish();

    std::istringstream lines(out);
    std::string line;
    int count_a = 0, count_b = 0;
    while (std::getline(lines, line))
    {
        // Each call is atomic on its own; the other thread may print between the
        // prefix and the line, so only the run of 40 before the number is checked.
        const size_t digits = line.find_first_of("0123456789");
        ASSERT_NE(digits, std::string::npos) << line;
        const std::string body = line.substr(0, digits);
        ASSERT_GE(body.size(), 40u) << line;
        const std::string run = body.substr(body.size() - 40);
        if (run == std::string(40, 'a'))
            ++count_a;
        else if (run == std::string(40, 'b'))
            ++count_b;
        else
            FAIL() << "mixed line: " << line;
    }
    EXPECT_EQ(count_a, 1000);
    EXPECT_EQ(count_b, 1000);
}

TEST(ConsolePrintTest, PrintStrHasNoLineEnd)
{
    StdoutCapture capture;
    consolePrintStr("a");
    consolePrint("b");
    EXPECT_EQ(capture.finish(), "ab\n");
}

TEST(ConsolePrintTest, StandardPrintOutputGoesToTheConsole)
{
    StdoutCapture capture;
    StandardPrintOutput out;
    // Called through the base class, to show that the overrides are reached.
    PrintOutput& sink = out;
    sink.printStr("x");
    sink.print("y");
    EXPECT_EQ(capture.finish(), "xy\n");
}

TEST(ConsolePrintTest, BufferedPrintOutputKeepsEachCall)
{
    BufferedPrintOutput out;
    out.printStr("x");
    out.print("y");
    // Each call is stored as its own message, and print adds no line end here.
    ASSERT_EQ(out.msgs.size(), 2u);
    EXPECT_EQ(out.msgs[0], "x");
    EXPECT_EQ(out.msgs[1], "y");
}

// Death tests fork, which ThreadSanitizer dislikes; this suite is not in its run.
TEST(FatalErrorDeathTest, PrintsAndExitsWithStatusOne)
{
    // The pattern is matched against the child's standard error, so the message must go there.
    EXPECT_EXIT(fatalError("unreachable state"), ::testing::ExitedWithCode(1),
                "^Fatal Error: unreachable state\n$");
}

} // namespace
