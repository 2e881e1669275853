/*
 * Rewrites types from the leaves up. One walk descends through the container types, hands each
 * leaf to a callback and rebuilds a container only when a child comes back as a different object;
 * generic substitution is that walk with a callback that looks up bindings. Change is judged by
 * pointer identity, so unchanged subtrees stay shared between the old and the new type.
 */
#include "sorrel/types/GenericSubstitution.h"

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"

namespace Sorrel
{

namespace
{

typedef std::function<TypeRef(const TypeRef&)> LeafReplacement;

// Replaces in each type of the list; answers whether any changed.
bool replaceInAll(const std::vector<TypeRef>& types, const LeafReplacement& replace,
                  std::vector<TypeRef>& out)
{
    bool changed = false;
    out.reserve(types.size());
    for (const TypeRef& t : types)
    {
        // Unchanged elements are pushed as well, so the list is complete when the caller rebuilds.
        // A callback that returns an equal but newly made type counts as a change.
        out.push_back(replaceLeafTypes(t, replace));
        changed = changed || out.back().getPointer() != t.getPointer();
    }
    return changed;
}

TypeRef withAddressSpaceOf(const Type& original, Type* copy)
{
    // The constructors called below are given no address space, so without this line a rebuilt
    // type would lose that of its original.
    copy->address_space = original.address_space;
    return copy;
}

} // namespace

TypeRef substituteGenericTypes(const TypeRef& type, const std::vector<TypeRef>& bindings)
{
    return replaceLeafTypes(
        type,
        [&](const TypeRef& leaf) -> TypeRef
        {
            if (leaf->type_code != TypeCode::Generic)
                return leaf;
            const size_t i = static_cast<size_t>(
                static_cast<const GenericType&>(*leaf).generic_type_param_index);
            // With only bindings[0] = float, parameter 0 becomes float, while parameter 1 is out
            // of range and stays generic. The bound type is not walked again, so generic
            // parameters inside it remain.
            return i < bindings.size() && bindings[i].nonNull() ? bindings[i] : leaf;
        });
}

TypeRef replaceLeafTypes(const TypeRef& type, const LeafReplacement& replace)
{
    if (type.isNull())
        return type;
    switch (type->type_code)
    {
    case TypeCode::Array:
    {
        const ArrayType& a = static_cast<const ArrayType&>(*type);
        const TypeRef e = replaceLeafTypes(a.elem_type, replace);
        // For 4 elements of parameter 0 bound to float, e is another object than elem_type, so a
        // new array of 4 floats results; under the same substitution an array of ints comes back
        // as the original object.
        return e.getPointer() == a.elem_type.getPointer()
                   ? type
                   : withAddressSpaceOf(a, new ArrayType(e, a.num_elems));
    }
    case TypeCode::VArray:
    {
        const VArrayType& v = static_cast<const VArrayType&>(*type);
        const TypeRef e = replaceLeafTypes(v.elem_type, replace);
        return e.getPointer() == v.elem_type.getPointer()
                   ? type
                   : withAddressSpaceOf(v, new VArrayType(e));
    }
    case TypeCode::Vector:
    {
        const VectorType& v = static_cast<const VectorType&>(*type);
        const TypeRef e = replaceLeafTypes(v.elem_type, replace);
        return e.getPointer() == v.elem_type.getPointer()
                   ? type
                   : withAddressSpaceOf(v, new VectorType(e, v.num));
    }
    case TypeCode::Map:
    {
        const Map& m = static_cast<const Map&>(*type);
        const TypeRef k = replaceLeafTypes(m.key_type, replace);
        const TypeRef v = replaceLeafTypes(m.value_type, replace);
        // One changed half is enough for a new map; the other half is then shared with the
        // original.
        return k.getPointer() == m.key_type.getPointer() &&
                       v.getPointer() == m.value_type.getPointer()
                   ? type
                   : withAddressSpaceOf(m, new Map(k, v));
    }
    case TypeCode::Sum:
    {
        const SumType& s = static_cast<const SumType&>(*type);
        std::vector<TypeRef> types;
        return replaceInAll(s.types, replace, types) ? withAddressSpaceOf(s, new SumType(types))
                                                     : type;
    }
    case TypeCode::Tuple:
    {
        const TupleType& t = static_cast<const TupleType&>(*type);
        std::vector<TypeRef> types;
        return replaceInAll(t.component_types, replace, types)
                   ? withAddressSpaceOf(t, new TupleType(types))
                   : type;
    }
    case TypeCode::Function:
    {
        const Function& f = static_cast<const Function&>(*type);
        std::vector<TypeRef> args;
        // Arguments and return type are both replaced before the test, because a new function type
        // needs both even if only one changed.
        const bool args_changed = replaceInAll(f.arg_types, replace, args);
        const TypeRef r = replaceLeafTypes(f.return_type, replace);
        return args_changed || r.getPointer() != f.return_type.getPointer()
                   ? withAddressSpaceOf(f, new Function(args, r))
                   : type;
    }
    default:
        // Scalars, strings, characters, opaque pointers, generic parameters, and structures,
        // whose components are declared outside every generic function.
        return replace(type);
    }
}

} // namespace Sorrel
