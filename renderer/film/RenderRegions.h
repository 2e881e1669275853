#pragma once

#include <cstdint>
#include <vector>

// A rectangle of the final image in pixels, maximum exclusive.
struct PixelRegion
{
    int32_t x0, y0, x1, y1;
};

// A rectangle in [0, 1]^2 relative to the image enlarged by its border on every
// side: the frame of splat positions and of the film.
struct NormalisedRegion
{
    float x0, y0, x1, y1;
};

// Each region clipped to [0, width] x [0, height], shifted by the border and
// divided by (width + 2 border), (height + 2 border).
std::vector<NormalisedRegion> computeNormalisedRegions(const std::vector<PixelRegion>& regions,
                                                       int width, int height, int border);

// Sum of (x1 - x0)(y1 - y0) in float, in list order; 0 for no regions.
float computeRegionsArea(const std::vector<NormalisedRegion>& regions);

// (x1 - x0)(y1 - y0) per region, in order.
std::vector<float> computeRegionAreas(const std::vector<NormalisedRegion>& regions);
