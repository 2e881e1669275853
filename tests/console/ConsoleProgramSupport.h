#pragma once

// Runs the console program as a user would: a process of its own, in a scratch folder that is
// also its home and application-data folder, under `timeout`, with its standard output, standard
// error and exit status kept for the test.

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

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
        std::string command = "cd " + quoted(dir.path()) + " && env HOME=" + quoted(home) +
                              " XDG_DATA_HOME=" + quoted(data_home) + " timeout " +
                              std::to_string(timeout_s) + " " + quoted(VESTRA_CONSOLE_PROGRAM);
        for (const std::string& a : args)
            command += " " + quoted(a);
        const std::string out_path = dir.file(".console_out"), err_path = dir.file(".console_err");
        command += " >" + quoted(out_path) + " 2>" + quoted(err_path);
        ConsoleRun r;
        r.status = ExternalTool::run(command).exit_status;
        r.out = readFile(out_path);
        r.err = readFile(err_path);
        return r;
    }

    // A shell command's exit status and standard output, run in the sandbox folder.
    ExternalTool::Result shell(const std::string& command) const
    {
        return ExternalTool::run("cd " + quoted(dir.path()) + " && " + command);
    }

private:
    ExternalTool::ScratchDir dir;
    std::string home;
    std::string data_home;
};

inline std::string describe(const ConsoleRun& r)
{
    return "status " + std::to_string(r.status) + "\n--- stdout:\n" + r.out + "--- stderr:\n" +
           r.err;
}

} // namespace consoletest
