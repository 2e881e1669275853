// Parses arbitrary bytes as a camera response file. Bad files must end in ToneMapperExcep, never
// in a crash or a hang; curves that load must be finite and map a pixel to values in [0, 1].

#include "graphics/Image4f.h"
#include "renderer/film/ToneMapper.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CameraResponseCurves curves;
    try
    {
        parseCameraResponseCurves((const char*)data, size, curves);
    }
    catch (const ToneMapperExcep&)
    {
        return 0;
    }
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < CameraResponseCurves::kNumValues; ++j)
            if (!std::isfinite(curves.curve[c][j]))
                __builtin_trap();
    const CameraToneMapper mapper(0.0, 200.0, curves);
    Image4f image(4, 1);
    const float inputs[4] = {0.f, 0.3f, 1.f, 1e6f};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c)
            image.getPixel(x, 0).x[c] = inputs[x];
    const ToneMapParams params = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.f, 0.f};
    mapper.toneMapImage(params, image);
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c)
        {
            const float v = image.getPixel(x, 0).x[c];
            if (!(v >= 0.f && v <= 1.f))
                __builtin_trap();
        }
    return 0;
}
