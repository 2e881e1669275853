#pragma once

// The image readers take a path: each fuzz input is written to one private temp
// file, made once per process and rewritten for every input.

#include "graphics/ImFormatDecoder.h"
#include "graphics/Map2D.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Made on first use and removed when the process ends.
struct FuzzInputPath
{
    explicit FuzzInputPath(const std::string& extension)
    {
        std::string templ = "/tmp/vestra_fuzz_XXXXXX." + extension;
        const int fd = mkstemps(templ.data(), (int)extension.size() + 1);
        if (fd < 0)
            abort();
        close(fd);
        path = templ;
    }
    ~FuzzInputPath() { unlink(path.c_str()); }

    std::string path;
};

inline const std::string& fuzzInputPath(const char* extension)
{
    static const FuzzInputPath file(extension);
    return file.path;
}

inline const std::string& writeFuzzInput(const char* extension, const uint8_t* data, size_t size)
{
    const std::string& path = fuzzInputPath(extension);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || (size > 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
        abort();
    return path;
}

// Reads every value of the map, so that the sanitizers see any value the reader
// left outside its storage.
inline void touchEveryValue(const Map2D& map)
{
    float sum = 0;
    for (unsigned int y = 0; y < map.height(); ++y)
        for (unsigned int x = 0; x < map.width(); ++x)
            for (unsigned int c = 0; c < map.channelCount(); ++c)
                sum += map.getPixelValue(x, y, c);
    volatile float sink = sum;
    (void)sink;
}

// Decodes the input with a reader that takes a path. Bad input must end in
// ImFormatExcep; anything else escapes and is reported.
template <class Decode>
int decodeFuzzInput(const char* extension, const uint8_t* data, size_t size, Decode decode)
{
    const std::string& path = writeFuzzInput(extension, data, size);
    try
    {
        RefPtr<Map2D> map = decode(path);
        touchEveryValue(*map);
    }
    catch (const ImFormatExcep&)
    {
    }
    return 0;
}
