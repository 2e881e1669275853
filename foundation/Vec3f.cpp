/*
 * Turns a three-float vector into text, with commas but no spaces between.
 */
#include "foundation/Vec3f.h"

#include "foundation/StringUtils.h"

std::string toString(const Vec3f& v)
{
    return "(" + StringUtils::floatToString(v.x) + "," + StringUtils::floatToString(v.y) + "," +
           StringUtils::floatToString(v.z) + ")";
}
