/*
 * Compiles a surface's VSL source and calls the resulting functions directly for points, vertex
 * colours and normals. A successful build must come before eval or evalNormal, because eval calls
 * its entry without a null check. Normals need no function in the program: evalNormal derives them
 * from four eval calls around the point.
 */
#include "renderer/loader/ParametricSurfaceProgram.h"

#include "renderer/loader/SceneLoader.h"
#include "renderer/shaders/ParameterShader.h"
#include "renderer/shaders/VSLTypes.h"

#include "foundation/Exception.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/types/ScalarTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vestra
{

namespace
{

// The lane storage of a VSL vec2 argument and of a vec3 result.
struct alignas(16) Lanes
{
    float v[4];
};

inline float largestMagnitude(const Vec3f& p)
{
    return std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z)));
}

// True when two evaluated points differ by more than the rounding of single-precision positions
// (eight units in the last place of the larger): a smaller difference is rounding noise and
// has no direction (the poles of a sphere, where sin(pi) in floats is not 0, among others).
bool resolved(const Vec3f& a, const Vec3f& b)
{
    const float d = std::max(std::fabs(a.x - b.x), std::max(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
    const float scale = std::max(largestMagnitude(a), largestMagnitude(b));
    // For coordinates near 1 the limit is about 9.5e-7. The comparison is strict, so two points
    // both at the origin count as unresolved.
    return d > 8.f * std::numeric_limits<float>::epsilon() * scale;
}

} // namespace

ParametricSurfaceProgram::ParametricSurfaceProgram()
    : eval_fn(nullptr), vertex_colour_fn(nullptr), env()
{
}

ParametricSurfaceProgram::~ParametricSurfaceProgram() {}

void ParametricSurfaceProgram::build(const SceneLoadContext& context, const std::string& source)
{
    // The entries are cleared before the machine that supplied them goes, so a build that throws
    // leaves built() false and no dangling pointers.
    eval_fn = nullptr;
    vertex_colour_fn = nullptr;
    vm.reset();
    env = ShaderEvalEnv();
    try
    {
        Sorrel::VMConstructionArgs args = shaderCompileArgs(true);
        args.sources.push_back(
            Sorrel::SourceBuffer::loadFromDisk(context.resourcesPath + "/VSL_stdlib.txt"));
        args.sources.push_back(new Sorrel::SourceBuffer("buffer", source));
        const Sorrel::TypeRef opaque = new Sorrel::OpaqueType();
        const Sorrel::FunctionSignature eval_signature("eval",
                                                       {makeVec2Type(), makeIntType(), opaque});
        const Sorrel::FunctionSignature colour_signature(
            "evalVertexColour", {makeVec2Type(), makeIntType(), opaque});
        args.entry_points = {eval_signature, colour_signature};
        // The new machine stays local until both entries pass their checks; an exception before
        // that destroys it and leaves the members empty.
        std::unique_ptr<Sorrel::VirtualMachine> machine =
            std::make_unique<Sorrel::VirtualMachine>(args);

        EntryFn eval = reinterpret_cast<EntryFn>(
            requiredShaderEntry(*machine, eval_signature, makeVec3Type(), "vec3"));
        EntryFn colour = reinterpret_cast<EntryFn>(
            checkedShaderEntry(*machine, colour_signature, makeVec3Type(), "vec3"));
        vm = std::move(machine);
        eval_fn = eval;
        vertex_colour_fn = colour;
    }
    catch (const Sorrel::BaseException& e)
    {
        throw Vestra::Exception(e.what());
    }
}

Vec3f ParametricSurfaceProgram::call(EntryFn fn, float u, float v, int32_t surface)
{
    // Both blocks have four 16-byte aligned lanes, although only two are used going in and three
    // coming out.
    Lanes uv = {{u, v, 0.f, 0.f}};
    Lanes result = {{0.f, 0.f, 0.f, 0.f}};
    fn(result.v, uv.v, surface, &env);
    return Vec3f(result.v[0], result.v[1], result.v[2]);
}

Vec3f ParametricSurfaceProgram::eval(float u, float v, int32_t surface)
{
    return call(eval_fn, u, v, surface);
}

Vec3f ParametricSurfaceProgram::evalVertexColour(float u, float v, int32_t surface)
{
    if (vertex_colour_fn == nullptr)
        return Vec3f(0.f, 0.f, 0.f);
    return call(vertex_colour_fn, u, v, surface);
}

void ParametricSurfaceProgram::differenceStencil(float x, float& lo, float& hi)
{
    // At x = 0.5 the ends are 0.499995 and 0.500005; at x = 0 they are 1e-6 and 5e-6, and at x = 1
    // they are 0.999995 and 0.999999.
    hi = std::min(x + 5e-6f, 0.999999f);
    lo = std::max(x - 5e-6f, 1e-6f);
}

Vec3f ParametricSurfaceProgram::evalNormal(int32_t surface, float u, float v)
{
    float u_lo, u_hi, v_lo, v_hi;
    differenceStencil(u, u_lo, u_hi);
    differenceStencil(v, v_lo, v_hi);
    const Vec3f pu_hi = eval(u_hi, v, surface), pu_lo = eval(u_lo, v, surface);
    const Vec3f pv_hi = eval(u, v_hi, surface), pv_lo = eval(u, v_lo, surface);
    // Both differences must be resolved, as one tangent made of rounding noise would turn the
    // cross product in an arbitrary direction.
    if (!resolved(pu_hi, pu_lo) || !resolved(pv_hi, pv_lo))
        return Vec3f(0.f, 0.f, 0.f);
    // Dividing by the actual width keeps the derivatives right where clamping has shortened the
    // interval.
    const float du = 1.f / (u_hi - u_lo), dv = 1.f / (v_hi - v_lo);
    const Vec3f dp_du((pu_hi.x - pu_lo.x) * du, (pu_hi.y - pu_lo.y) * du,
                      (pu_hi.z - pu_lo.z) * du);
    const Vec3f dp_dv((pv_hi.x - pv_lo.x) * dv, (pv_hi.y - pv_lo.y) * dv,
                      (pv_hi.z - pv_lo.z) * dv);
    const Vec3f n(dp_du.y * dp_dv.z - dp_du.z * dp_dv.y, dp_du.z * dp_dv.x - dp_du.x * dp_dv.z,
                  dp_du.x * dp_dv.y - dp_du.y * dp_dv.x);
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // The negated comparison also catches NaN, and parallel tangents end here with length 0, so
    // the division below never sees either.
    if (!(length > 0.f) || !std::isfinite(length))
        return Vec3f(0.f, 0.f, 0.f);
    const float r = 1.f / length;
    return Vec3f(n.x * r, n.y * r, n.z * r);
}

} // namespace Vestra
