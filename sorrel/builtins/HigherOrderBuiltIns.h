#pragma once

#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/FunctionType.h"

#include <string>
#include <vector>

namespace llvm
{
class IRBuilderBase;
class Module;
class Value;
} // namespace llvm

namespace Sorrel
{

class ASTNode;
class FunctionDefinition;
struct EmitOpenCLCodeParams;

// The built-ins that repeat work: "map" and "fold" over a fixed-length array, "iterate" until
// the function answers false, and "makeVArray". Interpreted, they call their function value as
// a call does (the closure's captured values pushed last), each call counted against the
// state's step budget. They call function definitions, which sit above this folder, so their
// operations are built with the nodes (sorrel/nodes/HigherOrderBuiltIns.cpp).
//
// In compiled code a function value is a closure record: member 2 the closure variant of the
// function, member 4 its captured variables, which the variant takes last. Elements of map and
// fold, and map's results, must be passed by value: other types fail at emission with "map and
// fold over values passed by pointer are not supported". States that hold heap objects are
// counted when taken and released when replaced.

// The body of one round of a loop emitted by makeForLoop.
class CreateLoopBodyCallBack
{
public:
    virtual ~CreateLoopBodyCallBack() {}
    // Emits the round for loop_index (an i64) at the builder's position, in straight-line code.
    virtual llvm::Value* emitLoopBody(llvm::IRBuilderBase& builder, llvm::Module& module,
                                      llvm::Value* loop_index) = 0;
};

// A top-tested loop from begin to end (i64 values): blocks "condition", "loop_body" and
// "after_loop", index "loop_index_var"; the builder is left at the start of "after_loop". It
// runs end - begin times, not at all when they are equal.
void makeForLoop(llvm::IRBuilderBase& builder, llvm::Module& module, llvm::Value* begin,
                 llvm::Value* end, CreateLoopBodyCallBack& body);

// map(f, a): array<R, N> of f applied to each element of a, in order.
class ArrayMapBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    ArrayMapBuiltInFunc(const RefPtr<ArrayType>& from_type_, const RefPtr<Function>& func_type_)
        : BuiltInFunctionImpl(BuiltInKind::ArrayMap), from_type(from_type_), func_type(func_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    // The definition the call's first argument names; recorded, not used.
    void setSpecialisedFunction(FunctionDefinition* f) { specialised_f = f; }

    const RefPtr<ArrayType> from_type;
    const RefPtr<Function> func_type;
    FunctionDefinition* specialised_f = nullptr;
};

// fold(f, a, initial_state): the state threaded through f(state, element) for each element in
// order; the initial state for an empty array. When f's body is a call of "update" on its
// state, the loop updates one running state in place and calls nothing.
class ArrayFoldBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    ArrayFoldBuiltInFunc(const RefPtr<Function>& func_type_, const RefPtr<ArrayType>& array_type_,
                         const TypeRef& state_type_)
        : BuiltInFunctionImpl(BuiltInKind::ArrayFold), func_type(func_type_),
          array_type(array_type_), state_type(state_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    void setSpecialisedFunction(FunctionDefinition* f) { specialised_f = f; }

    const RefPtr<Function> func_type;
    const RefPtr<ArrayType> array_type;
    const TypeRef state_type;
    FunctionDefinition* specialised_f = nullptr;
};

// iterate(f, initial_state, d1, ..., dk): calls f(state, iteration, d1, ..., dk), which answers
// (new state, continue), until continue is false; the answer is that call's new state. The
// emitted loop has no bound, as the language has none; the interpretation stops at the state's
// step budget.
class IterateBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    IterateBuiltInFunc(const RefPtr<Function>& func_type_, const TypeRef& state_type_,
                       const std::vector<TypeRef>& invariant_data_types_)
        : BuiltInFunctionImpl(BuiltInKind::Iterate), func_type(func_type_), state_type(state_type_),
          invariant_data_types(invariant_data_types_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    // The OpenCL C of a call: the call text of a generated function "iterate_" + uid, which is
    // appended to the file-scope code. f is the globally defined function the call names;
    // args are the call's argument expressions.
    std::string emitOpenCLForFunctionArg(EmitOpenCLCodeParams& params, FunctionDefinition& f,
                                         const std::vector<RefPtr<ASTNode>>& args) const;

    const RefPtr<Function> func_type;
    const TypeRef state_type;
    const std::vector<TypeRef> invariant_data_types;
};

// makeVArray(v, count): a varray of count copies of v. Compiled code answers an empty varray for
// a negative count or one whose size does not fit in 64 bits.
class MakeVArrayBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    explicit MakeVArrayBuiltInFunc(const RefPtr<VArrayType>& varray_type_)
        : BuiltInFunctionImpl(BuiltInKind::MakeVArray), varray_type(varray_type_)
    {
    }
    // Counts above max_interpreted_count fail with "Count value is too large to interpret.":
    // folding a scene file's makeVArray(x, 10^12) would exhaust the memory.
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    static constexpr int64_t max_interpreted_count = int64_t(1) << 24;

    const RefPtr<VArrayType> varray_type;
};

// The loop bodies of map and makeVArray.
class ArrayMapBuiltInFunc_CreateLoopBodyCallBack final : public CreateLoopBodyCallBack
{
public:
    llvm::Value* emitLoopBody(llvm::IRBuilderBase& builder, llvm::Module& module,
                              llvm::Value* loop_index) override;

    const ArrayMapBuiltInFunc* map = nullptr;
    llvm::Value* result_ptr = nullptr;
    llvm::Value* function_ptr = nullptr;
    llvm::Value* captured_var_struct_ptr = nullptr;
    llvm::Value* from_ptr = nullptr;
};

class MakeVArrayBuiltInFunc_CreateLoopBodyCallBack final : public CreateLoopBodyCallBack
{
public:
    llvm::Value* emitLoopBody(llvm::IRBuilderBase& builder, llvm::Module& module,
                              llvm::Value* loop_index) override;

    EmitLLVMCodeParams* params = nullptr;
    llvm::Value* element_value = nullptr;
    llvm::Value* data_ptr = nullptr;
    TypeRef varray_type;
};

} // namespace Sorrel
