#pragma once

#include "sorrel/types/Type.h"

namespace Sorrel
{

// The scalar types. All objects of one class are one type, except Int, which orders and matches
// by its signedness and width.

class Float final : public Type
{
public:
    Float() : Type(TypeCode::Float) {}

    std::string toString() const override { return "float"; }
    bool lessThan(const Type& other) const override { return type_code < other.type_code; }
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    std::string OpenCLCType() const override;
    // The quiet NaN 0x7FC00000.
    RefPtr<Value> getInvalidValue() const override;
    // LLVM's signalling NaN 0x7FA00000: quiet bit clear, the next lower bit set.
    llvm::Constant* getInvalidLLVMValue(llvm::Module& module) const override;
};

class Double final : public Type
{
public:
    Double() : Type(TypeCode::Double) {}

    std::string toString() const override { return "double"; }
    bool lessThan(const Type& other) const override { return type_code < other.type_code; }
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    std::string OpenCLCType() const override;
    // The quiet NaN 0x7FF8000000000000.
    RefPtr<Value> getInvalidValue() const override;
    // LLVM's signalling NaN 0x7FF4000000000000.
    llvm::Constant* getInvalidLLVMValue(llvm::Module& module) const override;
};

// Signed or unsigned integers of 16, 32 or 64 bits (the parser makes no others). Unsigned
// orders before signed, then fewer bits first.
class Int final : public Type
{
public:
    Int(int32_t num_bits_, bool is_signed_)
        : Type(TypeCode::Int), num_bits(num_bits_), is_signed(is_signed_)
    {
    }

    // "int", "int16", "int64"; "uint", "uint16", "uint64".
    std::string toString() const override;
    bool lessThan(const Type& other) const override
    {
        if (type_code != other.type_code)
            return type_code < other.type_code;
        const Int& b = static_cast<const Int&>(other);
        if (is_signed != b.is_signed)
            return !is_signed;
        return num_bits < b.num_bits;
    }
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    // "short", "int", "long", with "u" in front for unsigned; other widths throw
    // "No OpenCL type for int with num bits=" + the width.
    std::string OpenCLCType() const override;
    // The value 0, marked signed whatever the type's signedness.
    RefPtr<Value> getInvalidValue() const override;
    llvm::Constant* getInvalidLLVMValue(llvm::Module& module) const override;

    const int32_t num_bits;
    const bool is_signed;
};

class Bool final : public Type
{
public:
    Bool() : Type(TypeCode::Bool) {}

    std::string toString() const override { return "bool"; }
    bool lessThan(const Type& other) const override { return type_code < other.type_code; }
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    std::string OpenCLCType() const override { return "bool"; }
};

// A pointer to a reference-counted heap object of the named LLVM structure "string": count,
// length in bytes, flags, then the bytes (the layout of sorrel/values/HeapObjects.h).
class String final : public Type
{
public:
    String() : Type(TypeCode::String) {}

    std::string toString() const override { return "string"; }
    bool lessThan(const Type& other) const override { return type_code < other.type_code; }
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    // The structure a string value points to, "string": count, length, flags, bytes.
    static llvm::StructType* heapStructType(llvm::Module& module);
    std::string OpenCLCType() const override { return "string"; }
    // A call of the record's incrStringRefCount.
    void emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                          const std::string& comment) const override;
    // A call of "decr_string"; the type joins the record's destructor types.
    void emitDecrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                          const std::string& comment) const override;
    bool hasDestructor() const override { return true; }
    bool isHeapAllocated() const override { return true; }
};

// One UTF-8 character: its 1 to 4 bytes packed into a 32-bit integer, the first byte lowest.
class CharType final : public Type
{
public:
    CharType() : Type(TypeCode::Char) {}

    std::string toString() const override { return "char"; }
    bool lessThan(const Type& other) const override { return type_code < other.type_code; }
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    std::string OpenCLCType() const override { return "char"; }
};

// A raw host pointer ("opaque" or "voidptr" in source).
class OpaqueType final : public Type
{
public:
    OpaqueType() : Type(TypeCode::Opaque) {}

    std::string toString() const override;
    bool lessThan(const Type& other) const override { return type_code < other.type_code; }
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    // A pointer to a 32-bit integer in address space 0.
    llvm::Type* LLVMType(llvm::Module& module) const override;
    std::string OpenCLCType() const override;
};

// A generic type parameter of a function: its name and its position among the function's
// parameters. All generic parameters are one type for the order, whatever their names. It has
// no LLVM type (null): only instances of generic functions are compiled.
class GenericType final : public Type
{
public:
    GenericType(const std::string& name_, int32_t generic_type_param_index_)
        : Type(TypeCode::Generic), name(name_), generic_type_param_index(generic_type_param_index_)
    {
    }

    std::string toString() const override { return name; }
    bool lessThan(const Type& other) const override { return type_code < other.type_code; }
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    std::string OpenCLCType() const override { return name; }

    const std::string name;
    const int32_t generic_type_param_index;
};

} // namespace Sorrel
