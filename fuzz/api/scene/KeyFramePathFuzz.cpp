// Key frames and base rotations as a scene file may give them (any doubles at all) through
// the conversions into the engine's forms, the transform path and its queries. Refusals must
// be the documented exceptions; nothing may crash, hang or read out of bounds.

#include "api/scene/KeyFrame.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneLoaderExcep.h"
#include "api/scene/TransformPath.h"
#include "api/host/VestraException.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Vestra;

namespace
{

// Takes the next eight bytes as a double of any bit pattern, NaN and infinities included. With
// fewer than eight left it returns 0 and moves p to end, so later reads also give 0.
double readDouble(const uint8_t*& p, const uint8_t* end)
{
    double d = 0;
    if (end - p >= 8)
    {
        // Copied bytewise because p starts one byte into the input and need not be aligned for a
        // double.
        std::memcpy(&d, p, 8);
        p += 8;
    }
    else
        p = end;
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    const bool matrix_rotation = (data[0] & 1) != 0;

    Reference<Rotation> rotation;
    if (matrix_rotation)
    {
        double m[9];
        for (double& x : m)
            x = readDouble(p, end);
        rotation = new MatrixRotation(m);
    }
    else
    {
        // Separate declarators are evaluated left to right, so the bytes fill x, y, z and then the
        // fourth argument in a fixed order.
        const double x = readDouble(p, end), y = readDouble(p, end), z = readDouble(p, end);
        rotation = new AxisRotation(x, y, z, readDouble(p, end));
    }

    Vector<KeyFrame> frames;
    // A full frame takes 17 * 8 = 136 bytes, but 8 are enough to start one: with 144 left, the
    // second frame gets one value from the input and 16 zeros. The cap of 64 bounds the work per
    // input.
    while (end - p >= 8 && frames.size() < 64)
    {
        KeyFrame k;
        // The loop writes through this one pointer, so it relies on KeyFrame holding 17 doubles in
        // a row from pos.x; a change to its fields must change the count too.
        double* fields = &k.pos.x;
        for (int i = 0; i < 17; ++i)
            fields[i] = readDouble(p, end);
        frames.push_back(k);
    }

    try
    {
        const Matrix3f base = rotationToMatrix(rotation);
        TransformPath::KeyFrameArray engine_frames;
        toEngineKeyFrames(frames, engine_frames);
        TransformPath path;
        path.clear();
        // Caught here rather than below so that the queries also run on a path whose init refused
        // the frames.
        try
        {
            path.init(base, engine_frames);
        }
        catch (const TransformPathExcep&)
        {
        }
        Vec4f lo, hi;
        path.getWorldAABB(Vec4f(-1, -2, -3, 1), Vec4f(1, 2, 3, 1), lo, hi);
        // Includes times below 0 and above 1, whatever times the frames carry.
        for (double t : {-1.0, 0.0, 0.3, 0.5, 1.0, 2.0})
        {
            const Vec4f w = path.vecToWorld(Vec4f(0.5f, 0.25f, -1, 1), t);
            const Vec4f o = path.vecToObject(w, t);
            float area = 0;
            path.normalToWorld(Vec4f(0, 0, 1, 0), t, area);
            path.normalToObject(Vec4f(0, 1, 0, 0), t);
            Vec4f ro, rd;
            path.rayToObject(o, Vec4f(0, 0, 1, 0), t, ro, rd);
            path.getObjectToWorldMatrix(t);
            path.getWorldToObjectMatrix(t);
            path.getMaxScale(t);
        }
        for (uint32_t i = 0; i < path.getNumKeyFrames(); ++i)
            (void)path.getKeyFrame(i).time;
        (void)path.isIdentity();
    }
    catch (const VestraException&)
    {
    }
    catch (const SceneLoaderExcep&)
    {
    }
    return 0;
}
