// Reads a complex-index data file made of arbitrary bytes. Bad files must end in
// Vestra::Exception, never in a crash, a hang or an allocation beyond what the
// file's rows can fill; a file that loads must evaluate at every path
// wavelength.

#include "foundation/Exception.h"
#include "fuzz/graphics/FuzzInputFile.h"
#include "renderer/spectra/ComplexIORData.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = writeFuzzInput("nk", data, size);
    ComplexIORData nk;
    try
    {
        nk.load(path);
    }
    catch (const Vestra::Exception&)
    {
        return 0;
    }
    if (nk.samples.size() != 100)
        __builtin_trap();
    SpectralVector wl, a, b;
    for (int k = 0; k < 8; ++k)
        wl[k] = 400.0f + 37.5f * k;
    wl[7] = 700.0f;
    nk.evaluate(wl, a, b);
    volatile float sink = a.sum() + b.sum();
    (void)sink;
    return 0;
}
