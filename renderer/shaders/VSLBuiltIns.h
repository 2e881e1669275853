#pragma once

#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/types/Type.h"
#include "sorrel/vm/VMConstructionArgs.h"

#include <cstdint>
#include <vector>

// The renderer's 54 built-in functions of VSL: printing, matrices, texture sampling, procedural
// noise, the surface hit, the sampling stubs, the sun and the camera, and scalar maths the
// language lacks. Each has a native, which compiled code calls, and an interpreted twin, which
// folding and interpretation call; both compute through one function, so they agree bit for bit.
//
// Native calling form (the JIT's): scalars by value; each structure argument (vec2 ... mat3x3) as
// a pointer to its storage; a structure result through a pointer to the caller's storage, passed
// before every argument; the env argument as a pointer to the caller's ShaderEvalEnv; a bool
// argument read from its lowest bit. The natives never throw, allocate nothing but print's text,
// and give a fixed neutral result wherever a lookup can miss ((0, 0) coordinates, (0, 0, 0, 0)
// colours and normals, (0, 0, 0, 1) positions, 0 counts and ids). A vec3 result writes all four
// lanes; a computed mat3x3 writes its nine elements and 0 in lanes 9 to 15.
//
// The scene-wide built-ins (sunDir and the camera) read the world of the calling thread's render
// pass (getCurrentWorld); NoiseTables::init must have run before a noise built-in is called.

// The value types of the table.
enum class VSLType
{
    Float,
    Int,
    Int64,
    Bool,
    Vec2,
    Vec3,
    Vec4,
    Mat2x2,
    Mat3x3,
    Env
};

struct VSLBuiltInRow
{
    const char* name;
    std::vector<VSLType> arg_types;
    VSLType result_type;
    void* native;
    Sorrel::Runtime::InterpretedFunction interpreted;
};

// The 54 rows in registration order.
const std::vector<VSLBuiltInRow>& vslBuiltInRows();

// Appends the 54 rows at the end of the list as new external functions, after whatever it holds
// (duplicate signatures are not refused here; a machine refuses them). Within one call each type
// is one object, shared by every row that uses it, and every env row takes env_type.
void addVSLBuiltInFunctionsWithEnv(std::vector<RefPtr<Sorrel::ExternalFunction>>& functions,
                                   const Sorrel::TypeRef& env_type);

// addVSLBuiltInFunctionsWithEnv on the host functions of the arguments, with a new opaque type.
void addVSLBuiltInFunctions(Sorrel::VMConstructionArgs& args);
