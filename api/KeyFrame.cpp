/*
 * Writes one key frame as an XML element through the XMLWriter helpers, leaving out the rotation
 * and the stretch when they would change nothing. Child elements go one level deeper than the key
 * frame, and the rotation's own children two.
 */
#include "api/KeyFrame.h"

#include "api/XMLWriter.h"

namespace Vestra
{

namespace
{

bool isIdentity(const Matrix3d& m)
{
    // The diagonal of the row-by-row array sits at indices 0, 4 and 8, the multiples of 4.
    // Equality is exact, so 1.0000001 on the diagonal is enough to have S written.
    for (int i = 0; i < 9; ++i)
        if (!(m.e[i] == ((i % 4 == 0) ? 1.0 : 0.0))) // a NaN counts as different
            return false;
    return true;
}

} // namespace

void writeKeyFrameXML(const KeyFrame& key_frame, OStream& stream, uint32_t depth)
{
    writeOpenTag(stream, depth, "keyframe");
    writeRealElement(stream, depth + 1, "time", key_frame.time);
    writeVec3Element(stream, depth + 1, "pos", key_frame.pos.x, key_frame.pos.y, key_frame.pos.z);
    if (key_frame.angle != 0) // a NaN angle counts as not 0
    {
        writeOpenTag(stream, depth + 1, "rotation_quaternion");
        writeVec3Element(stream, depth + 2, "axis", key_frame.axis.x, key_frame.axis.y,
                         key_frame.axis.z);
        writeRealElement(stream, depth + 2, "angle", key_frame.angle);
        writeCloseTag(stream, depth + 1, "rotation_quaternion");
    }
    if (!isIdentity(key_frame.S))
        writeMatrix3Element(stream, depth + 1, "S", key_frame.S.e);
    writeCloseTag(stream, depth, "keyframe");
}

} // namespace Vestra
