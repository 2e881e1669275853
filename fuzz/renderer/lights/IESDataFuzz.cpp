// Reads an IES photometric profile made of arbitrary bytes. Bad files must end in
// IESDatumExcep, never in a crash, a hang or an allocation beyond what the file's numbers can
// fill; a profile that loads must give finite, non-negative intensities and densities, and
// must sample only directions it reports a density for.

#include "renderer/lights/IESData.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try
    {
        const IESData profile(reinterpret_cast<const char*>(data), size);
        if (!std::isfinite(profile.getLuminousFlux()))
            __builtin_trap();
        float last;
        (void)profile.verticalAnglesUniform(last);
        (void)profile.horizontalAnglesUniform();
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
            {
                const float u1 = (static_cast<float>(i) + 0.37f) / 16.0f;
                const float u2 = (static_cast<float>(j) + 0.61f) / 16.0f;
                const float value = profile.getValue(u2 * 3.5f - 0.1f, u1 * 7.0f - 0.2f);
                if (!(value >= 0.0f) || !std::isfinite(value))
                    __builtin_trap();
                float density, intensity;
                const Vec4f d = profile.sampleDirection(u1, u2, density, intensity);
                if (!(density >= 0.0f) || !std::isfinite(density) || !(intensity >= 0.0f) ||
                    !std::isfinite(intensity))
                    __builtin_trap();
                float density2;
                const float intensity2 = profile.getIntensity(d, density2);
                if (!(density2 >= 0.0f) || !std::isfinite(density2) || !(intensity2 >= 0.0f) ||
                    !std::isfinite(intensity2))
                    __builtin_trap();
            }
    }
    catch (const IESDatumExcep&)
    {
    }
    return 0;
}
