// The README's user section as a user follows it: every command in its code blocks is run, in
// order, in one folder that holds a small scene as "scene.vrs", with the built console in place
// of "build-run/bin/VestraConsole" and "scripts/run.sh" (the run script's own hand-over is
// tested below). A command's comment may give its exit status ("exit status N", else 0), text
// its output holds (in double quotes), and "Ctrl-C": then the test interrupts it with SIGINT once
// it renders.

#include "tests/console/ConsoleProgramSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using consoletest::readFile;
using consoletest::Sandbox;

struct ReadmeCommand
{
    std::string line;    // as the README has it
    std::string command; // without its comment
    std::string comment;
};

// The section's code lines: lines indented by four spaces.
std::vector<ReadmeCommand> userSectionCommands()
{
    const std::string readme = readFile(consoletest::sourcePath("README.md"));
    const std::string heading = "## Using the console\n";
    const size_t begin = readme.find(heading);
    EXPECT_NE(std::string::npos, begin);
    if (begin == std::string::npos)
        return {};
    const size_t end = readme.find("\n## ", begin + heading.size());
    std::istringstream section(readme.substr(begin, end - begin));
    std::vector<ReadmeCommand> commands;
    for (std::string line; std::getline(section, line);)
    {
        if (line.compare(0, 4, "    ") != 0 || line.find_first_not_of(' ') == std::string::npos)
            continue;
        ReadmeCommand c;
        c.line = line.substr(4);
        // The comment starts at the first " #" outside quotes.
        char quote = 0;
        size_t hash = std::string::npos;
        for (size_t i = 0; i < c.line.size() && hash == std::string::npos; ++i)
        {
            const char ch = c.line[i];
            if (quote != 0)
                quote = ch == quote ? 0 : quote;
            else if (ch == '\'' || ch == '"')
                quote = ch;
            else if (ch == '#' && i > 0 && c.line[i - 1] == ' ')
                hash = i;
        }
        c.command = c.line.substr(0, hash);
        c.command.erase(c.command.find_last_not_of(' ') + 1);
        c.comment = hash == std::string::npos ? "" : c.line.substr(hash + 1);
        commands.push_back(c);
    }
    return commands;
}

// The paths a console command names for its images.
std::vector<std::string> outputPaths(const std::string& command)
{
    std::vector<std::string> words, paths;
    std::istringstream in(command);
    for (std::string w; in >> w;)
        words.push_back(w);
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "-o" || words[i] == "-vrio" || words[i] == "-uexro" || words[i] == "-texro")
            paths.push_back(words[i + 1]);
    if (words.size() == 3 && words[0] == "--merge_vri")
        paths.push_back(words[2]);
    return paths;
}

} // namespace

TEST(ConsoleReadmeTest, EveryCommandOfTheUserSectionDoesWhatItSays)
{
    const std::vector<ReadmeCommand> commands = userSectionCommands();
    ASSERT_GE(commands.size(), 10u);
    Sandbox box;
    box.write("scene.vrs", consoletest::cornellBoxText(32, 24));
    const std::string console = consoletest::quoted(VESTRA_CONSOLE_PROGRAM);
    // The user's own environment: a home, and the application data where it goes by default.
    const std::string environment =
        "unset XDG_DATA_HOME; export HOME=" + consoletest::quoted(box.path()) + "; ";
    bool interrupted_one = false;
    for (const ReadmeCommand& c : commands)
    {
        SCOPED_TRACE(c.line);
        std::string command = c.command;
        std::string console_args;
        bool is_console = false;
        for (const std::string prefix : {"build-run/bin/VestraConsole", "scripts/run.sh"})
            if (command.compare(0, prefix.size(), prefix) == 0 &&
                (command.size() == prefix.size() || command[prefix.size()] == ' '))
            {
                console_args = command.substr(prefix.size());
                command = console + console_args;
                is_console = true;
            }

        int expected = 0;
        std::smatch m;
        if (std::regex_search(c.comment, m, std::regex("exit status ([0-9]+)")))
            expected = std::stoi(m[1]);
        const bool interrupt = c.comment.find("Ctrl-C") != std::string::npos;
        ASSERT_TRUE(is_console || !interrupt);

        std::string script = environment;
        if (interrupt)
        {
            interrupted_one = true;
            script += "(exec " + command + ") >.out 2>.err & pid=$!; " +
                      "i=0; until grep -qF 'Starting threads' .out || [ $i -ge 1200 ]; do " +
                      "sleep 0.05; i=$((i+1)); done; sleep 0.5; kill -INT $pid; wait $pid";
        }
        else
            script += "{ " + command + "; } >.out 2>.err";
        const int status =
            box.shell("timeout 300 sh -c " + consoletest::quoted(script) + "; echo $? >.status")
                .exit_status;
        ASSERT_EQ(0, status);
        const std::string out = readFile(box.file(".out")), err = readFile(box.file(".err"));
        EXPECT_EQ(std::to_string(expected) + "\n", readFile(box.file(".status")))
            << "--- stdout:\n"
            << out << "--- stderr:\n"
            << err;
        const std::regex quotation("\"([^\"]+)\"");
        for (auto q = std::sregex_iterator(c.comment.begin(), c.comment.end(), quotation);
             q != std::sregex_iterator(); ++q)
            EXPECT_NE(std::string::npos, (out + err).find((*q)[1])) << out << err;
        if (is_console && (expected == 0 || interrupt))
        {
            for (const std::string& path : outputPaths(console_args))
                EXPECT_TRUE(consoletest::fileExists(box.file(path))) << path << "\n" << out;
        }
    }
    EXPECT_TRUE(interrupted_one);
}

namespace
{

// A copy of the run script in a stand-in repository whose dependency installer, cmake and
// console only record what they were given.
class RunScriptRig
{
public:
    RunScriptRig()
    {
        EXPECT_EQ(0,
                  box.shell("mkdir -p repo/scripts repo/build-run/bin bin elsewhere").exit_status);
        box.write("repo/scripts/run.sh", readFile(consoletest::sourcePath("scripts/run.sh")));
        box.write("repo/scripts/install-deps.sh", "#!/bin/sh\necho install >>\"$LOG\"\n");
        box.write("bin/cmake", "#!/bin/sh\necho cmake \"$@\" >>\"$LOG\"\n");
        box.write("repo/build-run/bin/VestraConsole",
                  "#!/bin/sh\necho \"cwd $(pwd)\" >>\"$LOG\"\n"
                  "for a in \"$@\"; do echo \"arg $a\" >>\"$LOG\"; done\n");
        EXPECT_EQ(0, box.shell("chmod +x repo/scripts/*.sh bin/cmake "
                               "repo/build-run/bin/VestraConsole")
                         .exit_status);
    }

    // Runs the script from the folder "elsewhere" and answers what was recorded.
    std::string run(const std::string& args) const
    {
        const ExternalTool::Result r =
            box.shell("cd elsewhere && LOG=" + consoletest::quoted(box.file("log")) +
                      " PATH=" + consoletest::quoted(box.file("bin")) +
                      ":\"$PATH\" ../repo/scripts/run.sh " + args + " >/dev/null");
        EXPECT_EQ(0, r.exit_status);
        return readFile(box.file("log"));
    }

    Sandbox box;
};

} // namespace

// Relative paths in the arguments are the caller's: the console runs where the caller stands.
TEST(ConsoleReadmeTest, TheRunScriptHandsItsArgumentsOverWhereTheCallerStands)
{
    RunScriptRig rig;
    const std::string repo = rig.box.file("repo");
    EXPECT_EQ("install\n"
              "cmake -S " +
                  repo + " -B " + repo +
                  "/build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESTRA_BUILD_TESTS=OFF "
                  "-DVESTRA_BUILD_BENCH=OFF\n"
                  "cmake --build " +
                  repo + "/build-run -j " + rig.box.shell("nproc").output + "cwd " +
                  rig.box.file("elsewhere") +
                  "\n"
                  "arg my scene.vrs\n"
                  "arg -o\n"
                  "arg out/image.png\n",
              rig.run("'my scene.vrs' -o out/image.png"));
}

// Without arguments it renders the bundled box into the repository's out/cornell_box/.
TEST(ConsoleReadmeTest, TheRunScriptAloneRendersTheBoxIntoTheRepositorysOutFolder)
{
    RunScriptRig rig;
    const std::string log = rig.run("");
    EXPECT_NE(std::string::npos, log.find("cwd " + rig.box.file("repo") +
                                          "\n"
                                          "arg scenes/cornell_box.vrs\n"
                                          "arg -halt\n"
                                          "arg 11\n"
                                          "arg -o\n"
                                          "arg out/cornell_box/cornell_box.png\n"))
        << log;
    EXPECT_EQ(0, rig.box.shell("test -d repo/out/cornell_box").exit_status);
}
