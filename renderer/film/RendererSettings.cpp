/*
 * Builds the default settings and defines copying and destruction here, where the included headers
 * make the counted classes complete.
 */
#include "renderer/film/RendererSettings.h"

#include "graphics/FilterFunction.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "renderer/film/Splatters.h"
#include "renderer/film/Spline.h"
#include "renderer/film/ToneMapper.h"

RendererSettings::RendererSettings()
    : splatter(new FastSubpixelSplatter()),
      downsize_filter(new MitchellNetravaliFilterFunction(1.0, 0.0, 1.6))
{
    // Four distinct curves, so that rebuilding one leaves the others alone.
    overall_curve = makeIdentityToneCurve();
    red_curve = makeIdentityToneCurve();
    green_curve = makeIdentityToneCurve();
    blue_curve = makeIdentityToneCurve();
}

RendererSettings::RendererSettings(const RendererSettings& other) = default;

RendererSettings& RendererSettings::operator=(const RendererSettings& other) = default;

RendererSettings::~RendererSettings() = default;

std::vector<NormalisedRegion> RendererSettings::getNormalisedRegions(int m) const
{
    // The border changes only the frame, not the regions: with width 600 and m = 4, a region from
    // 0 to 600 becomes 4 / 608 to 604 / 608.
    return computeNormalisedRegions(render_regions, width, height, m);
}
