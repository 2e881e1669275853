#pragma once

#include "renderer/base/SpectralVector.h"

#include <cstdint>

struct SplatList;

// How a finished path's light-layer sums become splats.
struct PathSplatSettings
{
    // Scale a layer's XYZ down so that its largest value is max_contribution.
    bool clamp_contributions = false;
    float max_contribution = 0.f;
    // Also write an alpha splat of the path's alpha weight.
    bool foreground_alpha = false;
    // Receiver output: one spectral-channel splat per layer and lane instead of XYZ.
    bool receiver_mode = false;
    int32_t receiver_num_wavelength_buckets = 16;
};

// Appends the splats of one path at film position (x, y) to out (the caller clears it first).
// layer_sums holds the path's radiance estimate per light layer and lane, at the path's 8
// wavelengths (each within 400-700 nm).
//
// XYZ output: one splat per layer whose sum is not all zero, X, Y, Z = sum over lanes of the
// lane's value times its colour-matching weights with the flat-spectrum balance
// (cieBalancedXYZForWavelengths), with the target the layer; then, with foreground alpha,
// (alpha, alpha, alpha) to the alpha target.
// Receiver output: for every layer and lane a splat of N x value in all three colours to
// spectral channel floor(N (lambda - 400) / 300), N the bucket count, the channel clamped to
// [0, N - 1].
void appendPathSplats(const SpectralVector* layer_sums, uint32_t num_layers,
                      const float wavelengths[8], float x, float y, float alpha,
                      const PathSplatSettings& settings, SplatList& out);
