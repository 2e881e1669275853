#pragma once

#include <cstdint>

// One colour contribution to the film, as path builders hand them to the
// splatters.
struct Splat
{
    // Position across the buffer in [0, 1): x from the left edge, y from the top.
    float x;
    float y;
    // The colour; alpha and spectral splats use c0 only.
    float c0, c1, c2;
    // 0 to 1000000: light layer index (below the layer count); kAlphaTarget: the
    // alpha image; kSpectralTargetBase + k: channel k of the spectral image.
    uint32_t target;

    static const uint32_t kMaxLayerTarget = 1000000;
    static const uint32_t kAlphaTarget = 1000001;
    static const uint32_t kSpectralTargetBase = 2000000;
};

static_assert(sizeof(Splat) == 24, "splats are exchanged as 24-byte records");
