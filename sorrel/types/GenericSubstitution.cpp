#include "sorrel/types/GenericSubstitution.h"

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/ScalarTypes.h"

namespace Sorrel
{

namespace
{

// Substitutes each type of the list; answers whether any changed.
bool substituteAll(const std::vector<TypeRef>& types, const std::vector<TypeRef>& bindings,
                   std::vector<TypeRef>& out)
{
    bool changed = false;
    out.reserve(types.size());
    for (const TypeRef& t : types)
    {
        out.push_back(substituteGenericTypes(t, bindings));
        changed = changed || out.back().getPointer() != t.getPointer();
    }
    return changed;
}

TypeRef withAddressSpaceOf(const Type& original, Type* copy)
{
    copy->address_space = original.address_space;
    return copy;
}

} // namespace

TypeRef substituteGenericTypes(const TypeRef& type, const std::vector<TypeRef>& bindings)
{
    if (type.isNull())
        return type;
    switch (type->type_code)
    {
    case TypeCode::Generic:
    {
        const size_t i =
            static_cast<size_t>(static_cast<const GenericType&>(*type).generic_type_param_index);
        return i < bindings.size() && bindings[i].nonNull() ? bindings[i] : type;
    }
    case TypeCode::Array:
    {
        const ArrayType& a = static_cast<const ArrayType&>(*type);
        const TypeRef e = substituteGenericTypes(a.elem_type, bindings);
        return e.getPointer() == a.elem_type.getPointer()
                   ? type
                   : withAddressSpaceOf(a, new ArrayType(e, a.num_elems));
    }
    case TypeCode::VArray:
    {
        const VArrayType& v = static_cast<const VArrayType&>(*type);
        const TypeRef e = substituteGenericTypes(v.elem_type, bindings);
        return e.getPointer() == v.elem_type.getPointer()
                   ? type
                   : withAddressSpaceOf(v, new VArrayType(e));
    }
    case TypeCode::Vector:
    {
        const VectorType& v = static_cast<const VectorType&>(*type);
        const TypeRef e = substituteGenericTypes(v.elem_type, bindings);
        return e.getPointer() == v.elem_type.getPointer()
                   ? type
                   : withAddressSpaceOf(v, new VectorType(e, v.num));
    }
    case TypeCode::Map:
    {
        const Map& m = static_cast<const Map&>(*type);
        const TypeRef k = substituteGenericTypes(m.key_type, bindings);
        const TypeRef v = substituteGenericTypes(m.value_type, bindings);
        return k.getPointer() == m.key_type.getPointer() &&
                       v.getPointer() == m.value_type.getPointer()
                   ? type
                   : withAddressSpaceOf(m, new Map(k, v));
    }
    case TypeCode::Sum:
    {
        const SumType& s = static_cast<const SumType&>(*type);
        std::vector<TypeRef> types;
        return substituteAll(s.types, bindings, types) ? withAddressSpaceOf(s, new SumType(types))
                                                       : type;
    }
    case TypeCode::Tuple:
    {
        const TupleType& t = static_cast<const TupleType&>(*type);
        std::vector<TypeRef> types;
        return substituteAll(t.component_types, bindings, types)
                   ? withAddressSpaceOf(t, new TupleType(types))
                   : type;
    }
    case TypeCode::Function:
    {
        const Function& f = static_cast<const Function&>(*type);
        std::vector<TypeRef> args;
        const bool args_changed = substituteAll(f.arg_types, bindings, args);
        const TypeRef r = substituteGenericTypes(f.return_type, bindings);
        return args_changed || r.getPointer() != f.return_type.getPointer()
                   ? withAddressSpaceOf(f, new Function(args, r))
                   : type;
    }
    default:
        // Scalars, strings, characters, opaque pointers, and structures, whose components are
        // declared outside every generic function.
        return type;
    }
}

} // namespace Sorrel
