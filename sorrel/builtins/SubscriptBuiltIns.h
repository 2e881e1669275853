#pragma once

#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/types/Type.h"

namespace Sorrel
{

// "elem" by a run-time index on arrays, varrays and vectors, the gather of array elements by a
// vector of indices, and "inBounds". Each takes (collection type, index type); the index type
// is an Int, or for the gather a vector of Ints. Emitted subscripts check nothing: the index is
// proved in range at compile time. Interpretation checks every index. An unsigned index is
// read as the non-negative number of its width, in interpretation and in emitted code.

class ArraySubscriptBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    ArraySubscriptBuiltInFunc(const TypeRef& array_type_, const TypeRef& index_type_)
        : BuiltInFunctionImpl(BuiltInKind::ArraySubscript), array_type(array_type_),
          index_type(index_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    // Throws "elem() of an array by an index of type " + type + " cannot be compiled." for an
    // index that is neither an Int nor a vector of Ints.
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    bool isExpensive() const override { return false; }

    const TypeRef array_type;
    const TypeRef index_type;
};

class VArraySubscriptBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    VArraySubscriptBuiltInFunc(const TypeRef& varray_type_, const TypeRef& index_type_)
        : BuiltInFunctionImpl(BuiltInKind::VArraySubscript), varray_type(varray_type_),
          index_type(index_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    bool isExpensive() const override { return false; }

    const TypeRef varray_type;
    const TypeRef index_type;
};

class VectorSubscriptBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    VectorSubscriptBuiltInFunc(const TypeRef& vector_type_, const TypeRef& index_type_)
        : BuiltInFunctionImpl(BuiltInKind::VectorSubscript), vector_type(vector_type_),
          index_type(index_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    bool isExpensive() const override { return false; }

    const TypeRef vector_type;
    const TypeRef index_type;
};

// inBounds(a, i) and inBounds(v, i): whether 0 <= i < the element count, compared at the
// index's width (unsigned for an unsigned index).
class ArrayInBoundsBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    ArrayInBoundsBuiltInFunc(const TypeRef& array_type_, const TypeRef& index_type_)
        : BuiltInFunctionImpl(BuiltInKind::ArrayInBounds), array_type(array_type_),
          index_type(index_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    // Throws "inBounds() by an index of type " + type + " cannot be compiled." for an index
    // that is not an Int.
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    const TypeRef array_type;
    const TypeRef index_type;
};

class VectorInBoundsBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    VectorInBoundsBuiltInFunc(const TypeRef& vector_type_, const TypeRef& index_type_)
        : BuiltInFunctionImpl(BuiltInKind::VectorInBounds), vector_type(vector_type_),
          index_type(index_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    const TypeRef vector_type;
    const TypeRef index_type;
};

} // namespace Sorrel
