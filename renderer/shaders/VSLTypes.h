#pragma once

#include "sorrel/types/Type.h"
#include "sorrel/values/Value.h"

// The value types of the shading language VSL as Sorrel types, and the interpreter values of its
// vector and matrix types.
//
// Each structure type has one field "v", a vector of floats: 2 lanes for vec2, 4 for vec3 (x, y,
// z and a fourth lane that travels with the value), vec4 and mat2x2 (row-major), and 16 for
// mat3x3 (the nine elements row-major in lanes 0 to 8). Every maker builds new objects; two
// structure types of one name are one type for signature lookups, as are any two opaque types.

Sorrel::TypeRef makeFloatType();
// 32-bit signed.
Sorrel::TypeRef makeIntType();
Sorrel::TypeRef makeBoolType();
Sorrel::TypeRef makeVec2Type();
Sorrel::TypeRef makeVec3Type();
Sorrel::TypeRef makeVec4Type();
Sorrel::TypeRef makeMat2x2Type();
Sorrel::TypeRef makeMat3x3Type();

// A structure value holding one vector value of new float values, one per lane of the type:
// vec2 from 2 floats, vec3 and vec4 from 4, mat3x3 from 16. The interpreted vec3 carries its
// fourth lane and the interpreted mat3x3 all sixteen, as compiled code holds them, so that a
// folded result and the compiled one agree lane for lane.
Sorrel::ValueRef makeVec2Value(const float* xy);
Sorrel::ValueRef makeVec3Value(const float* xyzw);
Sorrel::ValueRef makeVec4Value(const float* xyzw);
Sorrel::ValueRef makeMat3x3Value(const float* lanes16);
