#pragma once

#include "sorrel/types/Type.h"

#include <vector>

namespace Sorrel
{

// The type with every generic type parameter replaced by bindings[its index], also inside
// arrays, varrays, vectors, maps, sum types, tuples and function types: the types of an instance
// of a generic function. A parameter without a binding stays as it is. Answers the type itself
// when nothing in it changes; otherwise a new type, which keeps the address space.
TypeRef substituteGenericTypes(const TypeRef& type, const std::vector<TypeRef>& bindings);

} // namespace Sorrel
