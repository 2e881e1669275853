/*
 * Turns pixel rectangles into fractions of the bordered image and measures their areas. The area
 * functions expect those normalised rectangles, so an area is a share of the bordered image and
 * not a pixel count.
 */
#include "renderer/film/RenderRegions.h"

#include <algorithm>

std::vector<NormalisedRegion> computeNormalisedRegions(const std::vector<PixelRegion>& regions,
                                                       int width, int height, int border)
{
    const float w = (float)(width + 2 * border);
    const float h = (float)(height + 2 * border);
    std::vector<NormalisedRegion> out;
    out.reserve(regions.size());
    for (const PixelRegion& r : regions)
    {
        NormalisedRegion n;
        // With width 100 and border 10, w is 120: an x0 of -5 clamps to 0 and gives 10 / 120, an
        // x1 of 100 gives 110 / 120.
        n.x0 = (float)(std::min(std::max(r.x0, 0), width) + border) / w;
        n.y0 = (float)(std::min(std::max(r.y0, 0), height) + border) / h;
        n.x1 = (float)(std::min(std::max(r.x1, 0), width) + border) / w;
        n.y1 = (float)(std::min(std::max(r.y1, 0), height) + border) / h;
        out.push_back(n);
    }
    return out;
}

float computeRegionsArea(const std::vector<NormalisedRegion>& regions)
{
    float sum = 0;
    for (const NormalisedRegion& r : regions)
        sum += (r.x1 - r.x0) * (r.y1 - r.y0);
    return sum;
}

std::vector<float> computeRegionAreas(const std::vector<NormalisedRegion>& regions)
{
    std::vector<float> areas;
    areas.reserve(regions.size());
    for (const NormalisedRegion& r : regions)
        areas.push_back((r.x1 - r.x0) * (r.y1 - r.y0));
    return areas;
}
