#pragma once

#include "renderer/media/Medium.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/base/FullHitInfo.h"

// Indices of refraction read by the refracting materials.
namespace refraction
{
// The index of the medium on the outer side of the hit; a hit without one is in vacuum.
inline float outerIndex(const FullHitInfo& hit)
{
    return hit.external_medium != nullptr ? hit.external_medium->ior : 1.f;
}

// The path's index of a medium: its table at the hero wavelength (lane 7) for all lanes when it
// is dispersive, its constant index otherwise.
inline float pathIndex(const Medium& medium, const SpectralVector& wavelengths)
{
    return medium.dispersive ? medium.iorAt(wavelengths[7]) : medium.ior;
}
} // namespace refraction
