#pragma once

#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/types/Type.h"

#include <vector>

namespace llvm
{
class Value;
} // namespace llvm

namespace Sorrel
{

// The maths built-ins "pow", "sqrt", "exp", "log", "sin", "cos", "abs", "floor", "ceil" and
// "sign" over a float, a double or a vector of either (arg_type, also the result type). Each
// compiles to the LLVM intrinsic of its operation, overloaded on the argument's LLVM type;
// interpretation computes in the argument's precision with the C library, so that what the JIT
// computes through the same library calls gives the same bits. "sign" is copysign(1, x).
//
// Interpretation shapes: "pow", "exp", "log", "sin", "cos" fold scalars only; "sqrt", "floor",
// "ceil" and "sign" also vectors of floats; "abs" scalars, failing with "AbsBuiltInFunc vector
// type" on a vector. A value of the wrong class fails with "Type error.".
class MathsBuiltInFunc : public BuiltInFunctionImpl
{
public:
    MathsBuiltInFunc(int32_t kind_, const TypeRef& arg_type_)
        : BuiltInFunctionImpl(kind_), arg_type(arg_type_)
    {
    }

    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    const TypeRef arg_type;
};

#define SORREL_MATHS_BUILTIN(Class, Kind)                                                          \
    class Class final : public MathsBuiltInFunc                                                    \
    {                                                                                              \
    public:                                                                                        \
        explicit Class(const TypeRef& arg_type_)                                                   \
            : MathsBuiltInFunc(BuiltInKind::Kind, arg_type_) {}                                    \
    };

SORREL_MATHS_BUILTIN(PowBuiltInFunc, Pow)
SORREL_MATHS_BUILTIN(SqrtBuiltInFunc, Sqrt)
SORREL_MATHS_BUILTIN(ExpBuiltInFunc, Exp)
SORREL_MATHS_BUILTIN(LogBuiltInFunc, Log)
SORREL_MATHS_BUILTIN(SinBuiltInFunc, Sin)
SORREL_MATHS_BUILTIN(CosBuiltInFunc, Cos)
SORREL_MATHS_BUILTIN(AbsBuiltInFunc, Abs)
SORREL_MATHS_BUILTIN(FloorBuiltInFunc, Floor)
SORREL_MATHS_BUILTIN(CeilBuiltInFunc, Ceil)
SORREL_MATHS_BUILTIN(SignBuiltInFunc, Sign)

#undef SORREL_MATHS_BUILTIN

// A call of the intrinsic (an llvm::Intrinsic::ID) overloaded on the LLVM type of type, with
// the operands, at the builder's position; unnamed, and with no fast-math flag.
llvm::Value* makeMathsIntrinsicCall(EmitLLVMCodeParams& params, unsigned intrinsic_id,
                                    const Type& type, const std::vector<llvm::Value*>& operands);

} // namespace Sorrel
