#pragma once

#include "sorrel/types/Type.h"

#include <string>
#include <vector>

namespace Sorrel
{

class TupleType;
struct EmitOpenCLCodeParams;

// What the two classes of type code 11 share: the structure's name, by which alone they order
// and by which a forward reference finds its structure. Any type of code 11 may be read as
// one.
class NamedStructureType : public Type
{
public:
    explicit NamedStructureType(const std::string& name_) : Type(TypeCode::Structure), name(name_)
    {
    }

    // The names byte by byte, a prefix first; the components are not compared, so a structure
    // and a forward reference to it are the same type.
    bool lessThan(const Type& other) const override
    {
        if (type_code != other.type_code)
            return type_code < other.type_code;
        return name.compare(static_cast<const NamedStructureType&>(other).name) < 0;
    }
    // address_space + " " when set, then the name.
    std::string toString() const override;
    // The name, with "_MODIFIED_" appended when OpenCL C reserves it (openCLReservedWords), in
    // the definition as in every use; values are passed by address, in OpenCL C as in compiled
    // code (a forward reference as the structure it names).
    std::string OpenCLCType() const override;
    bool OpenCLPassByPointer() const override { return true; }
    bool passByValue() const override { return false; }

    const std::string name;
};

// A structure declared in source (or made by the compiler for a closure's captured variables,
// or by the shader integration): named components, held inline and passed by address. The
// parser shares one object per declared name.
class StructureType final : public NamedStructureType
{
public:
    StructureType(const std::string& name_, const std::vector<TypeRef>& component_types_,
                  const std::vector<std::string>& component_names_);

    // Same name, and either a forward reference to it, or as many components, each matching
    // in order under the same name.
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    // The context's named structure of that name, made with the components' types on first use.
    llvm::Type* LLVMType(llvm::Module& module) const override;
    // The increments of the heap objects the components hold.
    void emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                          const std::string& comment) const override;
    // A call of the structure's "destructor_" function when a component holds anything.
    void emitDestructorCall(EmitLLVMCodeParams& params, llvm::Value* value,
                            const std::string& comment) const override;
    bool hasDestructor() const override;
    void getContainedTypesWithDestructors(TypeSet& types) const override;
    bool containsType(const Type& other) const override;

    // The source definition: "struct " + name + "\n{\n", "\t" + T + " " + n per component with
    // "," between, each on its line, "}\n"; T is the component type's text as the parser reads it
    // back (typeSourceString).
    std::string definitionString() const;
    // The OpenCL C typedef, named by OpenCLCType.
    std::string OpenCLCDefinition(const EmitOpenCLCodeParams& params) const;
    // The OpenCL C constructor, named by the identifier-safe text of the signature
    // name(component types), which builds the structure from one parameter per component.
    std::string OpenCLCConstructor(const EmitOpenCLCodeParams& params, bool emit_comments) const;
    // The name of a component in OpenCL C: with "_MODIFIED_" appended when OpenCL C reserves
    // it, in the definition, the constructor and every field access.
    std::string OpenCLCFieldName(size_t index) const;
    // The tuple-typed components in order; a tuple met twice is listed twice, nested tuples
    // are not looked for.
    std::vector<RefPtr<TupleType>> getDependentTupleTypes() const;

    const std::vector<TypeRef> component_types;
    const std::vector<std::string> component_names;
};

// What the parser makes of a type name it does not know yet: a reference to a structure by its
// name. It is the same type as the structure for the order and for matching, and compiled code
// treats it as that structure: it finds the structure's LLVM type by name and passes values by
// address.
class OpaqueStructureType final : public NamedStructureType
{
public:
    explicit OpaqueStructureType(const std::string& name_) : NamedStructureType(name_) {}

    // Any type of code 11 with the same name.
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    // The context's named structure of that name; when there is none, throws
    // "Unknown structure type '" + name + "'.".
    llvm::Type* LLVMType(llvm::Module& module) const override;
};

} // namespace Sorrel
