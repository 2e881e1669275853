#pragma once

#include "renderer/film/RenderRegions.h"
#include "renderer/base/Distribution1D.h"

#include <vector>

class RendererSettings;

// Where on the film a path builder starts its paths: anywhere without render regions, else
// inside one of the regions, the region chosen in proportion to its area. The film position is
// in the splat frame ([0, 1) over the film with its margin).
//
// Overlapping regions are sampled once: a position drawn from a region that also lies inside a
// region of lower index is refused, so every covered point has the density 1 / regions_area.
class RegionSampler
{
public:
    // The margin of the film, in pixels, that the regions are placed in.
    static constexpr int MARGIN = 4;

    RegionSampler() = default;

    // Re-reads the regions of the settings (the world's), their areas and the distribution.
    void prepare(const RendererSettings& settings);

    // The film position for the two samples; false when the position falls inside a region of
    // lower index than the one it was drawn from (the path is then given up).
    bool sampleFilmPosition(float u_x, float u_y, float& x_out, float& y_out) const;

    bool hasRegions() const { return !rects.empty(); }

    std::vector<NormalisedRegion> rects;
    Distribution1D distribution; // over the region areas; unused without regions
    float regions_area = 1.f;    // the sum of the region areas, 1 without regions
    float inverse_regions_area = 1.f;
};
