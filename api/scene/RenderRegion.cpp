/*
 * Writes a render region as an XML element with four integer children, without sorting or checking
 * the corners.
 */
#include "api/scene/RenderRegion.h"

#include "api/host/OStream.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

void writeRenderRegionXML(const RenderRegion& region, OStream& stream, uint32_t depth)
{
    writeOpenTag(stream, depth, "render_region");
    try
    {
        writeIntElement(stream, depth + 1, "x1", region.x1);
        writeIntElement(stream, depth + 1, "y1", region.y1);
        writeIntElement(stream, depth + 1, "x2", region.x2);
        writeIntElement(stream, depth + 1, "y2", region.y2);
    }
    catch (...)
    {
        // Keeps the tags balanced when a child fails, then lets the caller see the exception.
        writeCloseTag(stream, depth, "render_region");
        throw;
    }
    writeCloseTag(stream, depth, "render_region");
}

} // namespace Vestra
