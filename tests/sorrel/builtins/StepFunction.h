#pragma once

#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/FunctionType.h"
#include "tests/sorrel/TypeBuilders.h"

#include <llvm/IR/IRBuilder.h>

#include <vector>

// The function that the tests of "iterate" iterate, as a built-in: the language's own operators
// are not needed to write it.
namespace SorrelTest
{

using namespace Sorrel;
using TypeBuilders::boolT;
using TypeBuilders::intT;
using TypeBuilders::tupleT;

// step(int s, int n, int limit) tuple<int, bool>: (s + n, n < limit), recording the iteration
// numbers it sees; compiled, the same in 32-bit arithmetic.
class Step final : public BuiltInFunctionImpl
{
public:
    Step() : BuiltInFunctionImpl(101) {}
    ValueRef invoke(VMState& vmstate) override
    {
        const int64_t s = BuiltInSupport::argAs<IntValue>(vmstate, 0).value;
        const IntValue& n = BuiltInSupport::argAs<IntValue>(vmstate, 1);
        const int64_t limit = BuiltInSupport::argAs<IntValue>(vmstate, 2).value;
        seen.push_back(n.value);
        signed_numbers = signed_numbers && n.is_signed;
        return new TupleValue({new IntValue(int32_t(uint32_t(s) + uint32_t(n.value)), true),
                               new BoolValue(n.value < limit)});
    }
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override
    {
        llvm::IRBuilderBase& b = *params.ir_builder;
        llvm::Type* tuple = llvm::StructType::get(b.getContext(), {b.getInt32Ty(), b.getInt1Ty()});
        llvm::Value* result = BuiltInSupport::arg(params, 0);
        llvm::Value* n = BuiltInSupport::arg(params, 2);
        b.CreateStore(b.CreateAdd(BuiltInSupport::arg(params, 1), n),
                      b.CreateConstInBoundsGEP2_32(tuple, result, 0, 0));
        b.CreateStore(b.CreateICmpSLT(n, BuiltInSupport::arg(params, 3)),
                      b.CreateConstInBoundsGEP2_32(tuple, result, 0, 1));
        return nullptr;
    }
    std::vector<int64_t> seen;
    bool signed_numbers = true;
};

inline TypeRef stepTupleT()
{
    return tupleT({intT(), boolT()});
}

inline RefPtr<Function> stepFunctionT()
{
    return new Function({intT(), intT(), intT()}, stepTupleT());
}

} // namespace SorrelTest
