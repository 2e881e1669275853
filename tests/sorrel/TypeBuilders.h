/*
 * Wraps the constructors of the type classes in functions that return a TypeRef, so that a test
 * table can nest calls into a compound type: arrayT(vectorT(floatT(), 4), 8) is an array of 8
 * vectors of 4 floats. The makers allocate a new object per call, so two calls of floatT give two
 * objects. The exception is qualified, which changes the type it is given and returns it.
 */
#pragma once

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"

#include <string>
#include <vector>

// Short makers of types for the tests' tables.
namespace TypeBuilders
{

using Sorrel::TypeRef;

inline TypeRef floatT()
{
    return new Sorrel::Float();
}
inline TypeRef doubleT()
{
    return new Sorrel::Double();
}
// Without arguments the signed 32-bit type; intT(64) is the signed 64-bit one.
inline TypeRef intT(int bits = 32, bool is_signed = true)
{
    return new Sorrel::Int(bits, is_signed);
}
inline TypeRef uintT(int bits = 32)
{
    return new Sorrel::Int(bits, false);
}
inline TypeRef boolT()
{
    return new Sorrel::Bool();
}
inline TypeRef stringT()
{
    return new Sorrel::String();
}
inline TypeRef charT()
{
    return new Sorrel::CharType();
}
inline TypeRef opaqueT()
{
    return new Sorrel::OpaqueType();
}
inline TypeRef generic(const std::string& name, int index)
{
    return new Sorrel::GenericType(name, index);
}
inline TypeRef mapT(const TypeRef& k, const TypeRef& v)
{
    return new Sorrel::Map(k, v);
}
inline TypeRef arrayT(const TypeRef& e, uint64_t n)
{
    return new Sorrel::ArrayType(e, n);
}
inline TypeRef varrayT(const TypeRef& e)
{
    return new Sorrel::VArrayType(e);
}
inline TypeRef vectorT(const TypeRef& e, uint32_t n)
{
    return new Sorrel::VectorType(e, n);
}
inline TypeRef tupleT(const std::vector<TypeRef>& c)
{
    return new Sorrel::TupleType(c);
}
inline TypeRef sumT(const std::vector<TypeRef>& c)
{
    return new Sorrel::SumType(c);
}
inline TypeRef functionT(const std::vector<TypeRef>& args, const TypeRef& ret)
{
    return new Sorrel::Function(args, ret);
}
inline TypeRef structT(const std::string& name, const std::vector<TypeRef>& types,
                       const std::vector<std::string>& names)
{
    return new Sorrel::StructureType(name, types, names);
}
inline TypeRef forwardT(const std::string& name)
{
    return new Sorrel::OpaqueStructureType(name);
}
// The type, with its address space set.
inline TypeRef qualified(const TypeRef& t, const std::string& address_space)
{
    // Writes through the shared reference, so other holders of the same type object see the new
    // address space too; pass a type made for this use.
    t->address_space = address_space;
    return t;
}

} // namespace TypeBuilders
