#pragma once

#include "api/scene/TransformPath.h"
#include "renderer/base/HitInfo.h"
#include "renderer/base/SurfaceQueries.h"
#include "foundation/Matrix3f.h"
#include "foundation/RefCounted.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec4f.h"

// The placed surface of a world object: its shape's surface queries and the key-framed transform
// that puts the shape into the world. It is the part of an object that a hit record's readers
// below the world (material parameters, materials) reach through FullHitInfo::surface, for
// texture coordinates, curvature and the shading frame, without knowing the world's objects.
// The world's Object is the one kind; it keeps these fields in step with its geometry and
// transform. Every query is non-virtual: per hit, only the shape's own answer is a virtual call.
class ObjectSurface : public RefCounted
{
public:
    // The transform at one time as plain matrices, so that a query with several points and
    // normals blends the key frames once.
    struct Frame
    {
        Vec4f translation;      // w = 0
        Matrix3f linear;        // object to world, without the translation
        Matrix3f normal_matrix; // the inverse transpose of linear
        float area_scale;       // |det linear|
        float max_scale;        // the longest world image of a unit axis
    };

    // Coordinates of the given set at the hit, as the shape answers them ((0, 0) on a mesh
    // without that set).
    Vec2f getTexCoords(const HitInfo& hitinfo, unsigned int uv_set_index) const
    {
        return surface->getTexCoords(hitinfo, uv_set_index);
    }

    // The shape's own surface, in object space.
    const SurfaceQueries& getSurface() const { return *surface; }

    // World-space mean curvature at the hit.
    float getMeanCurvature(const HitInfo& hitinfo) const
    {
        const float h = surface->getMeanCurvature(hitinfo);
        if (identity_transform)
            return h;
        return h / max_scale_at_0;
    }

    // The frame at a shutter time in [0, 1].
    void frameAt(double time, Frame& out) const
    {
        if (is_static)
        {
            out = static_frame;
            return;
        }
        movingFrameAt(time, out);
    }

    bool isIdentityTransform() const { return identity_transform; }
    bool isStatic() const { return is_static; }

    static Vec4f dirToWorld(const Frame& f, const Vec4f& d)
    {
        const float* m = f.linear.e;
        return Vec4f(m[0] * d.x[0] + m[1] * d.x[1] + m[2] * d.x[2],
                     m[3] * d.x[0] + m[4] * d.x[1] + m[5] * d.x[2],
                     m[6] * d.x[0] + m[7] * d.x[1] + m[8] * d.x[2], 0.f);
    }
    static Vec4f normalToWorld(const Frame& f, const Vec4f& n)
    {
        const float* m = f.normal_matrix.e;
        return Vec4f(m[0] * n.x[0] + m[1] * n.x[1] + m[2] * n.x[2],
                     m[3] * n.x[0] + m[4] * n.x[1] + m[5] * n.x[2],
                     m[6] * n.x[0] + m[7] * n.x[1] + m[8] * n.x[2], 0.f);
    }

protected:
    ObjectSurface()
        : max_scale_at_0(1.f), surface(nullptr), identity_transform(false), is_static(false)
    {
    }
    ~ObjectSurface() override {}

    // The frame of a moving path, blended from its key frames.
    void movingFrameAt(double time, Frame& out) const;

    // The fields are ordered to leave little padding before the object's own (see Object).
    float max_scale_at_0; // for the curvature
    const SurfaceQueries* surface;
    bool identity_transform;
    bool is_static;

public:
    TransformPath transform_path;

protected:
    Frame static_frame; // the frame of a static path
};
