// Every option of the usage text, once each beside a tiny scene that halts by itself: the
// console ends every run, with the status the option asks for, well within 20 s.

#include "tests/console/ConsoleNetworkSupport.h"
#include "tests/console/ConsoleProgramSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using consoletest::ConsoleRun;
using consoletest::describe;
using consoletest::Sandbox;

// The usage text's options, as the usage lists them (the "-n" modes once each).
std::vector<std::string> usageOptions()
{
    const ExternalTool::Result r =
        ExternalTool::run(consoletest::quoted(VESTRA_CONSOLE_PROGRAM) + " 2>/dev/null");
    std::vector<std::string> options;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '-' && line.rfind("---", 0) != 0)
        {
            std::string option = line.substr(0, line.find(' '));
            if (option == "-n")
                option += " " + line.substr(3, line.find(' ', 3) - 3);
            options.push_back(option);
        }
    return options;
}

struct Row
{
    std::string option; // as usageOptions names it
    std::vector<std::string> args;
    int status;
    // A run that only an interrupt ends (a network slave) is interrupted once its output holds
    // this.
    std::string interrupt_at = "";
};

} // namespace

TEST(ConsoleOptionsTest, EveryUsageOptionBesideASceneEnds)
{
    Sandbox box;
    // The scene halts itself after 4 samples per pixel.
    std::string scene = consoletest::cornellBoxText(24, 16);
    const std::string settings_end = "</renderer_settings>";
    scene.replace(scene.find(settings_end), settings_end.size(),
                  "<halt_samples_per_pixel>4</halt_samples_per_pixel>" + settings_end);
    box.write("tiny.vrs", scene);
    box.write("vris.txt", box.file("o.vri") + "\n" + box.file("o.vri") + "\n");

    // In this order: the later rows read the files the earlier ones write.
    const std::vector<Row> rows = {
        {"-h", {"-h", "127.0.0.1:7777"}, 0},
        {"-halt", {"-halt", "30"}, 0},
        {"-haltspp", {"-haltspp", "2"}, 0},
        {"-vrio", {"-vrio", "o.vri"}, 0},
        {"-image_save_period", {"-image_save_period", "1"}, 0},
        // A slave renders for masters until it is interrupted; a master without slaves halts on
        // time with nothing rendered, a working master at the scene's halt. Each listens on a
        // port of its own, not on the 7777 other programs of this machine may use.
        {"-n s", {"-n", "s", "-h", "127.0.0.1:1"}, 130, "Waiting for a render master."},
        {"-n m", {"-n", "m", "-p", std::to_string(consoletest::freePort()), "-halt", "1"}, 0},
        {"-n wm", {"-n", "wm", "-p", std::to_string(consoletest::freePort())}, 0},
        {"-o", {"-o", "o.png"}, 0},
        {"-p", {"-p", "7777"}, 0},
        {"-r", {"-r", "o.vri", "-haltspp", "8"}, 0},
        {"-seed", {"-seed", "5"}, 0},
        {"-t", {"-t", "2"}, 0},
        {"-v", {"-v"}, 0},
        {"-texro", {"-texro", "t.exr"}, 0},
        {"-uexro", {"-uexro", "u.exr"}, 0},
        {"--ptest", {"--ptest"}, 0},
        {"--dumpmetadata", {"--dumpmetadata", "o.png"}, 0},
        {"--pack", {"--pack", "tiny.vrs", "tiny.pvrs"}, 0},
        {"--unpack", {"--unpack", "tiny.pvrs", "unpacked"}, 0},
        {"--settings", {"--settings", "<halt_samples_per_pixel>1</halt_samples_per_pixel>"}, 0},
        {"--tonemap", {"--tonemap", "tiny.vrs", "o.vri", "tonemapped.png"}, 0},
        {"--thread_priority", {"--thread_priority", "normal"}, 0},
        {"--gpu_info", {"--gpu_info"}, 0},
        {"--merge_vri", {"--merge_vri", "vris.txt", "merged.vri"}, 0},
        {"--clear_cache", {"--clear_cache"}, 0},
    };
    std::vector<std::string> covered;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.option);
        std::vector<std::string> line = {"tiny.vrs"};
        line.insert(line.end(), row.args.begin(), row.args.end());
        const ConsoleRun r =
            row.interrupt_at.empty()
                ? box.run(line, 20)
                : box.runControlled(line, Sandbox::waitForOutput(row.interrupt_at) +
                                              "kill -INT $pid",
                                    20);
        EXPECT_NE(124, r.status) << "did not end within 20 s\n" << describe(r);
        EXPECT_EQ(row.status, r.status) << describe(r);
        covered.push_back(row.option);
    }
    EXPECT_EQ(usageOptions(), covered) << "every option of the usage text, in its order";
    for (const char* file :
         {"o.vri", "o.png", "t.exr", "u.exr", "tiny.pvrs", "tonemapped.png", "merged.vri"})
        EXPECT_TRUE(consoletest::fileExists(box.file(file))) << file;
}
