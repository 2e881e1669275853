/*
 * Builds the Sorrel types and interpreter values of VSL through two helpers: one wraps a float
 * vector type in a structure with a single field, the other wraps a row of floats in the same
 * nesting. A type and its value agree only because both makers pass the same lane count, so change
 * the two together.
 */
#include "renderer/shaders/VSLTypes.h"

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"

#include <string>
#include <vector>

namespace
{

Sorrel::TypeRef makeFloatVectorStructure(const std::string& name, uint32_t lanes)
{
    const Sorrel::TypeRef vector = new Sorrel::VectorType(new Sorrel::Float(), lanes);
    return new Sorrel::StructureType(name, {vector}, {"v"});
}

// Reads exactly count floats, so the pointer must reach that far: makeMat3x3Value needs sixteen
// readable floats although the matrix has nine elements.
Sorrel::ValueRef makeFloatVectorValue(const float* lanes, size_t count)
{
    std::vector<Sorrel::ValueRef> elements;
    elements.reserve(count);
    for (size_t i = 0; i < count; ++i)
        elements.push_back(new Sorrel::FloatValue(lanes[i]));
    const Sorrel::ValueRef vector = new Sorrel::VectorValue(elements);
    return new Sorrel::StructureValue({vector});
}

} // namespace

Sorrel::TypeRef makeFloatType()
{
    return new Sorrel::Float();
}

Sorrel::TypeRef makeIntType()
{
    return new Sorrel::Int(32, true);
}

Sorrel::TypeRef makeBoolType()
{
    return new Sorrel::Bool();
}

Sorrel::TypeRef makeVec2Type()
{
    return makeFloatVectorStructure("vec2", 2);
}

Sorrel::TypeRef makeVec3Type()
{
    // Four lanes, to match the four floats that makeVec3Value reads.
    return makeFloatVectorStructure("vec3", 4);
}

Sorrel::TypeRef makeVec4Type()
{
    return makeFloatVectorStructure("vec4", 4);
}

Sorrel::TypeRef makeMat2x2Type()
{
    return makeFloatVectorStructure("mat2x2", 4);
}

Sorrel::TypeRef makeMat3x3Type()
{
    return makeFloatVectorStructure("mat3x3", 16);
}

Sorrel::ValueRef makeVec2Value(const float* xy)
{
    return makeFloatVectorValue(xy, 2);
}

Sorrel::ValueRef makeVec3Value(const float* xyzw)
{
    return makeFloatVectorValue(xyzw, 4);
}

Sorrel::ValueRef makeVec4Value(const float* xyzw)
{
    return makeFloatVectorValue(xyzw, 4);
}

Sorrel::ValueRef makeMat3x3Value(const float* lanes16)
{
    return makeFloatVectorValue(lanes16, 16);
}
