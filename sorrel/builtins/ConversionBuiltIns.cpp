/*
 * Converts numbers between integer and real types, changes integer widths, turns pointers into
 * integers and reads the lengths of collections. Each built-in does this twice: invoke computes on
 * the argument values in VMState, and emitLLVMCode builds instructions on the LLVM arguments of
 * the function being built. Both choose their path by arg_type, because neither an LLVM integer
 * nor a stored IntValue is read here without its type's width and sign. Where getReturnType is
 * defined here, emission calls it again to find its target type.
 */
#include "sorrel/builtins/ConversionBuiltIns.h"

#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/LLVMUtils.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>

#include <cstdint>

namespace Sorrel
{

using BuiltInSupport::arg;

namespace
{

// The scalar type made by make for a scalar argument of the accepted code(s), or a vector of
// it with the argument's lane count.
template <class Make>
TypeRef scalarOrVector(const TypeRef& arg_type, bool (*accepts)(int32_t), Make make)
{
    // A null argument type gives a null result, the same answer as a type that is not accepted.
    if (arg_type.isNull())
        return TypeRef();
    if (accepts(arg_type->type_code))
        return make();
    if (arg_type->type_code == TypeCode::Vector)
    {
        // The lane count carries over: under isReal, a vector of 4 floats gives a vector of 4 of
        // what make returns.
        const VectorType& v = static_cast<const VectorType&>(*arg_type);
        if (accepts(v.elem_type->type_code))
            return new VectorType(make(), v.num);
    }
    return TypeRef();
}

bool isReal(int32_t code)
{
    return code == TypeCode::Float || code == TypeCode::Double;
}
bool isInt(int32_t code)
{
    return code == TypeCode::Int;
}

// The Int type of a scalar or the lanes of a vector.
const Int& intTypeOf(const Type& type)
{
    // Both casts are unchecked, so the type must be an Int or a vector whose elements are Int.
    if (type.type_code == TypeCode::Vector)
        return static_cast<const Int&>(*static_cast<const VectorType&>(type).elem_type);
    return static_cast<const Int&>(type);
}

// Truncation toward zero with every value outside the 32-bit range, infinities and NaN giving
// -2147483648 (the bounds are exact in double; a float is converted exactly first).
int32_t truncateToInt32(double x)
{
    // The test is a negated "inside" because every comparison with NaN is false, so NaN enters
    // this branch too. The bounds are exclusive and one step wide of the low end: -2147483648.9
    // passes and truncates to -2147483648. Casting a value outside the range would be undefined
    // behaviour.
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

// An int's value as the number of its width and signedness, converted to Real with rounding to
// nearest, ties to even.
template <class Real> Real intToReal(const IntValue& v, const Int& type)
{
    // Wraps first, so an 8-bit unsigned value stored as -1 counts as 255.
    const int64_t x = BuiltInSupport::valueAtWidth(v.value, type);
    // An unsigned 64-bit number of 2^63 or more sits in x as a negative value; the cast to
    // uint64_t restores it before the conversion.
    return type.is_signed ? static_cast<Real>(x) : static_cast<Real>(uint64_t(x));
}

llvm::Value* intToRealCast(EmitLLVMCodeParams& params, const TypeRef& arg_type,
                           const TypeRef& return_type)
{
    llvm::Type* target = LLVMUtils::requireLLVMType(*return_type, *params.module);
    // LLVM integer types carry no sign, so the choice of instruction must supply it. Both
    // instructions also work lane by lane on vectors.
    if (intTypeOf(*arg_type).is_signed)
        return params.ir_builder->CreateSIToFP(arg(params, 0), target);
    return params.ir_builder->CreateUIToFP(arg(params, 0), target);
}

} // namespace

TypeRef TruncateToIntBuiltInFunc::getReturnType(const TypeRef& arg_type)
{
    return scalarOrVector(arg_type, isReal, [] { return TypeRef(new Int(32, true)); });
}

ValueRef TruncateToIntBuiltInFunc::invoke(VMState& vmstate)
{
    double x;
    // A float widens to double exactly, so one truncation helper serves both types.
    if (arg_type->type_code == TypeCode::Double)
        x = BuiltInSupport::argAs<DoubleValue>(vmstate, 0).value;
    else if (arg_type->type_code == TypeCode::Float)
        x = BuiltInSupport::argAs<FloatValue>(vmstate, 0).value;
    else
        throw BaseException("TruncateToIntBuiltInFunc todo");
    return new IntValue(truncateToInt32(x), true);
}

// fptosi where the value lies inside the 32-bit range, else -2147483648: fptosi alone gives
// poison outside it. The lower bound -2147483649 rounds to -2^31 in float, which then takes the
// else arm and gets the same -2147483648.
llvm::Value* TruncateToIntBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Module& module = *params.module;
    llvm::Type* real_type = LLVMUtils::requireLLVMType(*arg_type, module);
    llvm::Type* int_type = LLVMUtils::requireLLVMType(*getReturnType(arg_type), module);
    llvm::Value* x = arg(params, 0);
    // Both comparisons are ordered and so false for NaN, which sends NaN to the constant arm. On a
    // vector the result is one bit per lane.
    llvm::Value* in_range =
        builder.CreateAnd(builder.CreateFCmpOGT(x, llvm::ConstantFP::get(real_type, -2147483649.0)),
                          builder.CreateFCmpOLT(x, llvm::ConstantFP::get(real_type, 2147483648.0)));
    // Computed for every input, even those out of range. The poison this may give does no harm,
    // since select passes on only the arm it chooses.
    llvm::Value* truncated = builder.CreateFPToSI(x, int_type);
    // For a vector type the constant is repeated in every lane, and select then decides each lane
    // separately.
    return builder.CreateSelect(in_range, truncated,
                                llvm::ConstantInt::get(int_type, uint64_t(INT32_MIN), true));
}

TypeRef ToFloatBuiltInFunc::getReturnType(const TypeRef& arg_type)
{
    return scalarOrVector(arg_type, isInt, [] { return TypeRef(new Float()); });
}

ValueRef ToFloatBuiltInFunc::invoke(VMState& vmstate)
{
    const IntValue& v = BuiltInSupport::argAs<IntValue>(vmstate, 0);
    // Converts straight to float with a single rounding; going through double could round twice.
    // For example, 16777217 lies halfway between two floats and gives the even one, 16777216.
    return new FloatValue(intToReal<float>(v, intTypeOf(*arg_type)));
}

llvm::Value* ToFloatBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    return intToRealCast(params, arg_type, getReturnType(arg_type));
}

TypeRef ToDoubleBuiltInFunc::getReturnType(const TypeRef& arg_type)
{
    return scalarOrVector(arg_type, isInt, [] { return TypeRef(new Double()); });
}

ValueRef ToDoubleBuiltInFunc::invoke(VMState& vmstate)
{
    const IntValue& v = BuiltInSupport::argAs<IntValue>(vmstate, 0);
    // Integers of up to 53 bits convert exactly. Beyond that rounding sets in: 9007199254740993
    // gives 9007199254740992.
    return new DoubleValue(intToReal<double>(v, intTypeOf(*arg_type)));
}

llvm::Value* ToDoubleBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    return intToRealCast(params, arg_type, getReturnType(arg_type));
}

// A new value of the widened number, marked signed as the result type is.
ValueRef ToInt64BuiltInFunc::invoke(VMState& vmstate)
{
    const IntValue& v = BuiltInSupport::argAs<IntValue>(vmstate, 0);
    // The wrap at the argument's own width decides the number: a 32-bit unsigned value stored as
    // -1 gives 4294967295, a signed one stays -1.
    return new IntValue(BuiltInSupport::valueAtWidth(v.value, intTypeOf(*arg_type)), true);
}

llvm::Value* ToInt64BuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    // The extension follows the argument's signedness, matching invoke: the 8-bit pattern of all
    // ones becomes -1 when signed and 255 when unsigned.
    if (intTypeOf(*arg_type).is_signed)
        return builder.CreateSExt(arg(params, 0), builder.getInt64Ty());
    return builder.CreateZExt(arg(params, 0), builder.getInt64Ty());
}

ValueRef ToInt32BuiltInFunc::invoke(VMState& vmstate)
{
    const IntValue& v = BuiltInSupport::argAs<IntValue>(vmstate, 0);
    const Int& t = intTypeOf(*arg_type);
    const int64_t x = BuiltInSupport::valueAtWidth(v.value, t);
    // After the wrap, x is the true number except for an unsigned 64-bit type, where a negative x
    // stands for 2^63 or more. That case compares as unsigned, so a stored -1 is refused as 2^64 -
    // 1 rather than accepted as -1.
    const bool in_domain = t.is_signed || t.num_bits < 64 ? x >= INT32_MIN && x <= INT32_MAX
                                                          : uint64_t(x) <= uint64_t(INT32_MAX);
    if (!in_domain)
        throw BaseException("argument for toInt32 is out of domain.");
    return new IntValue(x, true);
}

llvm::Value* ToInt32BuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    if (params.emit_range_traps)
    {
        // The domain the interpreter checks: the 32-bit range, for uint64 its non-negative half.
        llvm::Value* x = arg(params, 0);
        // The limits are i64 constants and both operands of a comparison must have one type, so
        // the argument has to be an i64 here.
        llvm::Value* in_range =
            intTypeOf(*arg_type).is_signed
                ? builder.CreateAnd(builder.CreateICmpSGE(x, builder.getInt64(uint64_t(INT32_MIN))),
                                    builder.CreateICmpSLE(x, builder.getInt64(INT32_MAX)))
                : builder.CreateICmpULE(x, builder.getInt64(INT32_MAX));
        // Moves the insert point, so the truncation below is emitted in the block after the check
        // and runs on both paths.
        BuiltInSupport::emitRangeTrap(params, in_range, BuiltInSupport::RangeTrapKind::ToInt32);
    }
    // Keeps the low 32 bits, which equal the argument throughout the domain; 4294967301 would give
    // 5.
    return builder.CreateTrunc(arg(params, 0), builder.getInt32Ty());
}

ValueRef VoidPtrToInt64BuiltInFunc::invoke(VMState& vmstate)
{
    const VoidPtrValue& p = BuiltInSupport::argAs<VoidPtrValue>(vmstate, 0);
    // Going through uintptr_t keeps the address bits and fills any higher bits with zero, as
    // ptrtoint does.
    return new IntValue(static_cast<int64_t>(reinterpret_cast<uintptr_t>(p.value)), true);
}

llvm::Value* VoidPtrToInt64BuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    return builder.CreatePtrToInt(arg(params, 0), builder.getInt64Ty());
}

ValueRef LengthBuiltInFunc::invoke(VMState& vmstate)
{
    size_t n = 0;
    // The type picks the value class to expect, and argAs throws when the value is of another
    // class.
    switch (arg_type->type_code)
    {
    case TypeCode::Array:
        n = BuiltInSupport::argAs<ArrayValue>(vmstate, 0).elements.size();
        break;
    case TypeCode::VArray:
        n = BuiltInSupport::argAs<VArrayValue>(vmstate, 0).elements.size();
        break;
    case TypeCode::Vector:
        n = BuiltInSupport::argAs<VectorValue>(vmstate, 0).elements.size();
        break;
    case TypeCode::Tuple:
        n = BuiltInSupport::argAs<TupleValue>(vmstate, 0).elements.size();
        break;
    default:
        throw BaseException("unhandled type.");
    }
    return new IntValue(static_cast<int64_t>(n), true);
}

llvm::Value* LengthBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    switch (arg_type->type_code)
    {
    // For the fixed-size types the length is part of the type, so it becomes a constant and the
    // argument is not read.
    case TypeCode::Array:
        return builder.getInt64(static_cast<const ArrayType&>(*arg_type).num_elems);
    case TypeCode::Vector:
        return builder.getInt64(static_cast<const VectorType&>(*arg_type).num);
    case TypeCode::Tuple:
        return builder.getInt64(static_cast<const TupleType&>(*arg_type).component_types.size());
    case TypeCode::VArray:
    {
        // A varray's length is known only at run time. The argument points to the heap record,
        // whose field 1 is the length; field 0 is the reference count.
        llvm::Type* record = BuiltInSupport::varrayRecordType(*arg_type, *params.module);
        llvm::Value* ptr =
            builder.CreateConstInBoundsGEP2_32(record, arg(params, 0), 0, 1, "len_field_ptr");
        return builder.CreateLoad(builder.getInt64Ty(), ptr, "len_value");
    }
    default:
        throw BaseException("unhandled type.");
    }
}

} // namespace Sorrel
