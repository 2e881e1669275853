/*
 * Turns illuminant names into chromaticity pairs through a small constant table, and prints a pair
 * as one indented text line. The lookup hands back bare coordinates and the printer takes bare
 * coordinates, so neither needs a WhitePoint object.
 */
#include "api/scene/WhitePoint.h"

#include "api/host/OStream.h"
#include "api/host/VestraException.h"
#include "foundation/StringUtils.h"

#include <cstring>
#include <string>

namespace Vestra
{

namespace
{

struct Illuminant
{
    const char* name;
    float x;
    float y;
};

// CIE 1931 2-degree chromaticities, kept in single precision.
const Illuminant ILLUMINANTS[] = {
    {"A", 0.44757f, 0.40745f},   {"B", 0.34842f, 0.35161f},       {"C", 0.31006f, 0.31616f},
    {"D50", 0.34567f, 0.3585f},  {"D55", 0.33242f, 0.34743f},     {"D65", 0.31273f, 0.32902f},
    {"D75", 0.29902f, 0.31485f}, {"E", 1.0f / 3.0f, 1.0f / 3.0f}, {"F2", 0.37207f, 0.37512f},
    {"F7", 0.31285f, 0.32918f},  {"F11", 0.38054f, 0.37691f},     {"9300", 0.2848f, 0.2932f},
};

} // namespace

WhitePoint::WhitePoint(double x_, double y_) : x(x_), y(y_) {}

WhitePoint::~WhitePoint() {}

void writeWhitePointValues(double x, double y, OStream& stream, uint32_t depth)
{
    std::string line(depth, '\t');
    line += StringUtils::doubleToString(x);
    line += ' ';
    line += StringUtils::doubleToString(y);
    line += '\n';
    // The line is assembled in full first, so the stream receives it in a single write.
    stream.write(String(line));
}

Vec2d getStandardIlluminantWhitePoint(const String& name)
{
    for (const Illuminant& ill : ILLUMINANTS)
    {
        const size_t n = std::strlen(ill.name);
        // The length test comes first, so memcmp stays inside both strings and a mere prefix
        // fails: "F1" has 2 characters against the 3 of "F11".
        if (name.size() == n && std::memcmp(name.data(), ill.name, n) == 0)
            return Vec2d(static_cast<double>(ill.x), static_cast<double>(ill.y));
    }
    throw VestraException("'" + name.toStdString() +
                          "' is not a valid value for white_balance.  (must be one of D50, D55, "
                          "F2 etc..)");
}

} // namespace Vestra
