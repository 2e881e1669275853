// Feeds arbitrary bytes to the JPEG reader, CMYK conversion included. Bad files
// must end in ImFormatExcep, never in a crash, a leak or an allocation the file
// does not back.

#include "foundation/PlatformUtils.h"
#include "fuzz/graphics/FuzzInputFile.h"
#include "graphics/ImFormatDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string resources = PlatformUtils::getResourceDirectoryPath();
    return decodeFuzzInput("jpg", data, size, [](const std::string& path) {
        return ImFormatDecoder::decodeJPEG(resources, path);
    });
}
