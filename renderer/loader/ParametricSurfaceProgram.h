#pragma once

#include "foundation/Vec3f.h"
#include "renderer/base/ShaderEvalEnv.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Sorrel
{
class VirtualMachine;
}

namespace Vestra
{

struct SceneLoadContext;

// A parametric surface's VSL program compiled to native code: eval(vec2 uv, int surface) -> vec3
// gives the surface point, evalVertexColour(vec2, int) -> vec3 an optional vertex colour. The
// program is compiled once and its entries are called directly; its environment block is one per
// program, so one thread at a time calls through it.
class ParametricSurfaceProgram
{
public:
    // result (four lanes), the address of the (u, v) lanes, the surface index, the environment.
    typedef void (*EntryFn)(float* result, const float* uv, int32_t surface,
                            const ShaderEvalEnv* env);

    ParametricSurfaceProgram();
    ~ParametricSurfaceProgram();
    ParametricSurfaceProgram(const ParametricSurfaceProgram&) = delete;
    ParametricSurfaceProgram& operator=(const ParametricSurfaceProgram&) = delete;

    // Compiles source after context.resourcesPath + "/VSL_stdlib.txt" (single-precision reals,
    // the bounds proofs on, the renderer's built-ins). Throws Vestra::Exception: "Failed to find
    // function 'eval(vec2, int, opaque)'", a signature + "  must return vec3.", or the compiler's
    // message; a failed build leaves no entry and no code.
    void build(const SceneLoadContext& context, const std::string& source);

    bool built() const { return eval_fn != nullptr; }
    bool hasVertexColours() const { return vertex_colour_fn != nullptr; }

    // The surface point and the vertex colour (black without the function); the fourth lane is
    // dropped. Only after a successful build.
    Vec3f eval(float u, float v, int32_t surface);
    Vec3f evalVertexColour(float u, float v, int32_t surface);

    // The unit normal dP/du x dP/dv from differences over [x - 5e-6, x + 5e-6] in each
    // coordinate, the ends clamped to [1e-6, 0.999999] (one-sided at the borders). (0, 0, 0)
    // where the parametrisation gives no normal: the cross product has no length or is not
    // finite, or the points of a difference are no further apart than the rounding of their
    // coordinates.
    Vec3f evalNormal(int32_t surface, float u, float v);

    // The two coordinates evalNormal evaluates around x, in single precision.
    static void differenceStencil(float x, float& lo, float& hi);

private:
    Vec3f call(EntryFn fn, float u, float v, int32_t surface);

    EntryFn eval_fn;
    EntryFn vertex_colour_fn;
    // Every pointer null: the built-ins give their fallbacks.
    ShaderEvalEnv env;
    std::unique_ptr<Sorrel::VirtualMachine> vm;
};

} // namespace Vestra
