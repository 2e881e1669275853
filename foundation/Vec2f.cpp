/*
 * Turns a two-float vector into text, without spaces.
 */
#include "foundation/Vec2f.h"

#include "foundation/StringUtils.h"

std::string toString(const Vec2f& v)
{
    return "(" + StringUtils::floatToString(v.x) + "," + StringUtils::floatToString(v.y) + ")";
}
