/*
 * Decides order and equality of types in one recursive walk. compareTypes stops at the first
 * difference, in type code or in the class's own fields, and descends into component types, with
 * compareSequences calling back into it for lists. sameType is the same walk ending in 0.
 * address_space is not compared, so types that differ only in it are the same type here.
 */
#include "sorrel/types/TypeOrder.h"

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"

namespace Sorrel
{

template <class T> static int compareValues(const T& a, const T& b)
{
    // Uses < both ways rather than a subtraction, which could overflow or wrap: 2 against 5 gives
    // -1, 5 against 2 gives 1.
    return a < b ? -1 : (b < a ? 1 : 0);
}

static int compareSequences(const std::vector<TypeRef>& a, const std::vector<TypeRef>& b)
{
    // Length decides before any element, so a list of two types orders before every list of three.
    // After this check i is a valid index into both lists.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i)
        if (const int c = compareTypes(*a[i], *b[i]))
            return c;
    return 0;
}

bool sameType(const Type& a, const Type& b)
{
    return compareTypes(a, b) == 0;
}

int compareTypes(const Type& a, const Type& b)
{
    if (a.type_code != b.type_code)
        return a.type_code < b.type_code ? -1 : 1;
    // Both codes are equal from here on, which is what the static_casts below rely on.
    switch (a.type_code)
    {
    case TypeCode::Int:
    {
        const Int& x = static_cast<const Int&>(a);
        const Int& y = static_cast<const Int&>(b);
        if (x.is_signed != y.is_signed)
            return x.is_signed ? 1 : -1;
        return compareValues(x.num_bits, y.num_bits);
    }
    case TypeCode::Map:
    {
        const Map& x = static_cast<const Map&>(a);
        const Map& y = static_cast<const Map&>(b);
        if (const int c = compareTypes(*x.key_type, *y.key_type))
            return c;
        return compareTypes(*x.value_type, *y.value_type);
    }
    case TypeCode::Array:
    {
        const ArrayType& x = static_cast<const ArrayType&>(a);
        const ArrayType& y = static_cast<const ArrayType&>(b);
        if (const int c = compareValues(x.num_elems, y.num_elems))
            return c;
        return compareTypes(*x.elem_type, *y.elem_type);
    }
    case TypeCode::VArray:
        return compareTypes(*static_cast<const VArrayType&>(a).elem_type,
                            *static_cast<const VArrayType&>(b).elem_type);
    case TypeCode::Vector:
    {
        const VectorType& x = static_cast<const VectorType&>(a);
        const VectorType& y = static_cast<const VectorType&>(b);
        if (const int c = compareValues(x.num, y.num))
            return c;
        return compareTypes(*x.elem_type, *y.elem_type);
    }
    case TypeCode::Function:
    {
        const Function& x = static_cast<const Function&>(a);
        const Function& y = static_cast<const Function&>(b);
        if (const int c = compareTypes(*x.return_type, *y.return_type))
            return c;
        return compareSequences(x.arg_types, y.arg_types);
    }
    // The cast goes to NamedStructureType because OpaqueStructureType shares this code. compare
    // may return any magnitude, so callers can rely on the sign alone.
    case TypeCode::Structure:
        // Byte by byte, a prefix first.
        return static_cast<const NamedStructureType&>(a).name.compare(
            static_cast<const NamedStructureType&>(b).name);
    case TypeCode::Sum:
        return compareSequences(static_cast<const SumType&>(a).types,
                                static_cast<const SumType&>(b).types);
    case TypeCode::Tuple:
        return compareSequences(static_cast<const TupleType&>(a).component_types,
                                static_cast<const TupleType&>(b).component_types);
    // Types of a code without a case are equal whatever fields they have. A new class whose types
    // can differ needs its own case, or a TypeSet would keep only one of them.
    default:
        return 0;
    }
}

} // namespace Sorrel
