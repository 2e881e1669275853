/*
 * Builds, deep-copies and writes the set of four tone curves. Copying tolerates a null curve,
 * while writing throws on one, so a set can be cloned while incomplete but not saved.
 */
#include "api/scene/ColourCurves.h"

#include "api/host/OStream.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"

#include <string>

namespace Vestra
{

namespace
{

SceneNodeCurve1DRef cloneCurve(const SceneNodeCurve1DRef& curve)
{
    if (curve.isNull())
        return SceneNodeCurve1DRef();
    // The node's clone comes back under a more general type, hence the downcast to the curve type.
    return curve->clone().downcast<SceneNodeCurve1D>();
}

void writeCurve(const SceneNodeCurve1DRef& curve, const char* which, OStream& stream,
                uint32_t depth)
{
    if (curve.isNull())
        throw VestraException(std::string("colour_curves has no '") + which + "' curve.");
    XMLWriteOptions options;
    curve->writeXML(stream, depth, options);
}

} // namespace

ColourCurves::ColourCurves(const SceneNodeCurve1DRef& overall_, const SceneNodeCurve1DRef& red_,
                           const SceneNodeCurve1DRef& green_, const SceneNodeCurve1DRef& blue_)
    : overall(overall_), red(red_), green(green_), blue(blue_)
{
}

ColourCurves::~ColourCurves()
{
    // Releases the curves in reverse order of declaration, the order in which the members would be
    // destroyed anyway.
    blue.setNull();
    green.setNull();
    red.setNull();
    overall.setNull();
}

ColourCurvesRef ColourCurves::clone(const ColourCurves& source)
{
    SceneNodeCurve1DRef o = cloneCurve(source.overall);
    SceneNodeCurve1DRef r = cloneCurve(source.red);
    SceneNodeCurve1DRef g = cloneCurve(source.green);
    SceneNodeCurve1DRef b = cloneCurve(source.blue);
    return ColourCurvesRef(new ColourCurves(o, r, g, b));
}

void writeColourCurvesXML(const ColourCurves& curves, OStream& stream, uint32_t depth)
{
    writeOpenTag(stream, depth, "colour_curves");
    try
    {
        writeCurve(curves.overall, "overall", stream, depth + 1);
        writeCurve(curves.red, "red", stream, depth + 1);
        writeCurve(curves.green, "green", stream, depth + 1);
        writeCurve(curves.blue, "blue", stream, depth + 1);
    }
    catch (...)
    {
        // Keeps the element closed when a curve fails. With green missing, overall and red are
        // already written; the close tag follows, and the bare throw passes on the original
        // exception.
        writeCloseTag(stream, depth, "colour_curves");
        throw;
    }
    writeCloseTag(stream, depth, "colour_curves");
}

} // namespace Vestra
