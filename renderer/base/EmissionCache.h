#pragma once

#include "renderer/base/SpectralVector.h"

#include <cstdint>

class Material;

// The radiance an emitting material last gave on one thread, with the wavelengths it was for,
// where that radiance depends on the wavelengths alone (a constant emission): a path samples
// its lights at every vertex, always at its own wavelengths, and the emission is worked out
// once per path. The path builders make it invalid when a path starts, so that nothing carries
// over from one path to the next (a material changed between them included). Part of a
// thread's ThreadContext, never shared.
struct EmissionCache
{
    // Whether the record holds the emission of this material for these wavelengths, compared
    // bit for bit.
    bool matches(const Material* m, const SpectralVector& wl) const
    {
        if (!valid || m != material)
            return false;
        const __m128i eq = _mm_and_si128(
            _mm_cmpeq_epi32(_mm_castps_si128(wl.half(0)), _mm_castps_si128(wavelengths.half(0))),
            _mm_cmpeq_epi32(_mm_castps_si128(wl.half(1)), _mm_castps_si128(wavelengths.half(1))));
        return _mm_movemask_epi8(eq) == 0xFFFF;
    }

    void store(const Material* m, const SpectralVector& wl, const SpectralVector& value,
               int32_t layer_)
    {
        valid = true;
        material = m;
        wavelengths = wl;
        radiance = value;
        layer = layer_;
    }

    SpectralVector wavelengths;
    SpectralVector radiance;
    const Material* material = nullptr;
    int32_t layer = 0;
    bool valid = false;
};
