/*
 * Builds, copies and serialises the black-body, RGB and XYZ forms of a layer's colour scale. The
 * three follow one pattern: writeXML opens an element named after the form, writes the stored
 * values one level deeper and closes it, while clone passes the same values back through the
 * constructor. The numbers go out as stored, with the gain as a separate element and not
 * multiplied in.
 */
#include "api/scene/LayerScale.h"

#include "api/host/OStream.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

LayerScale::~LayerScale() {}

BlackBodyLayerScale::BlackBodyLayerScale(double temperature_, double gain_)
    : temperature(temperature_), gain(gain_)
{
}

BlackBodyLayerScale::~BlackBodyLayerScale() {}

void BlackBodyLayerScale::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "blackbody");
    try
    {
        writeRealElement(stream, depth + 1, "temperature", temperature);
        writeRealElement(stream, depth + 1, "gain", gain);
    }
    catch (...)
    {
        // Closes the element before the exception travels on, so a failed child still leaves
        // balanced tags for the enclosing elements. The open tag is written outside the try,
        // because if that fails there is nothing to close.
        writeCloseTag(stream, depth, "blackbody");
        throw;
    }
    writeCloseTag(stream, depth, "blackbody");
}

LayerScaleRef BlackBodyLayerScale::clone() const
{
    return LayerScaleRef(new BlackBodyLayerScale(temperature, gain));
}

RGBLayerScale::RGBLayerScale(double r, double g, double b, double gain_) : rgb{r, g, b}, gain(gain_)
{
}

RGBLayerScale::~RGBLayerScale() {}

void RGBLayerScale::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "rgb");
    try
    {
        // This child has the same name as its parent element, so only the depth tells them apart.
        writeVec3Element(stream, depth + 1, "rgb", rgb[0], rgb[1], rgb[2]);
        writeRealElement(stream, depth + 1, "gain", gain);
    }
    catch (...)
    {
        writeCloseTag(stream, depth, "rgb");
        throw;
    }
    writeCloseTag(stream, depth, "rgb");
}

LayerScaleRef RGBLayerScale::clone() const
{
    return LayerScaleRef(new RGBLayerScale(rgb[0], rgb[1], rgb[2], gain));
}

XYZLayerScale::XYZLayerScale(double x, double y, double z, double gain_) : xyz{x, y, z}, gain(gain_)
{
}

XYZLayerScale::~XYZLayerScale() {}

void XYZLayerScale::writeXML(OStream& stream, uint32_t depth) const
{
    writeOpenTag(stream, depth, "xyz");
    try
    {
        writeVec3Element(stream, depth + 1, "xyz", xyz[0], xyz[1], xyz[2]);
        writeRealElement(stream, depth + 1, "gain", gain);
    }
    catch (...)
    {
        writeCloseTag(stream, depth, "xyz");
        throw;
    }
    writeCloseTag(stream, depth, "xyz");
}

LayerScaleRef XYZLayerScale::clone() const
{
    return LayerScaleRef(new XYZLayerScale(xyz[0], xyz[1], xyz[2], gain));
}

} // namespace Vestra
