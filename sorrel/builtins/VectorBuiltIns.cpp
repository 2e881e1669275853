/*
 * Implements each whole-vector built-in twice: invoke computes boxed lane values from the
 * interpreter's argument stack, and emitLLVMCode builds IR from the LLVM function's arguments. The
 * two halves have to pick the same lanes and add in the same order, so a change to one needs the
 * matching change in the other. Min and max share one helper per half and differ only in a
 * direction flag. Shuffle alone depends on earlier state: emission reads the mask stored in the
 * object, so the mask must be set first, while interpretation reads its second argument.
 */
#include "sorrel/builtins/VectorBuiltIns.h"

#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/types/EmitLLVMCodeParams.h"

#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"

#include <llvm/ADT/Triple.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/IntrinsicsX86.h>
#include <llvm/IR/Module.h>

namespace Sorrel
{

using BuiltInSupport::arg;

namespace
{

// Lane i of both arguments of a two-vector built-in, as values of class V.
template <class V> struct LanePair
{
    // Both references point into the argument vectors' lanes and own nothing, so a pair must not
    // outlive those vectors.
    V& a;
    V& b;
};

template <class V> LanePair<V> lanes(const VectorValue& a, const VectorValue& b, size_t i)
{
    // Callers loop to the lane count of the static type, so a value holding fewer lanes than its
    // type says is stopped here instead of being read past its end.
    if (i >= a.elements.size() || i >= b.elements.size())
        throw BaseException("Type error.");
    return {BuiltInSupport::checkedAs<V>(a.elements[i]),
            BuiltInSupport::checkedAs<V>(b.elements[i])};
}

// Real is the lane's own type, so float lanes are multiplied and summed as floats, like the
// emitted fmul and fadd; summing in double would round differently.
template <class Real, class V> ValueRef dot(const VectorValue& a, const VectorValue& b, uint32_t n)
{
    Real sum = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const LanePair<V> p = lanes<V>(a, b, i);
        const Real product = p.a.value * p.b.value;
        // Lane 0 replaces the initial zero instead of being added to it, because 0.0 + -0.0 is 0.0
        // and would lose the sign of a negative zero product that the emitted code keeps.
        sum = i == 0 ? product : sum + product;
    }
    return new V(sum);
}

// Whether the module's target can run dpps: the processor-feature record (which the build
// fills from the features LLVM's target machine maps for the host) says SSE4.1, and the
// module is built for x86.
bool dppsAvailable(const EmitLLVMCodeParams& params)
{
    // Without a feature record the answer is no, and the lane-by-lane code is emitted, which needs
    // no particular instruction set.
    if (params.cpu_info == nullptr || !params.cpu_info->sse4_1)
        return false;
    // The feature record alone is not enough: dpps is an x86 intrinsic, and the module's triple
    // decides which architecture the code is generated for.
    const llvm::Triple triple(params.module->getTargetTriple());
    return triple.getArch() == llvm::Triple::x86_64 || triple.getArch() == llvm::Triple::x86;
}

// The lane-wise choice of min (less) or max: which lane a comparison picks.
template <class V> bool picksFirst(const V& a, const V& b, bool less)
{
    // Both comparisons are strict and false for a NaN, so min(NaN, 3) is 3 but min(3, NaN) is NaN.
    return less ? a.value < b.value : a.value > b.value;
}

bool picksFirstInt(const IntValue& a, const IntValue& b, const Int& type, bool less)
{
    const int64_t x = BuiltInSupport::valueAtWidth(a.value, type);
    const int64_t y = BuiltInSupport::valueAtWidth(b.value, type);
    // The unsigned case needs the casts at 64 bits: 2^64 - 1 is held in an int64_t as -1, which a
    // signed comparison would place below 1.
    if (type.is_signed)
        return less ? x < y : x > y;
    return less ? uint64_t(x) < uint64_t(y) : uint64_t(x) > uint64_t(y);
}

ValueRef minOrMax(VMState& vmstate, const VectorType& vector_type, bool less)
{
    const VectorValue& a = BuiltInSupport::argAs<VectorValue>(vmstate, 0);
    const VectorValue& b = BuiltInSupport::argAs<VectorValue>(vmstate, 1);
    std::vector<ValueRef> result;
    result.reserve(vector_type.num);
    for (uint32_t i = 0; i < vector_type.num; ++i)
    {
        switch (vector_type.elem_type->type_code)
        {
        case TypeCode::Float:
        {
            const LanePair<FloatValue> p = lanes<FloatValue>(a, b, i);
            result.push_back(new FloatValue(picksFirst(p.a, p.b, less) ? p.a.value : p.b.value));
            break;
        }
        case TypeCode::Double:
        {
            const LanePair<DoubleValue> p = lanes<DoubleValue>(a, b, i);
            result.push_back(new DoubleValue(picksFirst(p.a, p.b, less) ? p.a.value : p.b.value));
            break;
        }
        case TypeCode::Int:
        {
            const LanePair<IntValue> p = lanes<IntValue>(a, b, i);
            const Int& t = static_cast<const Int&>(*vector_type.elem_type);
            // The width-adjusted numbers only decide the choice; the lane pushed carries the
            // stored value of the winner unchanged.
            result.push_back(new IntValue(picksFirstInt(p.a, p.b, t, less) ? p.a.value : p.b.value,
                                          p.a.is_signed));
            break;
        }
        default:
            throw BaseException("Invalid type.");
        }
    }
    return new VectorValue(result);
}

// The comparison of two vectors yields one bit per lane, and the select applies each bit to its
// own lane. For min of (1, 5) and (3, 2) the bits are (true, false) and the result is (1, 2). The
// failure text is thrown for an element type that has no ordering here.
llvm::Value* emitMinOrMax(EmitLLVMCodeParams& params, const VectorType& vector_type, bool less,
                          const char* failure)
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* a = arg(params, 0);
    llvm::Value* b = arg(params, 1);
    llvm::Value* condition = nullptr;
    switch (vector_type.elem_type->type_code)
    {
    case TypeCode::Float:
    case TypeCode::Double:
        // The ordered predicates are false when either lane is a NaN, which makes the select take
        // b exactly as picksFirst does.
        condition = less ? builder.CreateFCmpOLT(a, b) : builder.CreateFCmpOGT(a, b);
        break;
    case TypeCode::Int:
        if (static_cast<const Int&>(*vector_type.elem_type).is_signed)
            condition = less ? builder.CreateICmpSLT(a, b) : builder.CreateICmpSGT(a, b);
        else
            condition = less ? builder.CreateICmpULT(a, b) : builder.CreateICmpUGT(a, b);
        break;
    default:
        throw BaseException(failure);
    }
    return builder.CreateSelect(condition, a, b);
}

} // namespace

ValueRef DotProductBuiltInFunc::invoke(VMState& vmstate)
{
    const VectorValue& a = BuiltInSupport::argAs<VectorValue>(vmstate, 0);
    const VectorValue& b = BuiltInSupport::argAs<VectorValue>(vmstate, 1);
    if (vector_type->elem_type->type_code == TypeCode::Float)
        return dot<float, FloatValue>(a, b, vector_type->num);
    return dot<double, DoubleValue>(a, b, vector_type->num);
}

llvm::Value* DotProductBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* a = arg(params, 0);
    llvm::Value* b = arg(params, 1);
    if (vector_type->elem_type->type_code == TypeCode::Float && vector_type->num == 4 &&
        dppsAvailable(params))
    {
        // getDeclaration adds the intrinsic's declaration to the module, so it is asked for only
        // once the target is known to support it.
        llvm::Function* dpps =
            llvm::Intrinsic::getDeclaration(params.module, llvm::Intrinsic::x86_sse41_dpps);
        // Mask 255: all four products, the sum written to every lane. The immediate's width is
        // the declaration's (i8 in current LLVM).
        llvm::Type* imm_type = dpps->getFunctionType()->getParamType(2);
        llvm::Value* res =
            builder.CreateCall(dpps, {a, b, llvm::ConstantInt::get(imm_type, 255)}, "Vector_res");
        return builder.CreateExtractElement(res, builder.getInt32(0));
    }
    llvm::Value* sum = nullptr;
    for (uint32_t i = 0; i < vector_type->num; ++i)
    {
        llvm::Value* product =
            builder.CreateFMul(builder.CreateExtractElement(a, builder.getInt32(i)),
                               builder.CreateExtractElement(b, builder.getInt32(i)));
        // A null sum marks the first lane, so the chain starts from a product as in dot. For (1,
        // 2, 3) and (4, 5, 6) the running sums are 4, 14 and 32.
        sum = sum == nullptr ? product : builder.CreateFAdd(sum, product);
    }
    return sum;
}

ValueRef VectorMinBuiltInFunc::invoke(VMState& vmstate)
{
    return minOrMax(vmstate, *vector_type, true);
}

llvm::Value* VectorMinBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    return emitMinOrMax(params, *vector_type, true, "Internal error - VectorMinBuiltInFunc");
}

ValueRef VectorMaxBuiltInFunc::invoke(VMState& vmstate)
{
    return minOrMax(vmstate, *vector_type, false);
}

llvm::Value* VectorMaxBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    return emitMinOrMax(params, *vector_type, false, "Internal error - VectorMaxBuiltInFunc");
}

// The result has as many lanes as the mask, not as the source: (10, 20, 30, 40) with mask (3, 0)
// gives (40, 10). Lanes may repeat, and the references are copied without cloning the values.
ValueRef ShuffleBuiltInFunc::invoke(VMState& vmstate)
{
    const VectorValue& v = BuiltInSupport::argAs<VectorValue>(vmstate, 0);
    const VectorValue& mask = BuiltInSupport::argAs<VectorValue>(vmstate, 1);
    std::vector<ValueRef> result;
    result.reserve(mask.elements.size());
    for (const ValueRef& lane : mask.elements)
    {
        const int64_t m = BuiltInSupport::checkedAs<IntValue>(lane).value;
        if (m < 0 || uint64_t(m) >= v.elements.size())
            throw BaseException("invalid index");
        result.push_back(v.elements[size_t(m)]);
    }
    return new VectorValue(result);
}

llvm::Value* ShuffleBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    std::vector<int> mask;
    // The zeros are counted from the index type, so the result keeps the lane count that the mask
    // argument's type gives it.
    if (shuffle_mask.empty())
        mask.assign(index_type->num, 0);
    for (const int32_t m : shuffle_mask)
    {
        // LLVM would accept some of these entries with another meaning: -1 marks an undefined
        // lane, and an index from the lane count upwards selects from the second operand.
        if (m < 0 || uint32_t(m) >= vector_type->num)
            throw BaseException(
                "Shuffle mask index " + StringUtils::toString(m) +
                " out of bounds: " + BuiltInSupport::buildingFunctionPositionText(params));
        mask.push_back(m);
    }
    llvm::Value* v = arg(params, 0);
    // The second operand only fills the instruction's form; with every entry below the lane count,
    // lanes come from the first.
    return params.ir_builder->CreateShuffleVector(v, v, mask, "shuffle");
}

} // namespace Sorrel
