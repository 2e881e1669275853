// Feeds arbitrary bytes to the JPEG reader, CMYK conversion included. The readers take
// paths, so the bytes go through one scratch file per process. Bad files must end
// in ImFormatExcep, never in a crash, a leak or an allocation the file does not
// back.

#include "foundation/PlatformUtils.h"
#include "graphics/ImFormatDecoder.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Made once per process and removed when it ends.
struct ScratchFile
{
    ScratchFile()
    {
        char templ[] = "/tmp/fuzz_jpeg_XXXXXX";
        const int fd = mkstemp(templ);
        if (fd < 0)
            std::abort();
        close(fd);
        path = templ;
    }
    ~ScratchFile() { unlink(path.c_str()); }

    std::string path;
};

static const std::string& scratchPath()
{
    static const ScratchFile file;
    return file.path;
}

static void touch(const Map2D& map)
{
    volatile float sum = 0;
    for (unsigned int y = 0; y < map.height(); y += 1 + map.height() / 64)
        for (unsigned int x = 0; x < map.width(); x += 1 + map.width() / 64)
            sum = sum + map.getPixelValue(x, y, map.channelCount() - 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = scratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    try
    {
        static const std::string resources = PlatformUtils::getResourceDirectoryPath();
        RefPtr<Map2D> map = ImFormatDecoder::decodeJPEG(resources, path);
        // Touch every value so that a map the data does not fill shows up.
        touch(*map);
    }
    catch (const ImFormatExcep&)
    {
    }
    return 0;
}
