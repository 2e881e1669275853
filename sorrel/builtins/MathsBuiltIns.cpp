/*
 * Evaluates the maths operations on constant values and emits each as one LLVM intrinsic call.
 * Interpretation branches on the argument type: doubles and floats go through applyScalar, and
 * anything else is treated as a vector, folded lane by lane for the kinds that allow it. The
 * one-operand formulas sit in apply, while the power function, with its two operands, is handled
 * beside it. Emission serves scalars and vectors by one path, since the intrinsics are overloaded
 * on the type.
 */
#include "sorrel/builtins/MathsBuiltIns.h"

#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/LLVMUtils.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>

#include <cmath>
#include <cstring>

namespace Sorrel
{

namespace
{

// The sign bit cleared: -0.0 becomes +0.0 and a NaN stays a NaN.
float clearSign(float x)
{
    // The bits are copied to an integer of the same size, as reading the float through an integer
    // pointer would break the aliasing rules.
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    // For example -2.0f is 0xC0000000 and becomes 0x40000000, which is 2.0f.
    bits &= 0x7FFFFFFFu;
    std::memcpy(&x, &bits, 4);
    return x;
}
double clearSign(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    bits &= 0x7FFFFFFFFFFFFFFFull;
    std::memcpy(&x, &bits, 8);
    return x;
}

// Real selects the float or double overload of each library function, so a float is not computed
// in double and rounded afterwards. The power kind has no case here and would throw.
template <class Real> Real apply(int32_t kind, Real x)
{
    switch (kind)
    {
    case BuiltInKind::Sqrt:
        return std::sqrt(x);
    case BuiltInKind::Exp:
        return std::exp(x);
    case BuiltInKind::Log:
        return std::log(x);
    case BuiltInKind::Sin:
        return std::sin(x);
    case BuiltInKind::Cos:
        return std::cos(x);
    case BuiltInKind::Abs:
        return clearSign(x);
    case BuiltInKind::Floor:
        return std::floor(x);
    case BuiltInKind::Ceil:
        return std::ceil(x);
    // The answer is 1 or -1 and not 0: +0.0 gives 1 and -0.0 gives -1.
    case BuiltInKind::Sign:
        return std::copysign(Real(1), x);
    default:
        throw BaseException("Type error.");
    }
}

// The kinds that invoke refuses for a vector. The absolute value is refused there too, but earlier
// and with its own message, so it is not listed.
bool scalarOnly(int32_t kind)
{
    return kind == BuiltInKind::Pow || kind == BuiltInKind::Exp || kind == BuiltInKind::Log ||
           kind == BuiltInKind::Sin || kind == BuiltInKind::Cos;
}

template <class V> ValueRef applyScalar(VMState& vmstate, int32_t kind)
{
    const V& x = BuiltInSupport::argAs<V>(vmstate, 0);
    if (kind == BuiltInKind::Pow)
    {
        const V& y = BuiltInSupport::argAs<V>(vmstate, 1);
        return new V(std::pow(x.value, y.value));
    }
    return new V(apply(kind, x.value));
}

// Every kind without a case maps to copysign, which takes two operands. emitLLVMCode therefore
// handles the sign before it calls this for a one-operand call.
unsigned intrinsicOf(int32_t kind)
{
    switch (kind)
    {
    case BuiltInKind::Pow:
        return llvm::Intrinsic::pow;
    case BuiltInKind::Sqrt:
        return llvm::Intrinsic::sqrt;
    case BuiltInKind::Exp:
        return llvm::Intrinsic::exp;
    case BuiltInKind::Log:
        return llvm::Intrinsic::log;
    case BuiltInKind::Sin:
        return llvm::Intrinsic::sin;
    case BuiltInKind::Cos:
        return llvm::Intrinsic::cos;
    case BuiltInKind::Abs:
        return llvm::Intrinsic::fabs;
    case BuiltInKind::Floor:
        return llvm::Intrinsic::floor;
    case BuiltInKind::Ceil:
        return llvm::Intrinsic::ceil;
    default:
        return llvm::Intrinsic::copysign;
    }
}

} // namespace

ValueRef MathsBuiltInFunc::invoke(VMState& vmstate)
{
    switch (arg_type->type_code)
    {
    case TypeCode::Double:
        return applyScalar<DoubleValue>(vmstate, kind);
    case TypeCode::Float:
        return applyScalar<FloatValue>(vmstate, kind);
    default:
        break;
    }
    // This test stands before the lane loop because apply would accept the kind.
    if (kind == BuiltInKind::Abs)
        throw BaseException("AbsBuiltInFunc vector type");
    if (scalarOnly(kind))
    {
        // Only a double value passes the check, and a vector argument is never one.
        BuiltInSupport::argAs<DoubleValue>(vmstate, 0);
        throw BaseException("Type error.");
    }
    const VectorValue& v = BuiltInSupport::argAs<VectorValue>(vmstate, 0);
    std::vector<ValueRef> lanes;
    lanes.reserve(v.elements.size());
    // Lanes are folded as floats, so a vector of doubles fails in checkedAs at its first lane.
    for (const ValueRef& lane : v.elements)
        lanes.push_back(
            new FloatValue(apply(kind, BuiltInSupport::checkedAs<FloatValue>(lane).value)));
    return new VectorValue(lanes);
}

llvm::Value* makeMathsIntrinsicCall(EmitLLVMCodeParams& params, unsigned intrinsic_id,
                                    const Type& type, const std::vector<llvm::Value*>& operands)
{
    llvm::Type* llvm_type = LLVMUtils::requireLLVMType(type, *params.module);
    // getDeclaration finds or adds the declaration for this type in the module, such as
    // llvm.sqrt.f32 for a float. One type in the list is enough because these intrinsics are
    // overloaded on a single type.
    llvm::Function* f = llvm::Intrinsic::getDeclaration(
        params.module, static_cast<llvm::Intrinsic::ID>(intrinsic_id), {llvm_type});
    return params.ir_builder->CreateCall(f, operands);
}

llvm::Value* MathsBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::Value* x = BuiltInSupport::arg(params, 0);
    if (kind == BuiltInKind::Pow)
        return makeMathsIntrinsicCall(params, llvm::Intrinsic::pow, *arg_type,
                                      {x, BuiltInSupport::arg(params, 1)});
    if (kind == BuiltInKind::Sign)
    {
        // Magnitude 1 with the sign bit of x.
        llvm::Type* llvm_type = LLVMUtils::requireLLVMType(*arg_type, *params.module);
        // For a vector type ConstantFP::get gives 1.0 in every lane, so the same call works on
        // vectors. An x of -3.5 gives -1.0.
        return makeMathsIntrinsicCall(params, llvm::Intrinsic::copysign, *arg_type,
                                      {llvm::ConstantFP::get(llvm_type, 1.0), x});
    }
    return makeMathsIntrinsicCall(params, intrinsicOf(kind), *arg_type, {x});
}

} // namespace Sorrel
