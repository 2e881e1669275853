#pragma once

#include "sorrel/values/Value.h"

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <cstdint>

namespace llvm
{
class Value;
} // namespace llvm

namespace Sorrel
{

struct EmitLLVMCodeParams;
struct VMState;

// The built-in kind codes (BuiltInFunctionImpl::kind), fixed per class: 14 to 17 are the vector
// built-ins, 18 to 27 the maths built-ins, 28 to 34 the conversion and length built-ins.
namespace BuiltInKind
{
constexpr int32_t Constructor = 0;
constexpr int32_t GetField = 1;
constexpr int32_t UpdateElement = 2;
constexpr int32_t GetTupleElement = 3;
constexpr int32_t GetVectorElement = 4;
constexpr int32_t ArrayMap = 5;
constexpr int32_t ArrayFold = 6;
constexpr int32_t ArraySubscript = 7;
constexpr int32_t VArraySubscript = 8;
constexpr int32_t MakeVArray = 9;
constexpr int32_t VectorSubscript = 10;
constexpr int32_t ArrayInBounds = 11;
constexpr int32_t VectorInBounds = 12;
constexpr int32_t Iterate = 13;
constexpr int32_t DotProduct = 14;
constexpr int32_t VectorMin = 15;
constexpr int32_t VectorMax = 16;
constexpr int32_t Shuffle = 17;
constexpr int32_t Pow = 18;
constexpr int32_t Sqrt = 19;
constexpr int32_t Exp = 20;
constexpr int32_t Log = 21;
constexpr int32_t Sin = 22;
constexpr int32_t Cos = 23;
constexpr int32_t Abs = 24;
constexpr int32_t Floor = 25;
constexpr int32_t Ceil = 26;
constexpr int32_t Sign = 27;
constexpr int32_t TruncateToInt = 28;
constexpr int32_t ToFloat = 29;
constexpr int32_t ToDouble = 30;
constexpr int32_t ToInt64 = 31;
constexpr int32_t ToInt32 = 32;
constexpr int32_t VoidPtrToInt64 = 33;
constexpr int32_t Length = 34;
} // namespace BuiltInKind

// The behaviour of a function definition that has no body: what a call computes when it is
// interpreted, and the LLVM IR of the function. The definition holds it by a counted reference;
// one object per definition, made by the parser (structure constructors and field getters) or by
// the Linker (the built-ins a call's signature asks for).
class BuiltInFunctionImpl : public RefCounted
{
public:
    explicit BuiltInFunctionImpl(int32_t kind_) : kind(kind_) {}
    ~BuiltInFunctionImpl() override {}

    // The call's result from its argument values: argument i is
    // vmstate.argument_stack[vmstate.func_args_start.back() + i]. Pops nothing it did not push.
    // Throws BaseException without position text.
    virtual ValueRef invoke(VMState& vmstate) = 0;

    // The body of the definition's LLVM function, emitted at the end of its "entry" block; the
    // definition adds the ret. A result that is not passed by value is written through LLVM
    // argument 0 and the answer is not used.
    virtual llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const = 0;

    // Whether an argument that calls this built-in counts against inlining the call around it.
    virtual bool isExpensive() const { return true; }

    const int32_t kind;
};

} // namespace Sorrel
