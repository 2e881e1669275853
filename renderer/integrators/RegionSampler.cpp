#include "renderer/integrators/RegionSampler.h"

#include "renderer/film/RendererSettings.h"

#include <algorithm>

void RegionSampler::prepare(const RendererSettings& settings)
{
    rects = settings.getNormalisedRegions(MARGIN);
    if (rects.empty())
    {
        regions_area = 1.f;
        inverse_regions_area = 1.f;
        distribution.release();
        return;
    }
    regions_area = computeRegionsArea(rects);
    // Regions clipped away entirely leave nothing to sample: every position is refused.
    inverse_regions_area = regions_area > 0.f ? 1.f / regions_area : 0.f;
    distribution.build(computeRegionAreas(rects));
}

bool RegionSampler::sampleFilmPosition(float u_x, float u_y, float& x_out, float& y_out) const
{
    if (rects.empty())
    {
        x_out = u_x;
        y_out = u_y;
        return true;
    }
    if (!(regions_area > 0.f))
        return false;
    float mass;
    const int i = distribution.sample(u_x, mass);
    if (!(mass > 0.f))
        return false;
    const NormalisedRegion& r = rects[i];
    // The position of u_x within the region's stretch of the cumulative table is a fresh
    // uniform number.
    const float below_one = 0x1.fffffep-1f;
    const float t = std::min(below_one, std::max(0.f, (u_x - distribution.cdf[i]) / mass));
    const float x = r.x0 + (r.x1 - r.x0) * t;
    const float y = r.y0 + (r.y1 - r.y0) * u_y;
    for (int j = 0; j < i; ++j)
    {
        const NormalisedRegion& q = rects[j];
        if (q.x0 <= x && x < q.x1 && q.y0 <= y && y < q.y1)
            return false;
    }
    x_out = x;
    y_out = y;
    return true;
}
