// Reads a raw image file made of arbitrary bytes, whole and header only. Bad
// files must end in Vestra::Exception, never in a crash, a hang or an
// allocation beyond what the file's data can fill.

#include "foundation/Exception.h"
#include "fuzz/graphics/FuzzInputFile.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/VriIO.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = writeFuzzInput("vri", data, size);
    VriHeader header;
    try
    {
        VriIO::readHeaderOnly(path, header);
    }
    catch (const Vestra::Exception&)
    {
    }
    LayerBuffers film;
    try
    {
        VriIO::read(path, film, header);
        float sum = 0;
        for (const LayerRecord& layer : film.layers)
            for (size_t i = 0; i < layer.image.numPixels(); ++i)
                sum += layer.image.getPixel(i).g;
        for (size_t i = 0; i < film.alpha.getDataSize(); ++i)
            sum += film.alpha.getData()[i];
        volatile float sink = sum;
        (void)sink;
    }
    catch (const Vestra::Exception&)
    {
    }
    return 0;
}
