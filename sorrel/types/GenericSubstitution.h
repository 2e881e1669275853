#pragma once

#include "sorrel/types/Type.h"

#include <functional>
#include <vector>

namespace Sorrel
{

// The type with every generic type parameter replaced by bindings[its index], also inside
// arrays, varrays, vectors, maps, sum types, tuples and function types: the types of an instance
// of a generic function. A parameter without a binding stays as it is. Answers the type itself
// when nothing in it changes; otherwise a new type, which keeps the address space.
TypeRef substituteGenericTypes(const TypeRef& type, const std::vector<TypeRef>& bindings);

// The type with every type in it that holds no others (scalars, strings, characters, opaque
// pointers, generic parameters, structures: their components are not entered) replaced by
// replace(that type), inside arrays, varrays, vectors, maps, sum types, tuples and function
// types too. Answers the type itself when nothing in it changes; otherwise a new type, which
// keeps the address space. A null type stays null.
TypeRef replaceLeafTypes(const TypeRef& type,
                         const std::function<TypeRef(const TypeRef&)>& replace);

} // namespace Sorrel
