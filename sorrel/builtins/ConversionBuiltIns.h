#pragma once

#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/types/Type.h"

namespace Sorrel
{

// The numeric and pointer conversions "truncateToInt", "toFloat", "toDouble", "toInt64",
// "toInt32", "toInt" (of an opaque pointer), and "length" of an array, varray, vector or tuple.
// Each gives one answer interpreted and compiled: integers convert at their width and
// signedness (unsigned ones with uitofp and zext), and truncateToInt gives -2147483648 for a
// NaN, an infinity or a value outside the 32-bit range.

class TruncateToIntBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    explicit TruncateToIntBuiltInFunc(const TypeRef& arg_type_)
        : BuiltInFunctionImpl(BuiltInKind::TruncateToInt), arg_type(arg_type_)
    {
    }
    // A vector argument fails with "TruncateToIntBuiltInFunc todo" (never folded).
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    // int for float or double, vector<int, N> for a vector of N of them; else null.
    static TypeRef getReturnType(const TypeRef& arg_type);

    const TypeRef arg_type;
};

class ToFloatBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    explicit ToFloatBuiltInFunc(const TypeRef& arg_type_)
        : BuiltInFunctionImpl(BuiltInKind::ToFloat), arg_type(arg_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    // float for an int, vector<float, N> for a vector of N ints; else null.
    static TypeRef getReturnType(const TypeRef& arg_type);

    const TypeRef arg_type;
};

class ToDoubleBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    explicit ToDoubleBuiltInFunc(const TypeRef& arg_type_)
        : BuiltInFunctionImpl(BuiltInKind::ToDouble), arg_type(arg_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    // double for an int, vector<double, N> for a vector of N ints; else null.
    static TypeRef getReturnType(const TypeRef& arg_type);

    const TypeRef arg_type;
};

// A 32-bit int widened to int64: sign-extended, or zero-extended when unsigned.
class ToInt64BuiltInFunc final : public BuiltInFunctionImpl
{
public:
    explicit ToInt64BuiltInFunc(const TypeRef& arg_type_)
        : BuiltInFunctionImpl(BuiltInKind::ToInt64), arg_type(arg_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    const TypeRef arg_type;
};

// A 64-bit int cut to int32; interpretation refuses a value outside the 32-bit range with
// "argument for toInt32 is out of domain." (compiled code relies on the domain proof).
class ToInt32BuiltInFunc final : public BuiltInFunctionImpl
{
public:
    explicit ToInt32BuiltInFunc(const TypeRef& arg_type_)
        : BuiltInFunctionImpl(BuiltInKind::ToInt32), arg_type(arg_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    const TypeRef arg_type;
};

// toInt(opaque): the pointer's address as an int64.
class VoidPtrToInt64BuiltInFunc final : public BuiltInFunctionImpl
{
public:
    explicit VoidPtrToInt64BuiltInFunc(const TypeRef& /*arg_type*/)
        : BuiltInFunctionImpl(BuiltInKind::VoidPtrToInt64)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
};

// length(c): the element count, a constant except for a varray, whose length field is read.
class LengthBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    explicit LengthBuiltInFunc(const TypeRef& arg_type_)
        : BuiltInFunctionImpl(BuiltInKind::Length), arg_type(arg_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    // Throws "unhandled type." for an argument type outside the four.
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    const TypeRef arg_type;
};

} // namespace Sorrel
