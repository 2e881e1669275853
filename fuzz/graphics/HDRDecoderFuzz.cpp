// Decodes arbitrary bytes as a HDR file.
#include "fuzz/graphics/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return decodeFuzzInput("hdr", data, size,
                           [](const std::string& path)
                           { return ImFormatDecoder::decodeHDR(path); });
}
