/*
 * Turns a base matrix and a list of key frames into an object-to-world transform that can be asked
 * for at a given time. init sorts paths into two forms: frames that are all alike collapse into a
 * pair of fixed matrices, others are kept as translation, rotation and stretch per frame. The
 * queries test is_static first and either use the matrices or blend the two frames around the
 * time. A point is stretched, then rotated, then translated, and the inverse queries undo these
 * steps in reverse. init must succeed before a path answers as anything but the identity.
 */
#include "api/scene/TransformPath.h"

#include "foundation/AlignedAlloc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace
{

// Nine entries row by row. With s = 2 / |q|^2 the result is a rotation for a quaternion of any
// length; a unit quaternion needs just s = 2, and s = 0 gives the identity. Example: q = (0, 0, 1,
// 1) has |q|^2 = 2, so s = 1 and the rows are (0, -1, 0), (1, 0, 0), (0, 0, 1), a quarter turn
// about z.
Matrix3f rotationMatrixScaled(const Vec4f& q, float s)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float m[9] = {1 - s * (y * y + z * z), s * (x * y - w * z),     s * (x * z + w * y),
                        s * (x * y + w * z),     1 - s * (x * x + z * z), s * (y * z - w * x),
                        s * (x * z - w * y),     s * (y * z + w * x),     1 - s * (x * x + y * y)};
    return Matrix3f(m);
}

// m * (x, y, z) with the given w carried through.
Vec4f mul3(const Matrix3f& m, float x, float y, float z, float w)
{
    return Vec4f(m.e[0] * x + m.e[1] * y + m.e[2] * z, m.e[3] * x + m.e[4] * y + m.e[5] * z,
                 m.e[6] * x + m.e[7] * y + m.e[8] * z, w);
}

Vec4f mul3(const Matrix3f& m, const Vec4f& v, float w)
{
    return mul3(m, v[0], v[1], v[2], w);
}

float dot4(const Vec4f& a, const Vec4f& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

// Written with two products so that, for finite input, f = 0 gives exactly a and f = 1 exactly b.
Vec4f lerp4(const Vec4f& a, const Vec4f& b, float f)
{
    return Vec4f(f * b[0] + (1 - f) * a[0], f * b[1] + (1 - f) * a[1], f * b[2] + (1 - f) * a[2],
                 f * b[3] + (1 - f) * a[3]);
}

Matrix3f lerp9(const Matrix3f& a, const Matrix3f& b, float f)
{
    Matrix3f m;
    for (int i = 0; i < 9; ++i)
        m.e[i] = f * b.e[i] + (1 - f) * a.e[i];
    return m;
}

// The blend normalised; two opposite quaternions blended half-way sum to zero, and since
// both stand for the same rotation the first one is then the answer.
Vec4f normalisedOr(const Vec4f& q, const Vec4f& fallback)
{
    const float len = std::sqrt(dot4(q, q));
    // The negated test also sends a NaN length to the fallback.
    if (!(len > 0))
    {
        const float fl = std::sqrt(dot4(fallback, fallback));
        // With no usable fallback either, the answer is the quaternion of no rotation.
        if (!(fl > 0))
            return Vec4f(0, 0, 0, 1);
        return Vec4f(fallback[0] / fl, fallback[1] / fl, fallback[2] / fl, fallback[3] / fl);
    }
    return Vec4f(q[0] / len, q[1] / len, q[2] / len, q[3] / len);
}

// This is the inverse rotation only for a unit quaternion; others would need dividing by |q|^2.
Vec4f conjugate(const Vec4f& q)
{
    return Vec4f(-q[0], -q[1], -q[2], q[3]);
}

// A NaN equals nothing, so frames containing one count as different; 0 and -0 count as the same.
bool sameFloats(const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

Matrix4f matrix4(const Matrix3f& m, float tx, float ty, float tz)
{
    return Matrix4f(m, Vec3f(tx, ty, tz));
}

// Stands in for the inverse of a singular stretch.
Matrix3f zero3()
{
    const float z[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    return Matrix3f(z);
}

} // namespace

// The fourth component of the translation is dropped and stored as 0.
TransformPath::KeyFrame::KeyFrame(const Vec4f& translation_, const Vec4f& rotation_, double time_)
    : translation(translation_[0], translation_[1], translation_[2], 0), rotation(rotation_),
      stretch(Matrix3f::identity()), time(time_)
{
}

TransformPath::KeyFrame::KeyFrame(double time_, const Vec4f& translation_, const Vec4f& rotation_)
    : KeyFrame(translation_, rotation_, time_)
{
}

TransformPath::KeyFrameArray::~KeyFrameArray()
{
    // While the array is small its frames live inside the object, and that storage must not be
    // handed to alignedFree.
    if (frames != in_place)
        alignedFree(frames);
}

// Grows to exactly n, without slack. Within the capacity only the count changes, so frames
// uncovered by growing again keep their earlier contents.
void TransformPath::KeyFrameArray::resize(size_t n)
{
    if (cap < n)
    {
        // Refuses a count whose size in bytes would wrap around and yield too small a block.
        if (n > std::numeric_limits<size_t>::max() / sizeof(KeyFrame))
            throw std::bad_alloc();
        KeyFrame* fresh = static_cast<KeyFrame*>(alignedMalloc(n * sizeof(KeyFrame), 16));
        // Existing frames are copied and the rest default-constructed. This must precede the
        // release of the old block, which is the source of the copies.
        for (size_t i = 0; i < n; ++i)
            new (fresh + i) KeyFrame(i < num ? frames[i] : KeyFrame());
        if (frames != in_place)
            alignedFree(frames);
        frames = fresh;
        cap = n;
    }
    num = n;
}

TransformPath::TransformPath()
    : key_frames(nullptr), num_key_frames(0), key_frame_capacity(0), is_static(true), max_scale(1),
      area_scale(1)
{
    world_to_object.setToIdentity();
    object_to_world.setToIdentity();
}

TransformPath::~TransformPath()
{
    alignedFree(key_frames);
}

// The frame buffer and its capacity are kept for the next init.
void TransformPath::clear()
{
    world_to_object.setToIdentity();
    object_to_world.setToIdentity();
    num_key_frames = 0;
    is_static = true;
    max_scale = 1;
    area_scale = 1;
}

// Makes room but does not keep contents: when it has to grow, the old frames are gone. Callers
// fill in the frames afterwards.
void TransformPath::reserveFrames(size_t n)
{
    if (key_frame_capacity >= n)
        return;
    // The capacity is stored in 32 bits, so a larger count could not be recorded.
    if (n > std::numeric_limits<uint32_t>::max())
        throw std::bad_alloc();
    alignedFree(key_frames);
    // Pointer and capacity are reset before the allocation, so that an exception there leaves no
    // pointer to freed memory for the destructor.
    key_frames = nullptr;
    key_frame_capacity = 0;
    key_frames = static_cast<KeyFrame*>(alignedMalloc(n * sizeof(KeyFrame), 16));
    key_frame_capacity = static_cast<uint32_t>(n);
}

Matrix3f TransformPath::rotationMatrix(const Vec4f& q)
{
    const float n2 = dot4(q, q);
    // A zero quaternion gets the factor 0 and so means no rotation, which avoids a division by
    // zero.
    return rotationMatrixScaled(q, n2 > 0 ? 2 / n2 : 0);
}

// Expects a pure rotation. Each branch takes the root for a component that is large enough, and
// divides the other entries by it. For a rotation s is then at least 1 in each branch, so the
// division stays well behaved. The identity has trace 3, s = 2 and gives (0, 0, 0, 1).
Vec4f TransformPath::quaternionOf(const Matrix3f& r)
{
    const float trace = r.e[0] + r.e[4] + r.e[8];
    if (trace >= 0)
    {
        const float s = std::sqrt(trace + 1);
        const float h = 0.5f / s;
        return Vec4f((r.e[7] - r.e[5]) * h, (r.e[2] - r.e[6]) * h, (r.e[3] - r.e[1]) * h, s / 2);
    }
    if (r.e[0] > r.e[4] && r.e[0] > r.e[8])
    {
        const float s = std::sqrt(r.e[0] - r.e[4] - r.e[8] + 1);
        const float h = 0.5f / s;
        return Vec4f(s / 2, (r.e[1] + r.e[3]) * h, (r.e[2] + r.e[6]) * h, (r.e[7] - r.e[5]) * h);
    }
    if (r.e[4] > r.e[8])
    {
        const float s = std::sqrt(r.e[4] - r.e[0] - r.e[8] + 1);
        const float h = 0.5f / s;
        return Vec4f((r.e[1] + r.e[3]) * h, s / 2, (r.e[5] + r.e[7]) * h, (r.e[2] - r.e[6]) * h);
    }
    // The z case. A half turn about z has the diagonal -1, -1, 1: the trace is -1, s = sqrt(4) = 2
    // and the result (0, 0, 1, 0).
    const float s = std::sqrt(r.e[8] - r.e[0] - r.e[4] + 1);
    const float h = 0.5f / s;
    return Vec4f((r.e[2] + r.e[6]) * h, (r.e[5] + r.e[7]) * h, s / 2, (r.e[3] - r.e[1]) * h);
}

// The base is applied to object points before anything else, so the full transform is T * R * S *
// base. Failures are reported as TransformPathExcep.
void TransformPath::init(const Matrix3f& base, const KeyFrame* frames, size_t n)
{
    try
    {
        if (n == 0)
            throw TransformPathExcep("Must be at least one frame.");
        Matrix3f base_inv;
        if (!base.inverse(base_inv))
            throw TransformPathExcep("base transformation matrix is not invertible");

        // Times are left out of the comparison. A single frame is trivially alike, so a moving
        // path has at least two frames.
        bool all_same = true;
        for (size_t k = 1; k < n && all_same; ++k)
            all_same = sameFloats(frames[k].translation.x, frames[0].translation.x, 4) &&
                       sameFloats(frames[k].rotation.x, frames[0].rotation.x, 4) &&
                       sameFloats(frames[k].stretch.e, frames[0].stretch.e, 9);

        if (all_same)
        {
            const KeyFrame& f0 = frames[0];
            const Matrix3f r0 = rotationMatrix(f0.rotation);
            // The rightmost factor acts first, so the inverse below lists the inverted factors in
            // the opposite order.
            const Matrix3f m = r0 * f0.stretch * base;
            const float tx = f0.translation[0], ty = f0.translation[1], tz = f0.translation[2];

            Matrix3f s0_inv;
            if (!f0.stretch.inverse(s0_inv))
                throw TransformPathExcep("frame 0 S matrix is not invertible");

            // R0^-1 from the quaternion's inverse conj(q0) / |q0|^2.
            const float n2 = dot4(f0.rotation, f0.rotation);
            // For a zero quaternion the inverse is zero as well; both then turn into the identity
            // matrix and still match.
            const Vec4f q_inv = n2 > 0 ? Vec4f(-f0.rotation[0] / n2, -f0.rotation[1] / n2,
                                               -f0.rotation[2] / n2, f0.rotation[3] / n2)
                                       : Vec4f(0, 0, 0, 0);
            const Matrix3f m_inv = base_inv * s0_inv * rotationMatrix(q_inv);

            object_to_world = matrix4(m, tx, ty, tz);
            const Matrix4f untranslate = matrix4(Matrix3f::identity(), -tx, -ty, -tz);
            matrix4(m_inv, 0, 0, 0).mul(untranslate, world_to_object);

            // Column c is the image of axis c, so max_scale is the length of the longest axis
            // image. For a diagonal of 2, 3, 1 it is 3, and area_scale is 6.
            float longest2 = 0;
            for (int c = 0; c < 3; ++c)
            {
                const float l2 =
                    m.e[c] * m.e[c] + m.e[3 + c] * m.e[3 + c] + m.e[6 + c] * m.e[6 + c];
                longest2 = std::max(longest2, l2);
            }
            max_scale = std::sqrt(longest2);
            area_scale = std::fabs(m.determinant());
            num_key_frames = 0;
            is_static = true;
            // Returns before the checks on frame times, so those apply to moving paths only.
            return;
        }

        is_static = false;
        num_key_frames = 0;
        reserveFrames(n);
        for (size_t k = 0; k < n; ++k)
            new (key_frames + k) KeyFrame(frames[k]);
        num_key_frames = static_cast<uint32_t>(n);

        // Only the exact quaternion (0, 0, 0, 1) in every frame counts; the same rotation written
        // with other signs or length does not.
        bool all_identity = true;
        for (size_t k = 0; k < n && all_identity; ++k)
        {
            const Vec4f& q = key_frames[k].rotation;
            all_identity = q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 1;
        }
        for (size_t k = 0; k < n; ++k)
        {
            KeyFrame& f = key_frames[k];
            // Folding the base into each frame's stretch lets the queries work without the base
            // matrix.
            const Matrix3f p = f.stretch * base;
            if (all_identity)
            {
                Matrix3f r, s;
                // With no keyed rotation, any turn hidden in the matrix is split off into the
                // quaternion slot. It is then blended as a rotation instead of entry by entry,
                // which would shrink the object between frames.
                if (!polarDecomposition(p, r, s))
                    throw TransformPathExcep("polarDecomposition failed");
                f.stretch = s;
                f.rotation = quaternionOf(r);
            }
            else
                f.stretch = p;
        }

        // The frames have to span the times 0 to 1.
        if (key_frames[0].time > 0)
            throw TransformPathExcep("First frame must have time <= 0.0");
        if (key_frames[n - 1].time < 1)
            throw TransformPathExcep("Last frame must have time >= 1.0");
        for (size_t k = 0; k + 1 < n; ++k)
            if (!(key_frames[k].time < key_frames[k + 1].time))
                throw TransformPathExcep("Frame times must be strictly increasing.");
    }
    catch (...)
    {
        // A refused path answers as the identity rather than from half-built frames.
        clear();
        throw;
    }
}

// For moving paths only: with fewer than two frames the indices would be out of range. n counts
// the frames at or before the time. With frames at 0, 0.5 and 1, time 0.75 gives n = 2, hence
// frames 1 and 2 with f = 0.5.
void TransformPath::findFrames(double time, size_t& i0, size_t& i1, float& f) const
{
    const KeyFrame* begin = key_frames;
    const KeyFrame* end = key_frames + num_key_frames;
    const size_t n = static_cast<size_t>(
        std::upper_bound(begin, end, time, [](double t, const KeyFrame& k) { return t < k.time; }) -
        begin);
    if (n == 0)
    {
        // Before the first frame (whose time is at most 0): hold the first frame.
        i0 = 0;
        i1 = 1;
        f = 0;
    }
    else if (n < num_key_frames)
    {
        i0 = n - 1;
        i1 = n;
        f = static_cast<float>((time - key_frames[i0].time) /
                               (key_frames[i1].time - key_frames[i0].time));
    }
    else
    {
        // At or after the last frame the last one is held: time 1 in the example above gives n =
        // 3, frames 1 and 2, f = 1.
        i0 = num_key_frames - 2;
        i1 = num_key_frames - 1;
        f = 1;
    }
}

void TransformPath::interpolate(double time, Vec4f& rotation_out, Vec4f& translation_out,
                                Matrix3f& stretch_out) const
{
    size_t i0, i1;
    float f;
    findFrames(time, i0, i1, f);
    const KeyFrame& a = key_frames[i0];
    const KeyFrame& b = key_frames[i1];
    // The signs of the quaternions are not aligned first, so a pair with a negative dot product
    // turns the long way round. getWorldAABB samples this same blend, and the two have to change
    // together.
    rotation_out = normalisedOr(lerp4(a.rotation, b.rotation, f), a.rotation);
    translation_out = lerp4(a.translation, b.translation, f);
    stretch_out = lerp9(a.stretch, b.stretch, f);
}

void TransformPath::interpolateInverse(double time, Vec4f& inv_rotation_out,
                                       Vec4f& neg_translation_out, Matrix3f& inv_stretch_out,
                                       float& det_out) const
{
    Vec4f q, t;
    Matrix3f s;
    interpolate(time, q, t, s);
    // The conjugate suffices because interpolate returns a unit quaternion.
    inv_rotation_out = conjugate(q);
    neg_translation_out = Vec4f(-t[0], -t[1], -t[2], -t[3]);
    det_out = s.determinant();
    // The blend can be singular though both frames are not: x scales of 1 and -1 meet at 0
    // half-way. Everything then maps to zero instead of failing.
    if (!s.inverse(inv_stretch_out))
        inv_stretch_out = zero3();
}

Vec4f TransformPath::vecToWorld(const Vec4f& v, double time) const
{
    if (is_static)
    {
        // Matrix4f is stored column by column, with the translation in e[12] to e[14], unlike the
        // row order of Matrix3f.
        const float* e = object_to_world.e;
        return Vec4f(e[0] * v[0] + e[4] * v[1] + e[8] * v[2] + e[12] * v[3],
                     e[1] * v[0] + e[5] * v[1] + e[9] * v[2] + e[13] * v[3],
                     e[2] * v[0] + e[6] * v[1] + e[10] * v[2] + e[14] * v[3],
                     e[3] * v[0] + e[7] * v[1] + e[11] * v[2] + e[15] * v[3]);
    }
    Vec4f q, t;
    Matrix3f s;
    interpolate(time, q, t, s);
    const Vec4f sv = mul3(s, v, 0);
    const Vec4f rv = mul3(rotationMatrixScaled(q, 2), sv, v[3]);
    // The translation is weighted by w, so it moves points (w = 1) and leaves directions (w = 0)
    // alone.
    return Vec4f(rv[0] + v[3] * t[0], rv[1] + v[3] * t[1], rv[2] + v[3] * t[2], v[3]);
}

Vec4f TransformPath::vecToObject(const Vec4f& v, double time) const
{
    if (is_static)
    {
        const float* e = world_to_object.e;
        return Vec4f(e[0] * v[0] + e[4] * v[1] + e[8] * v[2] + e[12] * v[3],
                     e[1] * v[0] + e[5] * v[1] + e[9] * v[2] + e[13] * v[3],
                     e[2] * v[0] + e[6] * v[1] + e[10] * v[2] + e[14] * v[3],
                     e[3] * v[0] + e[7] * v[1] + e[11] * v[2] + e[15] * v[3]);
    }
    Vec4f q_inv, neg_t;
    Matrix3f s_inv;
    float det;
    interpolateInverse(time, q_inv, neg_t, s_inv, det);
    // Inverse steps in reverse order: the translation comes off first, then the rotation, then the
    // stretch.
    const Vec4f shifted(v[0] + v[3] * neg_t[0], v[1] + v[3] * neg_t[1], v[2] + v[3] * neg_t[2], 0);
    const Vec4f r = mul3(rotationMatrixScaled(q_inv, 2), shifted, 0);
    return mul3(s_inv, r, v[3]);
}

// The fourth components of the inputs are ignored. The direction is not renormalised, so a
// distance parameter along the ray means the same point in both spaces.
void TransformPath::rayToObject(const Vec4f& origin, const Vec4f& dir, double time,
                                Vec4f& origin_out, Vec4f& dir_out) const
{
    if (is_static)
    {
        const Vec4f o(origin[0], origin[1], origin[2], 1);
        origin_out = vecToObject(o, time);
        origin_out[3] = 1;
        const Vec4f d(dir[0], dir[1], dir[2], 0);
        dir_out = vecToObject(d, time);
        dir_out[3] = 0;
        return;
    }
    Vec4f q_inv, neg_t;
    Matrix3f s_inv;
    float det;
    interpolateInverse(time, q_inv, neg_t, s_inv, det);
    const Matrix3f r_inv = rotationMatrixScaled(q_inv, 2);
    const Vec4f d = mul3(r_inv, dir, 0);
    dir_out = mul3(s_inv, d, 0);
    const Vec4f o =
        mul3(r_inv, origin[0] + neg_t[0], origin[1] + neg_t[1], origin[2] + neg_t[2], 0);
    origin_out = mul3(s_inv, o, 1);
}

// Normals go through the inverse transpose to stay perpendicular to a stretched surface. The
// result is not of unit length; its length times area_scale_out is the factor by which an area
// with this unit normal grows.
Vec4f TransformPath::normalToWorld(const Vec4f& n, double time, float& area_scale_out) const
{
    if (is_static)
    {
        area_scale_out = area_scale;
        return mul3(world_to_object.getUpperLeftMatrix().transpose(), n, 0);
    }
    Vec4f q, t;
    Matrix3f s;
    interpolate(time, q, t, s);
    area_scale_out = std::fabs(s.determinant());
    Matrix3f s_inv;
    if (!s.inverse(s_inv))
        s_inv = zero3();
    // The rotation is its own inverse transpose, so only the stretch needs inverting.
    const Vec4f sn = mul3(s_inv.transpose(), n, 0);
    return mul3(rotationMatrixScaled(q, 2), sn, 0);
}

// The transpose of the object-to-world matrix undoes normalToWorld without any inversion, so a
// singular stretch needs no special case.
Vec4f TransformPath::normalToObject(const Vec4f& n, double time) const
{
    if (is_static)
        return mul3(object_to_world.getUpperLeftMatrix().transpose(), n, 0);
    Vec4f q, t;
    Matrix3f s;
    interpolate(time, q, t, s);
    const Vec4f rn = mul3(rotationMatrixScaled(q, 2).transpose(), n, 0);
    return mul3(s.transpose(), rn, 0);
}

Matrix4f TransformPath::getObjectToWorldMatrix(double time) const
{
    if (is_static)
        return object_to_world;
    Vec4f q, t;
    Matrix3f s;
    interpolate(time, q, t, s);
    const Matrix4f translation = matrix4(Matrix3f::identity(), t[0], t[1], t[2]);
    // The same order as vecToWorld: the stretch on the right acts first.
    return translation * matrix4(rotationMatrix(q), 0, 0, 0) * matrix4(s, 0, 0, 0);
}

Matrix4f TransformPath::getWorldToObjectMatrix(double time) const
{
    if (is_static)
        return world_to_object;
    Vec4f q_inv, neg_t;
    Matrix3f s_inv;
    float det;
    interpolateInverse(time, q_inv, neg_t, s_inv, det);
    const Matrix4f translation = matrix4(Matrix3f::identity(), neg_t[0], neg_t[1], neg_t[2]);
    return matrix4(s_inv, 0, 0, 0) * matrix4(rotationMatrix(q_inv), 0, 0, 0) * translation;
}

void TransformPath::getWorldAABB(const Vec4f& object_min, const Vec4f& object_max, Vec4f& world_min,
                                 Vec4f& world_max) const
{
    const float inf = std::numeric_limits<float>::infinity();
    float lo_all[3] = {inf, inf, inf};
    float hi_all[3] = {-inf, -inf, -inf};
    const float* corner_src[2] = {object_min.x, object_max.x};

    if (is_static)
    {
        for (int c = 0; c < 8; ++c)
        {
            // Bits 0, 1 and 2 of c choose the minimum or maximum for x, y and z; c = 5 takes the
            // maximum x, minimum y and maximum z.
            const Vec4f p(corner_src[c & 1][0], corner_src[(c >> 1) & 1][1],
                          corner_src[(c >> 2) & 1][2], 1);
            const Vec4f w = vecToWorld(p, 0);
            for (int a = 0; a < 3; ++a)
            {
                lo_all[a] = std::min(lo_all[a], w[a]);
                hi_all[a] = std::max(hi_all[a], w[a]);
            }
        }
    }
    else
    {
        // Times outside the frames are held at the end frames, so the pairs cover every position
        // the path can take.
        for (size_t k = 0; k + 1 < num_key_frames; ++k)
        {
            const KeyFrame& a = key_frames[k];
            const KeyFrame& b = key_frames[k + 1];
            // Sample the rotations the point evaluation itself produces (the normalised
            // linear blend), paired with the translation and stretch at the same fraction.
            // A spherical interpolation would visit the same rotations at other fractions,
            // so the box would miss positions the object takes while it also translates.
            const int NUM_SAMPLES = 16;
            Vec4f qs[NUM_SAMPLES];
            float min_dot = 1;
            for (int i = 0; i < NUM_SAMPLES; ++i)
            {
                // Dividing by 15 makes the samples run from 0 to 1 inclusive, so both end frames
                // are among them.
                const float f = static_cast<float>(i) / (NUM_SAMPLES - 1);
                qs[i] = normalisedOr(lerp4(a.rotation, b.rotation, f), a.rotation);
                if (i > 0)
                    min_dot = std::min(min_dot, dot4(qs[i - 1], qs[i]));
            }
            // Between two samples the blend moves along the 4D arc from one quaternion to the
            // next, so a point turns by 2 acos(dot) (the signed dot: a negative one means the
            // long way round) and leaves the chord between its sampled positions by at most
            // the factor 1 / cos(acos(dot)) = 1 / dot.
            // Steps of more than 120 degrees (frames with nearly opposite rotations) get the
            // box of every orientation instead.
            const bool any_orientation = !(min_dot >= 0.5f);
            // The dot is capped at 1, since rounding could push it above and make the factor
            // shrink the box. At the limit of 0.5 the factor is 2.
            const float bulge = any_orientation ? 1 : 1 / std::min(min_dot, 1.0f);
            for (int i = 0; i < NUM_SAMPLES; ++i)
            {
                const float f = static_cast<float>(i) / (NUM_SAMPLES - 1);
                const Vec4f t = lerp4(a.translation, b.translation, f);
                const Matrix3f st = lerp9(a.stretch, b.stretch, f);
                const Matrix3f rs = rotationMatrix(qs[i]) * st;
                float lo[3] = {inf, inf, inf};
                float hi[3] = {-inf, -inf, -inf};
                float reach2 = 0;
                for (int c = 0; c < 8; ++c)
                {
                    const float cx = corner_src[c & 1][0], cy = corner_src[(c >> 1) & 1][1],
                                cz = corner_src[(c >> 2) & 1][2];
                    const Vec4f w = mul3(rs, cx, cy, cz, 0);
                    for (int ax = 0; ax < 3; ++ax)
                    {
                        lo[ax] = std::min(lo[ax], w[ax]);
                        hi[ax] = std::max(hi[ax], w[ax]);
                    }
                    // Measured before rotating: the farthest stretched corner gives the radius of
                    // a ball that holds the box in any orientation.
                    const Vec4f sc = mul3(st, cx, cy, cz, 0);
                    reach2 = std::max(reach2, sc[0] * sc[0] + sc[1] * sc[1] + sc[2] * sc[2]);
                }
                if (any_orientation)
                {
                    const float reach = std::sqrt(reach2);
                    for (int ax = 0; ax < 3; ++ax)
                    {
                        lo[ax] = -reach;
                        hi[ax] = reach;
                    }
                }
                for (int ax = 0; ax < 3; ++ax)
                {
                    // The factor applies before the translation, because the turn is about the
                    // object's origin. Taking the minimum with lo itself matters when lo is
                    // positive: for lo = 2, hi = 3 and a factor of 1.25, lo stays 2 while hi
                    // becomes 3.75.
                    lo_all[ax] = std::min(lo_all[ax], std::min(lo[ax], bulge * lo[ax]) + t[ax]);
                    hi_all[ax] = std::max(hi_all[ax], std::max(hi[ax], bulge * hi[ax]) + t[ax]);
                }
            }
        }
    }
    world_min = Vec4f(lo_all[0], lo_all[1], lo_all[2], 1);
    world_max = Vec4f(hi_all[0], hi_all[1], hi_all[2], 1);
}

float TransformPath::getMaxScale(double time) const
{
    if (is_static)
        return max_scale;
    float longest2 = 0;
    for (int a = 0; a < 3; ++a)
    {
        // With w = 0 the translation does not enter, which matches the column lengths taken in
        // init.
        const Vec4f axis(a == 0 ? 1.f : 0.f, a == 1 ? 1.f : 0.f, a == 2 ? 1.f : 0.f, 0);
        const Vec4f w = vecToWorld(axis, time);
        longest2 = std::max(longest2, w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    }
    return std::sqrt(longest2);
}

// The test is exact, and a moving path is refused even if it passes through the identity at some
// time.
bool TransformPath::isIdentity() const
{
    if (!is_static)
        return false;
    const Matrix4f id = Matrix4f::identity();
    for (int i = 0; i < 16; ++i)
        if (!(object_to_world.e[i] == id.e[i]))
            return false;
    return true;
}
