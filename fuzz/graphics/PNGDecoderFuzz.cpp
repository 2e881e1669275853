// Feeds arbitrary bytes to the PNG reader and the PNG metadata reader. Bad files
// must end in ImFormatExcep, never in a crash, a leak or an allocation the file
// does not back.

#include "fuzz/graphics/FuzzInputFile.h"
#include "graphics/ImFormatDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return decodeFuzzInput("png", data, size, [](const std::string& path) {
        RefPtr<Map2D> map = ImFormatDecoder::decodePNG(path);
        ImFormatDecoder::readPNGMetadata(path);
        return map;
    });
}
