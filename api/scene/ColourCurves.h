#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNodeCurve1D.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

namespace Vestra
{

class OStream;

typedef Reference<SceneNodeCurve1D> SceneNodeCurve1DRef;

// The four tone curves applied after tone mapping: one to all channels, then one per channel.
// All four are present in every object the parser or the defaults build.
class ColourCurves : public ThreadSafeRefCounted
{
public:
    ColourCurves(const SceneNodeCurve1DRef& overall, const SceneNodeCurve1DRef& red,
                 const SceneNodeCurve1DRef& green, const SceneNodeCurve1DRef& blue);
    ~ColourCurves() override;

    // A new object holding a clone of each curve of the source; it shares nothing with it.
    // A null member stays null.
    static Reference<ColourCurves> clone(const ColourCurves& source);

    SceneNodeCurve1DRef overall;
    SceneNodeCurve1DRef red;
    SceneNodeCurve1DRef green;
    SceneNodeCurve1DRef blue;
};

typedef Reference<ColourCurves> ColourCurvesRef;

// The "colour_curves" element at depth with the four curves one level deeper. A missing curve
// throws VestraException (after the close tag), as no reader accepts fewer than four.
void writeColourCurvesXML(const ColourCurves& curves, OStream& stream, uint32_t depth);

} // namespace Vestra
