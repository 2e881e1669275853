/*
 * Implements structures known by name, both the full definition and the forward reference, which
 * finds its structure by that name. A full structure passes matching, reference counting and
 * containment on to its components, and writes itself out as source text and as an OpenCL C
 * typedef with a constructor. The component types and names are parallel vectors read with one
 * index, so they must have the same length and order. A forward reference can give an LLVM type
 * only after the full structure has created it in the same context.
 */
#include "sorrel/types/StructureType.h"

#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/base/Identifiers.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/RefCounting.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionSignature.h"
#include "sorrel/types/TypeSequences.h"
#include "sorrel/types/TypeSourceText.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Module.h>

namespace Sorrel
{

// NamedStructureType

std::string NamedStructureType::toString() const
{
    return withAddressSpace(name);
}

std::string NamedStructureType::OpenCLCType() const
{
    // Goes through the same renaming as field names, so the definition and its uses agree on the
    // spelling.
    return makeModifiedName(openCLReservedWords(), name);
}

// StructureType

StructureType::StructureType(const std::string& name_, const std::vector<TypeRef>& component_types_,
                             const std::vector<std::string>& component_names_)
    : NamedStructureType(name_), component_types(component_types_),
      component_names(component_names_)
{
}

bool StructureType::matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const
{
    // The type code is compared first because the cast to NamedStructureType is valid only for
    // types of that code.
    if (other->type_code != type_code ||
        static_cast<const NamedStructureType&>(*other).name != name)
        return false;
    const auto* b = dynamic_cast<const StructureType*>(other.getPointer());
    if (b == nullptr)
        return true; // a forward reference to this structure
    // Checked before the loop, which indexes the other structure's components by this one's count.
    if (b->component_types.size() != component_types.size())
        return false;
    // Components are matched left to right with the same bindings, so a generic parameter bound by
    // one component constrains the later ones. Bindings made before a mismatch stay in the vector,
    // so a caller must not use them after a false result.
    for (size_t i = 0; i < component_types.size(); ++i)
        if (!component_types[i]->matchTypes(b->component_types[i], bindings) ||
            component_names[i] != b->component_names[i])
            return false;
    return true;
}

llvm::Type* StructureType::LLVMType(llvm::Module& module) const
{
    return LLVMUtils::getOrCreateNamedStructType(
        module.getContext(), name, TypeSequences::memberLLVMTypes(*this, component_types, module));
}

void StructureType::emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                                     const std::string& comment) const
{
    // The value is the structure's address, and its LLVM type is handed over separately so that
    // the members can be located in it.
    TypeSequences::emitIncrementsOfMembers(params, LLVMType(*params.module), value, component_types,
                                           comment);
}

void StructureType::emitDestructorCall(EmitLLVMCodeParams& params, llvm::Value* value,
                                       const std::string& comment) const
{
    // Without this test a structure of plain numbers would get a call to a destructor that has
    // nothing to release, and would be recorded as needing a body.
    if (hasDestructor())
        RefCounting::emitDestructorCall(params, *this, value, comment);
}

bool StructureType::hasDestructor() const
{
    // One component with a destructor is enough, and nested structures answer through their own
    // components. A structure with no components has none.
    for (const TypeRef& t : component_types)
        if (t->hasDestructor())
            return true;
    return false;
}

void StructureType::getContainedTypesWithDestructors(TypeSet& types) const
{
    // Adds to the set without clearing it and leaves this structure out; emitDestructorCall in
    // RefCounting inserts the type itself.
    TypeSequences::getContainedTypesWithDestructors(component_types, types);
}

bool StructureType::containsType(const Type& other) const
{
    return TypeSequences::containsType(component_types, other);
}

std::string StructureType::definitionString() const
{
    std::string s = "struct " + name + "\n{\n";
    for (size_t i = 0; i < component_types.size(); ++i)
    {
        s += "\t" + typeSourceString(*component_types[i]) + " " + component_names[i];
        // Of two components, only index 0 gets a comma, as 0 + 1 < 2 but 1 + 1 is not. Adding on
        // the left also avoids the unsigned wraparound that size() - 1 would have when empty.
        if (i + 1 < component_types.size())
            s += ",";
        s += "\n";
    }
    return s + "}\n";
}

std::string StructureType::OpenCLCDefinition(const EmitOpenCLCodeParams&) const
{
    const std::string n = OpenCLCType();
    std::string s = "typedef struct " + n + "\n{\n";
    // Component types are written by their OpenCL C names, so the definition of a structure or
    // tuple held here must come earlier in the OpenCL source.
    for (size_t i = 0; i < component_types.size(); ++i)
        s += "\t" + component_types[i]->OpenCLCType() + " " + OpenCLCFieldName(i) + ";\n";
    return s + "} " + n + ";\n\n";
}

std::string StructureType::OpenCLCConstructor(const EmitOpenCLCodeParams&,
                                              bool emit_comments) const
{
    const std::string n = OpenCLCType();
    std::string s;
    if (emit_comments)
        s += "// Constructor for " + toString() + "\n";
    // The function name includes the component types, which keeps it apart from the typedef's
    // name. It is built from the source name, while the return type uses the possibly modified
    // one.
    s += n + " " + makeIdentifierSafe(FunctionSignature(name, component_types).toString()) + "(";
    for (size_t i = 0; i < component_types.size(); ++i)
    {
        if (i > 0)
            s += ", ";
        s += TypeSequences::openCLConstructorParameter(*component_types[i], OpenCLCFieldName(i));
    }
    s += ") { " + n + " s_; ";
    // Parameters have the same names as the fields. One passed by pointer is dereferenced, so a
    // structure component a gives "s_.a = *a; " and a float x gives "s_.x = x; ".
    for (size_t i = 0; i < component_types.size(); ++i)
        s += "s_." + OpenCLCFieldName(i) + " = " +
             (component_types[i]->OpenCLPassByPointer() ? "*" : "") + OpenCLCFieldName(i) + "; ";
    return s + "return s_; }\n\n";
}

std::string StructureType::OpenCLCFieldName(size_t index) const
{
    return makeModifiedName(openCLReservedWords(), component_names[index]);
}

std::vector<RefPtr<TupleType>> StructureType::getDependentTupleTypes() const
{
    std::vector<RefPtr<TupleType>> tuples;
    // The cast relies on the type code alone. The result holds counted references, so the tuples
    // stay alive independently of this structure.
    for (const TypeRef& t : component_types)
        if (t->type_code == TypeCode::Tuple)
            tuples.push_back(static_cast<TupleType*>(t.getPointer()));
    return tuples;
}

// OpaqueStructureType

bool OpaqueStructureType::matchTypes(const TypeRef& other, std::vector<TypeRef>& /*bindings*/) const
{
    return other->type_code == type_code &&
           static_cast<const NamedStructureType&>(*other).name == name;
}

llvm::Type* OpaqueStructureType::LLVMType(llvm::Module& module) const
{
    llvm::StructType* s = llvm::StructType::getTypeByName(module.getContext(), name);
    // A named structure whose body is not set yet has no layout to compute with, so it is refused
    // just like an unknown name.
    if (s == nullptr || s->isOpaque())
        throw BaseException("Unknown structure type '" + name + "'.");
    return s;
}

} // namespace Sorrel
