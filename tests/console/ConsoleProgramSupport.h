#pragma once

// Runs the console program as a user would: a process of its own, in a scratch folder that is
// also its home and application-data folder, under `timeout`, with its standard output, standard
// error and exit status kept for the test.

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace consoletest
{

struct ConsoleRun
{
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool fileExists(const std::string& path)
{
    std::ifstream f(path);
    return f.good();
}

inline std::string sourcePath(const std::string& relative)
{
    return std::string(VESTRA_SOURCE_DIR) + "/" + relative;
}

// The bundled Cornell box, smaller: the same scene at width x height.
// How many times what stands in text, overlaps included.
inline size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

inline std::string cornellBoxText(int width, int height)
{
    std::string text = readFile(sourcePath("scenes/cornell_box.vrs"));
    const std::string w = "<width>256</width>", h = "<height>256</height>";
    text.replace(text.find(w), w.size(), "<width>" + std::to_string(width) + "</width>");
    text.replace(text.find(h), h.size(), "<height>" + std::to_string(height) + "</height>");
    return text;
}

// The time stamp of every log entry: the local time as asctime writes it, then ":  ".
inline const std::regex& logStamp()
{
    static const std::regex stamp(
        "^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}:  ");
    return stamp;
}

class Sandbox
{
public:
    Sandbox() : home(dir.path()), data_home(dir.path() + "/data") {}

    const std::string& path() const { return dir.path(); }
    std::string file(const std::string& name) const { return dir.file(name); }
    std::string write(const std::string& name, const std::string& text) const
    {
        return dir.write(name, text);
    }
    // The console's application-data folder in this sandbox.
    std::string appData() const { return data_home + "/Vestra Renderer"; }
    std::string logText() const { return readFile(appData() + "/log.txt"); }

    // Runs the console with these arguments in the sandbox folder.
    ConsoleRun run(const std::vector<std::string>& args, int timeout_s = 600) const
    {
        return runAs("", args, timeout_s);
    }

    // The same, with the command in front of the program (for example "setpriv ..." to run it
    // as another user, or "env -u HOME"): the environment is set before it.
    ConsoleRun runAs(const std::string& prefix, const std::vector<std::string>& args,
                     int timeout_s = 600) const
    {
        std::string command = "cd " + quoted(dir.path()) + " && env HOME=" + quoted(home) +
                              " XDG_DATA_HOME=" + quoted(data_home) + " " + prefix + " timeout " +
                              std::to_string(timeout_s) + " " + quoted(VESTRA_CONSOLE_PROGRAM);
        for (const std::string& a : args)
            command += " " + quoted(a);
        command += " >" + quoted(outPath()) + " 2>" + quoted(errPath());
        return finished(ExternalTool::run(command).exit_status);
    }

    // Starts the console in the background and runs the shell code control meanwhile, which
    // may read "$pid" (the console's process) and the files "$out" and "$err" (its output so
    // far); then waits for the console. The whole is ended after timeout_s.
    ConsoleRun runControlled(const std::vector<std::string>& args, const std::string& control,
                             int timeout_s = 300) const
    {
        std::string console = "exec " + quoted(VESTRA_CONSOLE_PROGRAM);
        for (const std::string& a : args)
            console += " " + quoted(a);
        const std::string script =
            "cd " + quoted(dir.path()) + " || exit 1\nexport HOME=" + quoted(home) +
            " XDG_DATA_HOME=" + quoted(data_home) + "\nout=" + quoted(outPath()) +
            "\nerr=" + quoted(errPath()) + "\n(" + console + " >\"$out\" 2>\"$err\") &\npid=$!\n" +
            control + "\nwait $pid\nexit $?";
        return finished(
            ExternalTool::run("timeout " + std::to_string(timeout_s) + " sh -c " + quoted(script))
                .exit_status);
    }

    // Shell code for runControlled: waits (at most a minute) until the console's standard
    // output holds text.
    static std::string waitForOutput(const std::string& text)
    {
        return "i=0; until grep -qF " + quoted(text) +
               " \"$out\" || [ $i -ge 1200 ]; do sleep 0.05; i=$((i+1)); done; ";
    }

    // A shell command's exit status and standard output, run in the sandbox folder.
    ExternalTool::Result shell(const std::string& command) const
    {
        return ExternalTool::run("cd " + quoted(dir.path()) + " && " + command);
    }

private:
    std::string outPath() const { return dir.file(".console_out"); }
    std::string errPath() const { return dir.file(".console_err"); }
    ConsoleRun finished(int status) const
    {
        ConsoleRun r;
        r.status = status;
        r.out = readFile(outPath());
        r.err = readFile(errPath());
        return r;
    }

    ExternalTool::ScratchDir dir;
    std::string home;
    std::string data_home;
};

// The prefix for Sandbox::runAs that runs the console as an unprivileged user when the tests
// run as root (whom no folder's permissions stop), else nothing.
inline std::string asOtherUser()
{
    return ::getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
}

// Lets the user of asOtherUser read, write and enter the sandbox.
inline void openToOtherUser(const Sandbox& box)
{
    EXPECT_EQ(0, box.shell("chmod 777 . && mkdir -p data && chmod 777 data").exit_status);
}

// A raw image as the tests' own reader (vri_film.py) sees it.
struct VriFilm
{
    double samples = 0.0;
    int width = 0, height = 0;
    double film_y = 0.0; // the sum of the first light layer's Y over the film
    int layers = 0;
};

inline VriFilm readVri(const Sandbox& box, const std::string& path)
{
    const ExternalTool::Result r = box.shell(
        "/usr/bin/python3 " + quoted(sourcePath("tests/console/vri_film.py")) + " " + quoted(path));
    EXPECT_EQ(0, r.exit_status) << path << "\n" << r.output;
    VriFilm f;
    std::istringstream s(r.output);
    std::string k1, k2, k3, k4, k5;
    s >> k1 >> f.samples >> k2 >> f.width >> k3 >> f.height >> k4 >> f.film_y >> k5 >> f.layers;
    EXPECT_EQ("samples", k1) << r.output;
    return f;
}

inline std::string describe(const ConsoleRun& r)
{
    return "status " + std::to_string(r.status) + "\n--- stdout:\n" + r.out + "--- stderr:\n" +
           r.err;
}

} // namespace consoletest
