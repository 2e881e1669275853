/*
 * Formats a 2x2 matrix as text, one row per line.
 */
#include "foundation/Matrix2f.h"

#include "foundation/StringUtils.h"

std::string toString(const Matrix2f& m)
{
    std::string s;
    for (unsigned int r = 0; r < 2; ++r)
    {
        // Breaks go between rows only, so the text has no trailing newline.
        if (r > 0)
            s += "\n";
        s += "|" + StringUtils::floatToString(m.elem(r, 0)) + "," +
             StringUtils::floatToString(m.elem(r, 1)) + "|";
    }
    return s;
}
