/*
 * Sets up one shading situation with values simple enough to work out expected results by hand.
 * The constructor builds the textures, object, hit and directions first and then points env at the
 * fixture's own members, while empty_env gets no such pointers. Any copy of env therefore depends
 * on the fixture staying alive and in place, and a copied fixture would still point into the one
 * it came from.
 */
#pragma once

// A shading point for the built-ins: two texture bindings, a surface that answers texture
// coordinates and positions from the hit's coordinates, a hit record on a sphere object with a
// scene-node id, two directions, and a world with a sun direction and a camera.

#include "renderer/base/ShaderEvalEnv.h"

#include "renderer/base/FullHitInfo.h"
#include "renderer/base/HitInfo.h"
#include "renderer/base/UVCoordEvaluator.h"
#include "renderer/camera/OrthographicCamera.h"
#include "renderer/geometry/RaySphere.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TexCoordGenerators.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"

#include "graphics/ImageMap.h"

#include <memory>
#include <vector>

namespace VSLTest
{

// Texture coordinates (alpha + set, 2 beta); position (alpha, beta, alpha beta, 1).
class PlaneUVEvaluator final : public UVCoordEvaluator
{
public:
    // At coordinates (0.3, 0.6) set 0 gives (0.3, 1.2) and set 1 gives (1.3, 1.2), so reading the
    // wrong set shows up in x.
    Vec2f getTexCoords(const HitInfo& h, unsigned int set) const override
    {
        return Vec2f(h.sub_elem_coords.x + float(set), 2.f * h.sub_elem_coords.y);
    }
    Vec2f getTexCoordPartialDerivs(const HitInfo& h, unsigned int set, Matrix2f& d) const override
    {
        // Matches getTexCoords: the slopes are 1 and 2, and the set adds only a constant, so the
        // matrix is the same for each set.
        d = Matrix2f(1, 0, 0, 2);
        return getTexCoords(h, set);
    }
    void getPosAndGeomNormal(const HitInfo& h, Vec4f& pos, float& err, Vec4f& n) const override
    {
        const Vec2f& c = h.sub_elem_coords;
        // (0.3, 0.6) maps to (0.3, 0.6, 0.18, 1). The product makes z depend on both coordinates,
        // while the normal below stays fixed at +z.
        pos = Vec4f(c.x, c.y, c.x * c.y, 1.f);
        err = 0.f;
        n = Vec4f(0, 0, 1, 0);
    }
};

// Each channel is a different ramp, so swapped axes or channels change the result: texel (3, 2)
// holds 0.3, 0.4 and 0.25.
inline RefPtr<Map2D> rampMap()
{
    RefPtr<ImageMapFloat> map(new ImageMapFloat(4, 4, 3));
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
        {
            float* p = map->getPixel(x, y);
            p[0] = 0.1f * float(x);
            p[1] = 0.2f * float(y);
            p[2] = 0.05f * float(x + y);
        }
    return RefPtr<Map2D>(map);
}

struct ShaderEnvFixture
{
    ShaderEnvFixture()
    {
        const RefPtr<Map2D> map = rampMap();
        textures.push_back(MaterialTexture(
            map, new UVTexCoordGenerator(Matrix2f(2, 0, 0, 2), Vec2f(0.25f, 0)), 0, 1, 0, 1, 0));
        textures.push_back(MaterialTexture(
            map, new UVTexCoordGenerator(Matrix2f::identity(), Vec2f(0, 0)), 0.5f, 1, 0.1f, 1, 0));
        // Runs over the elements stored in the vector, after both bindings have been added.
        for (MaterialTexture& t : textures)
            t.buildTables();

        hitinfo = HitInfo(Vec2f(0.3f, 0.6f), 2);
        object = new Object(RefPtr<Geometry>(new RaySphere(Vec4f(0, 0, 0, 1), 2.0)));
        object->source_node_uid = 17;
        full_hit = FullHitInfo{};
        full_hit.shading_normal = Vec4f(0, 0, 1, 0);
        // These are plain pointers; the object member holds the reference that keeps the sphere
        // alive.
        full_hit.object = object.getPointer();
        full_hit.surface = object.getPointer();
        full_hit.hitinfo = hitinfo;
        // Deliberately unlike full_hit.shading_normal, which is +z, so a test can tell which of
        // the two was read. All three vectors here have unit length.
        shading_normal = Vec4f(0.f, 0.6f, 0.8f, 0.f);
        invec = Vec4f(0.f, 0.8f, 0.6f, 0.f);
        outvec = Vec4f(0.6f, 0.f, -0.8f, 0.f);

        env.position_offset = Vec4f(0.5f, -1.f, 2.f, 0.f);
        env.textures = &textures;
        env.hitinfo = &hitinfo;
        env.uv_coord_evaluator = &evaluator;
        env.shading_normal = &shading_normal;
        env.full_hitinfo = &full_hit;
        env.invec = &invec;
        env.outvec = &outvec;
        env.mean_curvature = 0.125f;

        empty_env = ShaderEvalEnv{};
        empty_env.position_offset = Vec4f(0, 0, 0, 0);
        // Differs from the 0.125 in env, so a result shows which environment supplied the
        // curvature.
        empty_env.mean_curvature = 0.75f;

        TransformPath::KeyFrameArray frames;
        frames.resize(1);
        frames[0] = TransformPath::KeyFrame(0.0, Vec4f(1, -5, 2, 1), Vec4f(0, 0, 0, 1));
        world.camera =
            new OrthographicCamera(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), 1.f, 1.f, 1.f, 1.f, 1.f);
        world.sun_dir = Vec4f(0.f, 0.6f, 0.8f, 0.f);
    }

    std::vector<MaterialTexture> textures;
    PlaneUVEvaluator evaluator;
    HitInfo hitinfo;
    RefPtr<Object> object;
    FullHitInfo full_hit;
    Vec4f shading_normal;
    Vec4f invec;
    Vec4f outvec;
    ShaderEvalEnv env;
    ShaderEvalEnv empty_env;
    World world;
};

} // namespace VSLTest
