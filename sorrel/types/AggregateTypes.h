#pragma once

#include "sorrel/types/Type.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Sorrel
{

// The composite types other than structures and function types (StructureType.h,
// FunctionType.h). Aggregates order by their own fields once the type codes are equal, and match
// element by element with one set of bindings, so that generic parameters bind across the whole
// pattern.

// map<K, V>. No operation makes or reads a map's value: it exists as a type only.
class Map final : public Type
{
public:
    Map(const TypeRef& key_type_, const TypeRef& value_type_)
        : Type(TypeCode::Map), key_type(key_type_), value_type(value_type_)
    {
    }

    std::string toString() const override;
    bool lessThan(const Type& other) const override;
    // Throws "Map::matchTypes: unimplemented.".
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    // A pointer to a 32-bit integer.
    llvm::Type* LLVMType(llvm::Module& module) const override;
    // Throws "No OpenCL C type for '" + the type + "'.".
    std::string OpenCLCType() const override;
    bool passByValue() const override { return false; }

    const TypeRef key_type;
    const TypeRef value_type;
};

// array<T, N>: N elements inline, passed by address. Fewer elements order first, then the
// element type.
class ArrayType final : public Type
{
public:
    ArrayType(const TypeRef& elem_type_, uint64_t num_elems_)
        : Type(TypeCode::Array), elem_type(elem_type_), num_elems(num_elems_)
    {
    }

    // address_space + " " when set, then "array<T, N>".
    std::string toString() const override;
    bool lessThan(const Type& other) const override;
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    // address_space + " " + T + "*", or "__constant " + T + "*" without an address space.
    std::string OpenCLCType() const override;
    bool passByValue() const override { return false; }
    // The increments of the heap objects every element holds, one per element.
    void emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                          const std::string& comment) const override;
    // A call of the array's "destructor_" function when the elements hold anything.
    void emitDestructorCall(EmitLLVMCodeParams& params, llvm::Value* value,
                            const std::string& comment) const override;
    // An array holds what its elements hold: an array of strings releases each string.
    bool hasDestructor() const override { return elem_type->hasDestructor(); }
    void getContainedTypesWithDestructors(TypeSet& types) const override;
    bool containsType(const Type& other) const override;

    const TypeRef elem_type;
    const uint64_t num_elems;
};

// varray<T>: a pointer to a reference-counted heap object, the LLVM structure named by the
// identifier-safe text of the type: count, length in elements, flags, then the elements.
class VArrayType final : public Type
{
public:
    explicit VArrayType(const TypeRef& elem_type_) : Type(TypeCode::VArray), elem_type(elem_type_)
    {
    }

    std::string toString() const override;
    bool lessThan(const Type& other) const override;
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    // The structure a varray value points to, named by the identifier-safe text of the type:
    // count, number of elements, flags, the elements.
    llvm::StructType* heapStructType(llvm::Module& module) const;
    // T + "*".
    std::string OpenCLCType() const override;
    // A call of the record's incrVArrayRefCount with the value cast to varray<int>.
    void emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                          const std::string& comment) const override;
    // A call of the "decr_" function; the type and its element types join the destructor types.
    void emitDecrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                          const std::string& comment) const override;
    // A call of the "destructor_" function, recorded likewise.
    void emitDestructorCall(EmitLLVMCodeParams& params, llvm::Value* value,
                            const std::string& comment) const override;
    bool hasDestructor() const override { return true; }
    // The element type, whether or not it has a destructor, then what it holds.
    void getContainedTypesWithDestructors(TypeSet& types) const override;
    bool containsType(const Type& other) const override;
    bool isHeapAllocated() const override { return true; }

    const TypeRef elem_type;
};

// vector<T, N>: an LLVM vector of N lanes. Fewer lanes order first, then the element type.
class VectorType final : public Type
{
public:
    VectorType(const TypeRef& elem_type_, uint32_t num_)
        : Type(TypeCode::Vector), elem_type(elem_type_), num(num_)
    {
    }

    std::string toString() const override;
    bool lessThan(const Type& other) const override;
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    // T immediately followed by the lane count ("float4"). OpenCL C has vectors of 2, 3, 4, 8
    // and 16 lanes of numbers only: any other throws "No OpenCL C type for '" + type + "'.".
    std::string OpenCLCType() const override;

    const TypeRef elem_type;
    const uint32_t num;
};

// T1 | T2 | ...: a 32-bit tag followed by one member of each type. Like a map, a type only.
class SumType final : public Type
{
public:
    explicit SumType(const std::vector<TypeRef>& types_) : Type(TypeCode::Sum), types(types_) {}

    // The members joined with " | ".
    std::string toString() const override;
    bool lessThan(const Type& other) const override;
    // Never matches.
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    // Throws "No OpenCL C type for '" + the type + "'.".
    std::string OpenCLCType() const override;
    bool passByValue() const override { return false; }

    const std::vector<TypeRef> types;
};

// tuple<T1, ..., Tn>: an unnamed LLVM structure of the components, passed by address; in
// OpenCL C a structure named by the identifier-safe text of the type.
class TupleType final : public Type
{
public:
    explicit TupleType(const std::vector<TypeRef>& component_types_)
        : Type(TypeCode::Tuple), component_types(component_types_)
    {
    }

    std::string toString() const override;
    bool lessThan(const Type& other) const override;
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    // The identifier-safe text: tuple_float__int_ for tuple<float, int>.
    std::string OpenCLCType() const override;
    bool OpenCLPassByPointer() const override { return true; }
    bool passByValue() const override { return false; }
    // The increments of the heap objects the components hold.
    void emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                          const std::string& comment) const override;
    // A call of the tuple's "destructor_" function (a tuple always has one).
    void emitDestructorCall(EmitLLVMCodeParams& params, llvm::Value* value,
                            const std::string& comment) const override;
    bool hasDestructor() const override { return true; }
    void getContainedTypesWithDestructors(TypeSet& types) const override;
    bool containsType(const Type& other) const override;

    // The OpenCL C typedef: "typedef struct\n{\n", "\tT field_i;\n" per component, "} " + name
    // + ";\n\n", after the line "// Definition of tuple " + type + "\n" with comments.
    std::string OpenCLCDefinition(bool emit_comments) const;
    // The OpenCL C constructor M M_cnstr(...) that builds the tuple from one parameter per
    // component (a pointer to constant for components passed by pointer).
    std::string OpenCLCConstructor(bool emit_comments) const;

    const std::vector<TypeRef> component_types;
};

} // namespace Sorrel
