#pragma once

#include "renderer/media/BasicMedium.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"

#include <string>

// Media for the refracting materials' tests.
namespace glasstest
{
// A homogeneous medium that absorbs sigma_a per unit length in every lane and does not scatter;
// a non-zero Cauchy B (um^2) makes it dispersive.
inline RefPtr<Medium> glassMedium(float ior, float sigma_a = 0.f, float cauchy_b = 0.f)
{
    return RefPtr<Medium>(new BasicMedium(
        "glass", 10, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(sigma_a))),
        new UniformPhaseFunction(),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))), ior, cauchy_b,
        sigma_a, false));
}
} // namespace glasstest
