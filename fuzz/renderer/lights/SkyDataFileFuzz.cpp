// Reads a ".sky" sky data file made of arbitrary bytes. Bad files must end in Vestra::Exception,
// never in a crash, a hang or an allocation beyond what the file's numbers can fill; a file that
// loads must have the table sizes the reader promises, and its table must be readable by the
// lookup everywhere.

#include "foundation/Exception.h"
#include "renderer/lights/SkyDataFile.h"
#include "renderer/lights/SkyModel2.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SkyDataFile file;
    try
    {
        parseSkyDataFile(data, size, file);
    }
    catch (Vestra::Exception&)
    {
        return 0;
    }
    if (file.xres < 2 || file.yres < 2 || file.nw < 1 || file.nw > SkyDataFile::kMaxWavelengths ||
        file.sky.size() != size_t(file.xres) * file.yres * file.nw ||
        file.sun_spectrum.size() != file.nw || file.ground_irradiance.size() != file.nw)
        __builtin_trap();
    SpectralVector w;
    for (int i = 0; i < 8; ++i)
        w[i] = 400.0f + 37.5f * static_cast<float>(i);
    for (float theta : {-1.0f, 0.0f, 0.7f, 1.5707f, 3.0f})
        for (float psi : {-7.0f, 0.0f, 1.0f, 3.1f, 6.5f})
            (void)lookupRelative(file.sky.data(), file.xres, file.yres, file.nw, w,
                                 static_cast<float>(file.nw) / 300.0f, theta, psi);
    return 0;
}
