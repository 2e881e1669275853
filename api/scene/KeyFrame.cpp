/*
 * Writes and compares key frames and converts them to the engine's single-precision form. Writing
 * leaves out a zero rotation and an identity stretch. Conversion runs in two passes, first
 * checking each axis and then filling the output.
 */
#include "api/scene/KeyFrame.h"

#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"

#include <cmath>

namespace Vestra
{

namespace
{

bool isIdentity(const Matrix3d& m)
{
    // The nine entries lie row by row, so i % 4 == 0 picks 0, 4 and 8, the diagonal.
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

bool keyFramesEqual(const KeyFrame& a, const KeyFrame& b)
{
    static_assert(sizeof(KeyFrame) == 17 * sizeof(double), "seventeen doubles");
    // Reads the struct as one flat array starting at pos.x: pos is 0 to 2, time 3, axis 4 to 6,
    // angle 7 and S 8 to 16. Another field or a new type breaks this walk, which the size
    // assertion guards.
    const double* x = &a.pos.x;
    const double* y = &b.pos.x;
    for (int i = 0; i < 17; ++i)
        if (!(x[i] == y[i]))
            return false;
    return true;
}

} // namespace Vestra

void toEngineKeyFrames(const Vestra::Vector<Vestra::KeyFrame>& key_frames,
                       TransformPath::KeyFrameArray& out)
{
    const size_t n = key_frames.size();
    // Check every axis before touching the output, so a refused list leaves it as it was.
    for (size_t i = 0; i < n; ++i)
    {
        const Vestra::KeyFrame& k = key_frames[i];
        const float x = static_cast<float>(k.axis.x);
        const float y = static_cast<float>(k.axis.y);
        const float z = static_cast<float>(k.axis.z);
        const float l = std::sqrt(z * z + (y * y + x * x));
        // Tests the values after narrowing to float. An axis of (1e-30, 0, 0) has a square that
        // underflows to 0, so l is 0 and the frame is refused, unless the angle also narrows to 0.
        // A tiny l whose reciprocal overflows is refused as well.
        if (!(l > 0 && std::isfinite(1 / l)) && static_cast<float>(k.angle) != 0)
            throw Vestra::VestraException(
                "Key frame rotation axis must have a finite, non-zero length.");
    }

    out.resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        const Vestra::KeyFrame& k = key_frames[i];
        const Vec4f translation(static_cast<float>(k.pos.x), static_cast<float>(k.pos.y),
                                static_cast<float>(k.pos.z), 0);
        const float x = static_cast<float>(k.axis.x);
        const float y = static_cast<float>(k.axis.y);
        const float z = static_cast<float>(k.axis.z);
        // The same expression as in the first pass, term order included, so both passes judge an
        // axis alike.
        const float l = std::sqrt(z * z + (y * y + x * x));
        const float angle = static_cast<float>(k.angle);
        // The identity rotation stays in place for an unusable axis, which the first pass lets
        // through only with a zero angle.
        Vec4f q(0, 0, 0, 1);
        if (l > 0 && std::isfinite(1 / l))
        {
            const float recip = 1 / l;
            const float ux = x * recip, uy = y * recip, uz = z * recip;
            // Half the negated angle: pi about +z gives h = -pi/2, s = -1 and c near 0, so q is
            // about (0, 0, -1, 0).
            const float h = angle * -0.5f;
            const float s = std::sin(h);
            const float c = std::cos(h);
            q = Vec4f(ux * s, uy * s, uz * s, c);
        }
        TransformPath::KeyFrame& e = out[i];
        e = TransformPath::KeyFrame(translation, q, k.time);
        for (int j = 0; j < 9; ++j)
            e.stretch.e[j] = static_cast<float>(k.S.e[j]);
    }
}
