/*
 * Checks how Plotter turns options and data sets into a gnuplot script, runs the program and
 * reports its failures. The fixture tests put a small shell script named gnuplot on PATH; it saves
 * what it was given into a scratch folder, and the test reads that record after Plotter::plot
 * returns, when the plotter's own folder is already gone. The remaining tests start the real
 * gnuplot and look at its images or its error. PATH and the working folder belong to the whole
 * process, so scoped objects change them and must exist before plot is called.
 */
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/Plotter.h"

#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Goes through raw bytes, so line breaks and NUL bytes reach the comparison unchanged.
std::string readText(const std::string& path)
{
    const std::vector<uint8_t> b = ExternalTool::readBytes(path);
    return std::string(b.begin(), b.end());
}

// Moves the process into dir and goes back on destruction. The checks are EXPECT because the
// ASSERT macros return from the function, which a constructor or destructor does not allow.
class ScopedCwd
{
public:
    explicit ScopedCwd(const std::string& dir)
    {
        char buf[4096];
        if (getcwd(buf, sizeof(buf)))
            old_ = buf;
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() { EXPECT_EQ(chdir(old_.c_str()), 0); }

private:
    std::string old_;
};

// Only Vestra::Exception is turned into text; another exception type passes through and gtest
// reports it. The fixed text for a normal return makes a missing error show up as a readable
// mismatch.
template <class F> std::string messageOf(F f)
{
    try
    {
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no exception";
}

// A stand-in "gnuplot" that records its argument vector in rec, copies the folder that holds its
// script, notes that folder's permissions and exits as exit_command says.
std::string stubScript(const std::string& rec, const std::string& exit_command)
{
    // rec is placed between single quotes, so it must not contain one. printf adds no line break,
    // whereas stat does, hence "1" but "700\n" in the expectations. The old copy is removed first
    // because cp -R into an existing folder would nest the new one inside it. exit_command comes
    // last, so the record is complete even when the stub then kills itself.
    return "#!/bin/sh\n"
           "rec='" +
           rec +
           "'\n"
           "printf '%s' \"$#\" > \"$rec/argc\"\n"
           "printf '%s' \"$1\" > \"$rec/arg1\"\n"
           "d=$(dirname \"$1\")\n"
           "stat -c %a \"$d\" > \"$rec/mode\"\n"
           "rm -rf \"$rec/copy\"\n"
           "cp -R \"$d\" \"$rec/copy\"\n" +
           exit_command + "\n";
}

class PlotterTest : public ::testing::Test
{
protected:
    // Installs the stub first and alone on PATH.
    void useStub(const std::string& exit_command = "exit 0")
    {
        const std::string bin = dir_.file("bin");
        ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
        const std::string stub = dir_.write("bin/gnuplot", stubScript(rec(), exit_command));
        ASSERT_EQ(chmod(stub.c_str(), 0700), 0);
        // The system folders follow bin because the stub itself needs dirname, stat, rm and cp;
        // bin comes first so that its gnuplot wins over an installed one.
        path_env_.reset(new ScopedEnv("PATH", bin + ":/usr/bin:/bin"));
    }

    std::string rec() const { return dir_.path(); }
    // Takes the plotter's folder from the recorded script path. The folder no longer exists after
    // plot returns, so the result serves only for comparing names.
    std::string scriptFolder() const
    {
        return FileUtils::getDirectory(readText(dir_.file("arg1")));
    }
    std::string copied(const std::string& name) const
    {
        return readText(dir_.file("copy/" + name));
    }

    // Members are destroyed in reverse order, so path_env_ must stay below dir_: the PATH change
    // then ends before the folder it points to goes away.
    ExternalTool::ScratchDir dir_;
    std::unique_ptr<ScopedEnv> path_env_;
};

TEST_F(PlotterTest, WritesScriptAndDataIntoAPrivateFolderAndRunsGnuplotWithoutAShell)
{
    useStub();
    Plotter::PlotOptions o;
    o.width = 640;
    o.height = 480;
    o.log_x = true;
    o.log_y = true;
    o.x_range_set = true;
    o.x_min = 1;
    o.x_max = 1024;
    o.y_range_set = true;
    // Has seven significant digits on purpose: the script is expected to hold six, 0.000123457.
    o.y_min = 0.0001234567;
    o.y_max = 2.5;
    o.vertical_markers = {16.0f, 0.1f};
    o.horizontal_markers = {0.5f};
    const std::vector<Plotter::DataSet> data = {
        {"a", {{1.0f, 0.5f}, {2.0f, 0.25f}, {4.0f, 1e-7f}}},
        {"b", {{1.0f, 0.3f}}},
    };
    Plotter::plot("out.png", "RMS error", "samples per pixel", "error", data, o);

    // A single argument, the script path, means that no options or texts travel on the command
    // line.
    EXPECT_EQ(readText(dir_.file("argc")), "1");
    const std::string folder = scriptFolder();
    EXPECT_EQ(readText(dir_.file("arg1")), folder + "/plot.txt");
    // The prefix has 17 characters and a six-character suffix makes the folder name unique, which
    // gives 23 in all.
    EXPECT_EQ(folder.substr(0, 17), "/tmp/vestra_plot_");
    EXPECT_EQ(folder.size(), 23u);
    EXPECT_EQ(readText(dir_.file("mode")), "700\n");
    EXPECT_FALSE(FileUtils::fileExists(folder)) << "the private folder is removed afterwards";

    // The value 1e-7f must come out as 1e-7; a default C++ stream would write 1e-07.
    EXPECT_EQ(copied("plotdata0.txt"), "1 0.5\n2 0.25\n4 1e-7\n");
    EXPECT_EQ(copied("plotdata1.txt"), "1 0.3\n");
    // The whole script is compared, so the order of commands and the blanks before line ends count
    // too. The copied script still names the original folder, which is why folder and not the copy
    // appears in the plot command.
    EXPECT_EQ(copied("plot.txt"), "set terminal pngcairo size 640,480\n"
                                  "set output \"out.png\"\n"
                                  "set arrow from 16 ,0 to 16,1 nohead lc rgb 'green' \n"
                                  "set arrow from 0.1 ,0 to 0.1,1 nohead lc rgb 'green' \n"
                                  "set arrow from 0,0.5 to 1,0.5 nohead lc rgb 'green' \n"
                                  "set grid x y\n"
                                  "set xrange [1:1024]\n"
                                  "set yrange [0.000123457:2.5]\n"
                                  "set style data lines\n"
                                  "set xlabel \"samples per pixel\"\n"
                                  "set ylabel \"error\"\n"
                                  "set title \"RMS error\"\n"
                                  "set logscale x\n"
                                  "set logscale y\n"
                                  "plot \"" +
                                      folder + "/plotdata0.txt\" using 1:2 title \"a\" ,\"" +
                                      folder + "/plotdata1.txt\" using 1:2 title \"b\" \n");
}

// The axis labels are passed but must not show up in a polar script. With no data sets the plot
// command stays bare and no data file is written.
TEST_F(PlotterTest, PolarPlotWithoutDataSets)
{
    useStub();
    Plotter::PlotOptions o;
    o.width = 400;
    o.height = 300;
    o.polar = true;
    Plotter::plot("/x/polar.png", "T", "unused x", "unused y", {}, o);

    EXPECT_EQ(copied("plot.txt"), "set terminal pngcairo size 400,300\n"
                                  "set output \"/x/polar.png\"\n"
                                  "set polar\n"
                                  "set grid polar\n"
                                  "set view equal xy\n"
                                  "set size ratio 0.5\n"
                                  "set xrange [-0.5:0.5]\n"
                                  "set yrange [0:0.5]\n"
                                  "set xtics 0.5\n"
                                  "set grid x y\n"
                                  "set style data lines\n"
                                  "set title \"T\"\n"
                                  "plot \n");
    EXPECT_FALSE(FileUtils::fileExists(dir_.file("copy/plotdata0.txt")));
}

// Texts come from file names in the comparison mode, so each is quoted to read back as itself:
// no quote may end the string, no backquote may run a command, no line break may end the line,
// and no output name may open a pipe.
TEST_F(PlotterTest, TextsAreQuotedSoThatGnuplotNeverRunsThem)
{
    useStub();
    // Each argument carries a different hazard: a leading pipe in the output name, a quote in the
    // title, a trailing backslash in the x label, backquotes in the y label and control characters
    // in the data set title.
    Plotter::plot("|rm -rf x.png", "a\"b", "back\\slash\\", "`id`", {{"line\nbreak\r\t\x7f", {}}},
                  Plotter::PlotOptions());
    const std::string script = copied("plot.txt");
    std::istringstream lines(script);
    std::vector<std::string> v;
    for (std::string l; std::getline(lines, l);)
        v.push_back(l);
    // Splitting happens at line breaks only, so an unescaped one in a text would give more than
    // eight lines. The check is fatal because the indexing below relies on the count.
    ASSERT_EQ(v.size(), 8u) << script;
    // The leading "./" turns the name into a plain relative path, so the pipe is no longer its
    // first character.
    EXPECT_EQ(v[1], "set output \"./|rm -rf x.png\"");
    EXPECT_EQ(v[4], "set xlabel \"back\\\\slash\\\\\"");
    // Octal 140 is the backquote. The data set title below works the same way: line feed is 012,
    // carriage return 015, tab 011 and delete 177.
    EXPECT_EQ(v[5], "set ylabel \"\\140id\\140\"");
    EXPECT_EQ(v[6], "set title \"a\\\"b\"");
    EXPECT_EQ(v[7], "plot \"" + scriptFolder() +
                        "/plotdata0.txt\" using 1:2 title \"line\\012break\\015\\011\\177\" ");

    // Leading blanks must not hide the special character behind them, so this name gets "./" as
    // well and keeps both blanks. The first two script lines take 35 and 25 characters, hence the
    // 60 compared below.
    Plotter::plot("  <in.png", "", "", "", {}, Plotter::PlotOptions());
    EXPECT_EQ(copied("plot.txt").substr(0, 60),
              "set terminal pngcairo size 800,600\nset output \"./  <in.png\"\n");
}

// A plotter that fails, dies or is missing is an error, and the private folder still goes.
TEST_F(PlotterTest, PlotterFailuresAreReported)
{
    const struct
    {
        const char* exit_command;
        const char* message;
    } cases[] = {
        {"exit 3", "Plotting program 'gnuplot' failed with exit status 3."},
        {"exit 1", "Plotting program 'gnuplot' failed with exit status 1."},
        {"kill -9 $$", "Plotting program 'gnuplot' was ended by signal 9."},
    };
    for (const auto& c : cases)
    {
        // A new folder for each case keeps a record left by the previous stub from being read as
        // this one's.
        ExternalTool::ScratchDir rec;
        const std::string bin = rec.file("bin");
        ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
        const std::string stub = rec.write("bin/gnuplot", stubScript(rec.path(), c.exit_command));
        ASSERT_EQ(chmod(stub.c_str(), 0700), 0);
        ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
        EXPECT_EQ(messageOf(
                      [] {
                          Plotter::plot("o.png", "t", "x", "y", {{"a", {{1, 2}}}}, {});
                      }),
                  c.message);
        const std::string folder = FileUtils::getDirectory(readText(rec.file("arg1")));
        // Shows that the stub really recorded a folder; otherwise the check that it is gone could
        // prove nothing.
        EXPECT_FALSE(folder.empty());
        EXPECT_FALSE(FileUtils::fileExists(folder));
    }

    // With just an empty folder on PATH the program cannot be found, and the message must carry
    // the system's reason instead of an exit status.
    ExternalTool::ScratchDir empty;
    ScopedEnv path("PATH", empty.path());
    EXPECT_EQ(messageOf([] { Plotter::plot("o.png", "t", "x", "y", {}, {}); }),
              "Failed to run 'gnuplot': No such file or directory");
}

// The real plotter: a PNG of the requested size appears at the exact path asked for, whatever
// bytes the path and texts hold, and none of the commands hidden in them runs.
TEST(PlotterGnuplotTest, WritesAPNGAndRunsNothingFromTheTexts)
{
    ASSERT_EQ(ExternalTool::run("command -v gnuplot >/dev/null").exit_status, 0)
        << "gnuplot (package gnuplot-nox) is needed";
    ExternalTool::ScratchDir dir;
    // Commands that would run in the working folder, which is the scratch folder here.
    ScopedCwd cwd(dir.path());
    const std::string canary = dir.file("CANARY");
    // The first quote would close a gnuplot string and let system run; the backquotes and $( )
    // cover command substitution. Each form would create CANARY in the working folder.
    const std::string inject =
        "\"; system \"touch CANARY\"; print \"`touch CANARY` $(touch CANARY)";
    const std::string nasty_path = dir.file("out \"q\" `touch CANARY` \\ \n.png");
    const std::string piped_name = "|touch CANARY ";

    Plotter::PlotOptions o;
    o.width = 320;
    o.height = 200;
    o.log_x = true;
    o.log_y = true;
    o.vertical_markers = {16.0f};
    // Both axes are logarithmic, so the coordinates are all above zero.
    const std::vector<Plotter::DataSet> data = {
        {"ours " + inject, {{1, 0.5f}, {4, 0.2f}, {16, 0.08f}, {64, 0.03f}}},
        {"reference\n" + inject, {{1, 0.4f}, {4, 0.15f}, {16, 0.05f}, {64, 0.02f}}},
    };
    Plotter::plot(nasty_path, inject, inject, "\\", data, o);

    Plotter::PlotOptions p;
    p.width = 200;
    p.height = 100;
    p.polar = true;
    Plotter::plot(piped_name, "polar", "", "", {{"p", {{0, 0.2f}, {1, 0.4f}}}}, p);
    EXPECT_FALSE(FileUtils::fileExists(canary)) << "a command hidden in a text ran";

    // python3 reads the paths from a file, so no shell sees them.
    dir.write("paths.txt", nasty_path + '\0' + dir.file(piped_name));
    // Reads the PNG signature, then the big-endian width and height at bytes 16 to 23 of the
    // header. The length test rejects a file that holds little more than a header.
    dir.write("png.py", "import struct, sys\n"
                        "for p in open(sys.argv[1], 'rb').read().split(b'\\0'):\n"
                        "    b = open(p, 'rb').read()\n"
                        "    assert b[:8] == b'\\x89PNG\\r\\n\\x1a\\n' and b[12:16] == b'IHDR'\n"
                        "    print(*struct.unpack('>II', b[16:24]), len(b) > 1000)\n");
    const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 '" + dir.file("png.py") +
                                                     "' '" + dir.file("paths.txt") + "'");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, "320 200 True\n200 100 True\n");

    // pngcheck judges the whole file, under a plain name.
    FileUtils::copyFile(nasty_path, dir.file("plain.png"));
    const ExternalTool::Result check =
        ExternalTool::run("pngcheck '" + dir.file("plain.png") + "'");
    EXPECT_EQ(check.exit_status, 0) << check.output;
}

// The plotter itself starts normally here; gnuplot cannot open the output and exits with 1, which
// must reach the caller as an exception.
TEST(PlotterGnuplotTest, AnUnwritableOutputIsAnError)
{
    EXPECT_EQ(messageOf(
                  []
                  {
                      Plotter::plot("/nonexistent_folder_for_vestra/x.png", "t", "x", "y",
                                    {{"a", {{1, 2}, {2, 3}}}}, {});
                  }),
              "Plotting program 'gnuplot' failed with exit status 1.");
}

} // namespace
