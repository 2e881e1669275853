#pragma once

// The settings and queue readers take a path, and their round trips write a second file: each
// harness keeps one private temp folder with an input file and a saved file, made on first use
// and removed when the process ends.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

struct FuzzScratchDir
{
    explicit FuzzScratchDir(const std::string& extension)
    {
        char templ[] = "/tmp/vestra_fuzz_driver_XXXXXX";
        if (mkdtemp(templ) == nullptr)
            abort();
        dir = templ;
        input = dir + "/input." + extension;
        saved = dir + "/saved." + extension;
    }
    ~FuzzScratchDir()
    {
        unlink(input.c_str());
        unlink(saved.c_str());
        rmdir(dir.c_str());
    }

    // Rewrites the input file with the bytes.
    void writeInput(const uint8_t* data, size_t size) const
    {
        FILE* f = fopen(input.c_str(), "wb");
        if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
            abort();
    }

    std::string dir, input, saved;
};
