#pragma once

#include "renderer/base/SpectralVector.h"
#include "renderer/base/FullHitInfo.h"
#include "foundation/Vec4f.h"

#include <cstdint>

class Medium;

// One vertex of a bidirectional subpath: where the subpath scattered, with what it carried
// there and the two running sums that make the multiple-importance weight of any connection
// through it a constant-time computation.
//
// With p_fwd the density with which the subpath itself produced a vertex and p_rev the density
// with which the opposite subpath would produce it, both in area measure, the weight of a
// strategy is 1 / (sum over strategies of (p_other / p_this)^2). The sums hold the part of
// that ratio sum that lies behind the vertex (towards the subpath's start), expressed so that a
// connection only multiplies in the densities it sees at its two ends:
//   d_vcm: the ratio of the strategy that would end the opposite subpath exactly here,
//          divided by the squared forward area density of this vertex in solid-angle form;
//   d_vc:  the accumulated ratios of all strategies that would have connected further back.
struct alignas(32) BidirVertex
{
    SpectralVector throughput; // product of the sample weights from the start to this vertex
    FullHitInfo hit;           // the surface record; hit.object is null at the start of a light
                               // subpath from the environment
    Vec4f dir_to_prev;         // unit, from this vertex towards the previous one
    // The medium a scattering event inside a medium happened in; null for surface vertices
    // (hit.object and hit.material are then null too, and hit.geometric_normal holds +z, for
    // the light choices that take a normal).
    const Medium* medium;
    float d_vcm;
    float d_vc;
    // The vertex's place in its subpath: the start is 0. A vertex whose scatter went straight
    // through (a partly transparent surface) keeps its place for the connections that end there,
    // and the subpath goes on as if it were not there.
    int32_t depth;
    // The path enters the material's internal medium at this hit (decided by the medium stack
    // of the subpath that reached it).
    bool entering;
    // The vertex takes part in no connection: its material is specular only, or it is a
    // scattering event in a fast-SSS medium.
    bool specular_only;
    // The subpath carries lane 7 alone (eight times over) from here on.
    bool single_wavelength;
};
