/*
 * Turns a four-float vector into text; unlike the Vec2f and Vec3f forms, a space follows each
 * comma.
 */
#include "foundation/Vec4f.h"

#include "foundation/StringUtils.h"

std::string toString(const Vec4f& v)
{
    return "(" + StringUtils::doubleToStringScientific(v.x[0], 7) + ", " +
           StringUtils::doubleToStringScientific(v.x[1], 7) + ", " +
           StringUtils::doubleToStringScientific(v.x[2], 7) + ", " +
           StringUtils::floatToString(v.x[3]) + ")";
}
