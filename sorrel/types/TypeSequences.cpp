/*
 * Handles lists of component types for the aggregate types: matching, searching, joining texts,
 * collecting destructor types and building LLVM members. The second half emits reference-count
 * increments: holdsHeapObjects picks the members worth visiting, emitIncrementsOfMembers computes
 * their addresses, and emitIncrementOfMember hands each to its type's emitIncrRefCount. Nested
 * aggregates are thus counted through their own type's code.
 */
#include "sorrel/types/TypeSequences.h"

#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/StructureType.h"

#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{
namespace TypeSequences
{

bool matchTypes(const std::vector<TypeRef>& patterns, const std::vector<TypeRef>& others,
                std::vector<TypeRef>& bindings)
{
    if (patterns.size() != others.size())
        return false;
    // Bindings made by earlier positions stay in place when a later one fails, so after false the
    // caller must not treat bindings as unchanged.
    for (size_t i = 0; i < patterns.size(); ++i)
        if (!patterns[i]->matchTypes(others[i], bindings))
            return false;
    return true;
}

bool containsType(const std::vector<TypeRef>& types, const Type& other)
{
    for (const TypeRef& t : types)
        if (sameType(*t, other) || t->containsType(other))
            return true;
    return false;
}

void getContainedTypesWithDestructors(const std::vector<TypeRef>& types, TypeSet& result)
{
    for (const TypeRef& t : types)
    {
        if (t->hasDestructor())
            result.insert(t);
        // Runs even when t itself has no destructor. The set drops repeats, so a type reached by
        // several paths enters once.
        t->getContainedTypesWithDestructors(result);
    }
}

std::vector<llvm::Type*> memberLLVMTypes(const Type& aggregate,
                                         const std::vector<TypeRef>& component_types,
                                         llvm::Module& module)
{
    std::vector<llvm::Type*> members;
    members.reserve(component_types.size());
    for (const TypeRef& t : component_types)
    {
        llvm::Type* member = t->LLVMType(module);
        // The null test has to come first, because isValidElementType reads the type it is given.
        if (member == nullptr || !llvm::StructType::isValidElementType(member))
            LLVMUtils::throwNoLLVMType(aggregate);
        members.push_back(member);
    }
    return members;
}

std::string join(const std::vector<TypeRef>& types, const std::string& separator)
{
    std::string s;
    for (size_t i = 0; i < types.size(); ++i)
    {
        // The separator goes before each text but the first: A, B, C with ", " give "A, B, C", and
        // an empty list gives an empty string.
        if (i > 0)
            s += separator;
        s += types[i]->toString();
    }
    return s;
}

std::string openCLConstructorParameter(const Type& type, const std::string& name)
{
    if (type.OpenCLPassByPointer())
        return "const " + type.OpenCLCType() + "* const  " + name;
    return type.OpenCLCType() + " " + name;
}

bool holdsHeapObjects(const Type& type)
{
    if (type.isHeapAllocated())
        return true;
    // Only inline storage is followed. A tuple of a float and an array of strings gives true by
    // way of tuple, array and string, while a varray has already answered above, whatever its
    // elements are.
    switch (type.type_code)
    {
    case TypeCode::Array:
        return holdsHeapObjects(*static_cast<const ArrayType&>(type).elem_type);
    case TypeCode::Tuple:
        for (const TypeRef& t : static_cast<const TupleType&>(type).component_types)
            if (holdsHeapObjects(*t))
                return true;
        return false;
    case TypeCode::Structure:
        // An OpaqueStructureType has the same code but is no StructureType, so the cast yields
        // null and the answer is false.
        if (const auto* s = dynamic_cast<const StructureType*>(&type))
            for (const TypeRef& t : s->component_types)
                if (holdsHeapObjects(*t))
                    return true;
        return false;
    default:
        return false;
    }
}

void emitIncrementOfMember(EmitLLVMCodeParams& params, const Type& member_type,
                           llvm::Value* member_address, const std::string& comment)
{
    // The member's slot holds a pointer to the heap object, so the pointer is loaded first. An
    // aggregate lies in the slot itself and is passed by address.
    if (member_type.isHeapAllocated())
    {
        llvm::Type* t = LLVMUtils::requireLLVMType(member_type, *params.module);
        member_type.emitIncrRefCount(params, params.ir_builder->CreateLoad(t, member_address),
                                     comment);
    }
    else
        member_type.emitIncrRefCount(params, member_address, comment);
}

void emitIncrementsOfMembers(EmitLLVMCodeParams& params, llvm::Type* aggregate_type,
                             llvm::Value* address, const std::vector<TypeRef>& component_types,
                             const std::string& comment)
{
    for (size_t i = 0; i < component_types.size(); ++i)
    {
        const Type& t = *component_types[i];
        // Skipped members still use up an index: for a float, a string and an int, only the string
        // is addressed, with i = 1. Its position in component_types must therefore equal its
        // position in aggregate_type.
        if (!holdsHeapObjects(t))
            continue;
        llvm::Value* member =
            params.ir_builder->CreateStructGEP(aggregate_type, address, static_cast<unsigned>(i));
        emitIncrementOfMember(params, t, member, comment);
    }
}

} // namespace TypeSequences
} // namespace Sorrel
