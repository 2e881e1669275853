#pragma once

// Helpers for tests that let an outside program (python3, xmllint) judge our output, and a
// private scratch folder for the files they exchange.

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ExternalTool
{

struct Result
{
    int exit_status;
    std::string output; // standard output only
};

// Runs a shell command line built by the test itself from fixed text and scratch-folder paths.
inline Result run(const std::string& command)
{
    Result r{-1, std::string()};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        r.output.append(buf, n);
    const int status = pclose(pipe);
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A folder of its own under the system temp dir, removed with everything in it.
class ScratchDir
{
public:
    ScratchDir()
    {
        std::string templ =
            (std::filesystem::temp_directory_path() / "vestra_test_XXXXXX").string();
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    std::string write(const std::string& name, const void* data, size_t size) const
    {
        const std::string p = file(name);
        std::ofstream f(p, std::ios::binary);
        f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!f)
            throw std::runtime_error("could not write " + p);
        return p;
    }
    std::string write(const std::string& name, const std::string& text) const
    {
        return write(name, text.data(), text.size());
    }

private:
    std::string path_;
};

inline std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

} // namespace ExternalTool
