#pragma once

#include <cstdint>

namespace Vestra
{

class OStream;

// A rectangle of the image in integer pixel coordinates, as the file gives it: no order of the
// corners is implied.
struct RenderRegion
{
    int32_t x1 = 0;
    int32_t x2 = 0;
    int32_t y1 = 0;
    int32_t y2 = 0;
};

// The "render_region" element at depth, children in the order x1, y1, x2, y2.
void writeRenderRegionXML(const RenderRegion& region, OStream& stream, uint32_t depth);

} // namespace Vestra
