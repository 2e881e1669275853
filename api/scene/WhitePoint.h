#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "foundation/Vec2d.h"

#include <cstdint>

namespace Vestra
{

class OStream;

// The CIE 1931 chromaticity of the white the image is balanced to. Never changed after
// construction: copies are new objects made from the two numbers.
class WhitePoint : public ThreadSafeRefCounted
{
public:
    WhitePoint(double x, double y);
    ~WhitePoint() override;

    double x;
    double y;
};

typedef Reference<WhitePoint> WhitePointRef;

// The text line inside the "white_point" element: depth tabs, x, a blank, y. Both numbers are
// the shortest text that reads back as the same double, whatever the stream, so a saved
// scene keeps its white point exactly.
void writeWhitePointValues(double x, double y, OStream& stream, uint32_t depth);

// The (x, y) of a standard illuminant ("A", "B", "C", "D50", "D55", "D65", "D75", "E", "F2",
// "F7", "F11", "9300"), matched exactly and case-sensitively. Each coordinate is the
// single-precision value nearest the tabulated decimal, widened. Throws VestraException for
// any other name.
Vec2d getStandardIlluminantWhitePoint(const String& name);

} // namespace Vestra
