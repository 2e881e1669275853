/*
 * Interprets map, fold, iterate and makeVArray and emits LLVM code for them, with an OpenCL C form
 * of iterate. The emitted code takes a closure apart into a function pointer and a
 * captured-variable pointer, calls it in a loop and keeps the running state in stack slots. Map
 * and makeVArray share a loop that tests before each round and gets its body from a callback
 * object; fold and iterate share one that tests after each round. Reference counts follow the
 * state: a copy into a slot adds no count, so each new holder is counted separately and each
 * replaced state is released.
 */
#include "sorrel/builtins/HigherOrderBuiltIns.h"

#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/functions/FunctionValue.h"
#include "sorrel/nodes/ClosureCall.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/NamedMetadata.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/types/TypeSequences.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

#include <cstdint>

namespace Sorrel
{

using BuiltInSupport::arg;

namespace
{

const char* const by_pointer_message =
    "map and fold over values passed by pointer are not supported";

// A slot of the type in the function's entry block, outside every loop.
llvm::Value* entrySlot(EmitLLVMCodeParams& params, llvm::Type* type, const char* name)
{
    // An alloca executed inside a loop would take more stack in every round, so the slot is made
    // at the start of the entry block through a builder of its own, which leaves the main
    // builder's position alone.
    llvm::BasicBlock& entry = params.currently_building_func->getEntryBlock();
    llvm::IRBuilder<> entry_builder(&entry, entry.getFirstInsertionPt());
    return entry_builder.CreateAlloca(type, entry_builder.getInt32(1), name);
}

// The value (by value) or the value at source (by pointer) copied into the slot.
void storeInto(EmitLLVMCodeParams& params, const TypeRef& type, llvm::Value* slot,
               llvm::Value* source)
{
    // Neither branch changes a reference count; callers that keep a second holder of the value
    // follow this with own.
    if (type->passByValue())
        params.ir_builder->CreateStore(source, slot);
    else
        LLVMUtils::emitCopyOfValue(type, slot, source, params);
}

// The counts of the heap objects a state slot now holds for itself.
void own(EmitLLVMCodeParams& params, const Type& type, llvm::Value* slot, const char* comment)
{
    // Types that hold no heap objects need no counting and emit nothing here.
    if (TypeSequences::holdsHeapObjects(type))
        TypeSequences::emitIncrementOfMember(params, type, slot, comment);
}

// The bottom-tested loop of fold and iterate: "loop" with the i32 index "loop_index_var" from
// 0. body emits one round given the index; it answers null for fold, whose loop repeats while
// "next_var" differs from count, or iterate's continue flag, repeated while it differs from
// false. The builder is left at the start of "afterloop".
template <class Body> void bottomTestedLoop(EmitLLVMCodeParams& params, uint64_t count, Body body)
{
    // The body runs before the first test, so a fold must not come here with a count of 0:
    // next_var would be 1 and the loop would go on until the 32-bit index wrapped. With a count of
    // 3 the body sees 0, 1 and 2, and the loop ends when next_var is 3.
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Function* func = params.currently_building_func;
    llvm::BasicBlock* before = builder.GetInsertBlock();
    llvm::BasicBlock* loop = llvm::BasicBlock::Create(builder.getContext(), "loop", func);
    builder.CreateBr(loop);
    builder.SetInsertPoint(loop);
    llvm::PHINode* index = builder.CreatePHI(builder.getInt32Ty(), 2, "loop_index_var");
    index->addIncoming(builder.getInt32(0), before);
    // Called once, while the code is generated; what it emits is what runs in every round. A null
    // answer selects the comparison with the count.
    llvm::Value* continue_flag = body(index);
    llvm::Value* next = builder.CreateAdd(index, builder.getInt32(1), "next_var");
    llvm::Value* condition =
        continue_flag == nullptr
            ? builder.CreateICmpNE(builder.getInt32(uint32_t(count)), next, "loopcond")
            : builder.CreateICmpNE(builder.getFalse(), continue_flag, "loopcond");
    llvm::BasicBlock* after = llvm::BasicBlock::Create(builder.getContext(), "afterloop", func);
    builder.CreateCondBr(condition, loop, after);
    // The block is asked for again because the body may have added blocks of its own; the back
    // edge starts from the block where the builder now stands, not necessarily from "loop".
    index->addIncoming(next, builder.GetInsertBlock());
    builder.SetInsertPoint(after);
}

// The call's position of the in-place form: f's body is update(state, index, value).
const FunctionExpression* inPlaceUpdate(const FunctionDefinition* f, const Type& state_type)
{
    // The tests run from outside in, so that each cast and each args access rests on the one
    // before. A null f, meaning that the function is not known at compile time, selects the
    // general loop.
    if (f == nullptr || f->body.isNull() || f->body->node_type != NodeType::FunctionExpression ||
        state_type.type_code != TypeCode::Array)
        return nullptr;
    const FunctionExpression& call = static_cast<const FunctionExpression&>(*f->body);
    // The built-in, not a function of the user's that is named so.
    if (call.target == nullptr || call.target->builtin_impl.isNull() ||
        call.target->builtin_impl->kind != BuiltInKind::UpdateElement || call.args.size() != 3)
        return nullptr;
    // Of the state itself: an update of another array is a copy, which the general loop makes.
    const ASTNode& updated = *call.args[0];
    if (updated.node_type != NodeType::Variable)
        return nullptr;
    const Variable& v = static_cast<const Variable&>(updated);
    // The updated array must be parameter 0 of f itself. A parameter of an enclosing function or a
    // captured variable has the same node type but does not name the running state.
    if (v.binding_type != Variable::bound_to_arg || v.bound_function != f || v.arg_index != 0 ||
        v.free_index != -1)
        return nullptr;
    return &call;
}

} // namespace

// Tests before the body, so begin equal to end emits a loop that runs no round. The comparison is
// for inequality, so end must be reachable from begin in steps of 1: an end below begin would not
// stop the loop until the index wrapped. The builder is left at the start of "after_loop".
void makeForLoop(llvm::IRBuilderBase& builder, llvm::Module& module, llvm::Value* begin,
                 llvm::Value* end, CreateLoopBodyCallBack& body)
{
    llvm::BasicBlock* before = builder.GetInsertBlock();
    llvm::Function* func = before->getParent();
    llvm::LLVMContext& context = builder.getContext();
    llvm::BasicBlock* condition = llvm::BasicBlock::Create(context, "condition", func);
    llvm::BasicBlock* loop_body = llvm::BasicBlock::Create(context, "loop_body", func);
    llvm::BasicBlock* after = llvm::BasicBlock::Create(context, "after_loop", func);
    builder.CreateBr(condition);

    builder.SetInsertPoint(condition);
    llvm::PHINode* index = builder.CreatePHI(builder.getInt64Ty(), 2, "loop_index_var");
    // The first of the phi's two values; the second is added after the body, when the incremented
    // index exists.
    index->addIncoming(begin, before);
    builder.CreateCondBr(builder.CreateICmpNE(end, index, "loopcond"), loop_body, after);

    builder.SetInsertPoint(loop_body);
    body.emitLoopBody(builder, module, index);
    llvm::Value* next = builder.CreateAdd(index, builder.getInt64(1), "next_var");
    // The body may have moved the builder into a new block, and the phi has to name the block that
    // really branches back.
    index->addIncoming(next, builder.GetInsertBlock());
    builder.CreateBr(condition);

    builder.SetInsertPoint(after);
}

// ---- map ----

ValueRef ArrayMapBuiltInFunc::invoke(VMState& vmstate)
{
    // The references keep the function and the array alive while the nested calls run on the same
    // VM state.
    const RefPtr<FunctionValue> f = &BuiltInSupport::argAs<FunctionValue>(vmstate, 0);
    const RefPtr<ArrayValue> a = &BuiltInSupport::argAs<ArrayValue>(vmstate, 1);
    std::vector<ValueRef> results;
    results.reserve(a->elements.size());
    for (const ValueRef& e : a->elements)
        results.push_back(interpretFunctionValueCall(vmstate, *f, {e}));
    return new ArrayValue(results);
}

// One round of map: load the element, call the closure's function, store the answer at the same
// index. The captured-variable pointer goes last in the call, after the declared arguments. Plain
// loads and stores are enough because emitLLVMCode has refused types passed by pointer.
llvm::Value* ArrayMapBuiltInFunc_CreateLoopBodyCallBack::emitLoopBody(llvm::IRBuilderBase& builder,
                                                                      llvm::Module& module,
                                                                      llvm::Value* loop_index)
{
    const Type& elem_type = *map->from_type->elem_type;
    const TypeRef& result_type = map->func_type->return_type;
    llvm::Type* from_llvm = LLVMUtils::requireLLVMType(*map->from_type, module);
    // The result array has the input's length but the function's return type as its element, so
    // the two arrays need separate address computations even when the index is the same.
    llvm::Type* result_llvm = llvm::ArrayType::get(LLVMUtils::requireLLVMType(*result_type, module),
                                                   map->from_type->num_elems);
    llvm::Value* elem = builder.CreateLoad(
        LLVMUtils::requireLLVMType(elem_type, module),
        builder.CreateInBoundsGEP(from_llvm, from_ptr, {builder.getInt64(0), loop_index}));
    llvm::FunctionType* variant = LLVMUtils::llvmFunctionType(map->func_type->arg_types, true,
                                                              map->func_type->return_type, module);
    llvm::Value* r = builder.CreateCall(variant, function_ptr, {elem, captured_var_struct_ptr},
                                        "map function call");
    builder.CreateStore(
        r, builder.CreateInBoundsGEP(result_llvm, result_ptr, {builder.getInt64(0), loop_index}));
    return r;
}

// Arguments: 0 the result array, 1 the closure, 2 the input array.
llvm::Value* ArrayMapBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    // Tested before any code is emitted. The loop body handles an element and a result only as
    // single loaded values.
    if (!from_type->elem_type->passByValue() || !func_type->return_type->passByValue())
        throw BaseException(by_pointer_message);
    const ClosureParts closure = closureParts(params, *func_type, arg(params, 1));
    // The callback carries what the loop body needs between the two calls. It lives on this
    // function's stack, which is enough because makeForLoop uses it only until it returns.
    ArrayMapBuiltInFunc_CreateLoopBodyCallBack body;
    body.map = this;
    body.result_ptr = arg(params, 0);
    body.function_ptr = closure.function_ptr;
    body.captured_var_struct_ptr = closure.captured_var_struct_ptr;
    body.from_ptr = arg(params, 2);
    llvm::IRBuilderBase& builder = *params.ir_builder;
    makeForLoop(builder, *params.module, builder.getInt64(0),
                builder.getInt64(from_type->num_elems), body);
    return arg(params, 0);
}

// ---- fold ----

ValueRef ArrayFoldBuiltInFunc::invoke(VMState& vmstate)
{
    const RefPtr<FunctionValue> f = &BuiltInSupport::argAs<FunctionValue>(vmstate, 0);
    const RefPtr<ArrayValue> a = &BuiltInSupport::argAs<ArrayValue>(vmstate, 1);
    // The function is applied from the left: for elements a and b and the initial state s the
    // result is f(f(s, a), b). With no elements the initial state comes back unchanged.
    ValueRef state = BuiltInSupport::argValue(vmstate, 2);
    for (const ValueRef& e : a->elements)
        state = interpretFunctionValueCall(vmstate, *f, {state, e});
    return state;
}

// By value: arguments 0 the closure, 1 the array, 2 the initial state, and the state is
// returned. Otherwise 0 is the result space and 1 to 3 follow.
llvm::Value* ArrayFoldBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    if (!array_type->elem_type->passByValue())
        throw BaseException(by_pointer_message);
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Module& module = *params.module;
    // A state passed by pointer puts the result space in front and moves the closure, the array
    // and the initial state up by one; first carries that shift through all the argument numbers
    // below.
    const bool by_value = state_type->passByValue();
    const int32_t first = by_value ? 0 : 1;
    llvm::Value* result = by_value ? nullptr : arg(params, 0);
    llvm::Value* array = arg(params, first + 1);
    llvm::Value* initial = arg(params, first + 2);
    llvm::Type* state_llvm = LLVMUtils::requireLLVMType(*state_type, module);

    // An empty array: the initial state, as interpreted; the loop below runs before its test.
    if (array_type->num_elems == 0)
    {
        if (by_value)
        {
            // The initial state becomes the result as well, which makes a second holder, so the
            // heap objects in it need one more count. The by-pointer path does the same with a
            // copy followed by own.
            state_type->emitIncrRefCount(params, initial, "fold() of no elements");
            return initial;
        }
        LLVMUtils::emitCopyOfValue(state_type, result, initial, params);
        own(params, *state_type, result, "fold() of no elements");
        return result;
    }

    const ClosureParts closure = closureParts(params, *func_type, arg(params, first));
    llvm::Type* array_llvm = LLVMUtils::requireLLVMType(*array_type, module);
    llvm::Type* elem_llvm = LLVMUtils::requireLLVMType(*array_type->elem_type, module);
    auto element = [&](llvm::Value* index)
    {
        // The index is the i32 of the bottom-tested loop, and the leading 0 steps through the
        // pointer to the array itself.
        llvm::Value* ptr = builder.CreateInBoundsGEP(
            array_llvm, array, {builder.getInt32(0), index}, "array elem ptr");
        return builder.CreateLoad(elem_llvm, ptr, "array elem");
    };

    if (const FunctionExpression* update = inPlaceUpdate(specialised_f, *state_type))
    {
        // One running state, updated in place: no call of f and no copy per element.
        const ArrayType& state_array = static_cast<const ArrayType&>(*state_type);
        // The running copy belongs to this fold, so writing to it leaves the caller's initial
        // array as it was. With initial state [5, 6, 7], elements [2, 0] and the body
        // update(state, x, 9), the slot goes from [5, 6, 7] to [5, 6, 9] and then to [9, 6, 9].
        const Type& state_elem = *state_array.elem_type;
        llvm::Value* running = entrySlot(params, state_llvm, "Running state");
        storeInto(params, state_type, running, initial);
        own(params, *state_type, running, "fold() initial state");
        bottomTestedLoop(params, array_type->num_elems,
                         [&](llvm::Value* index) -> llvm::Value*
                         {
                             llvm::Value* elem = element(index);
                             // The index and value expressions of f are emitted straight into this
                             // loop, with the running state and the element standing in for f's
                             // two arguments. Both are emitted before the target element is
                             // released and overwritten.
                             params.argument_values = {running, elem};
                             llvm::Value* i = update->args[1]->emitLLVMCode(params, nullptr);
                             llvm::Value* v = update->args[2]->emitLLVMCode(params, nullptr);
                             params.argument_values.clear();
                             // An element pointer computation reads its indices as signed. A
                             // 32-bit unsigned index of 2147483648 would turn negative when
                             // widened, so it is extended with zeros first.
                             const TypeRef index_type = update->args[1]->type();
                             if (index_type.nonNull() && BuiltInSupport::isUnsignedInt(*index_type))
                                 i = builder.CreateZExt(i, builder.getInt64Ty());
                             llvm::Value* target = builder.CreateInBoundsGEP(
                                 state_llvm, running, {builder.getInt32(0), i}, "target elem ptr");
                             // The old element loses its holder in the slot and the new one gains
                             // one, so each element of the running array keeps exactly one count
                             // for its place in it.
                             BuiltInSupport::emitReleaseAt(
                                 params, state_elem, target,
                                 "fold() release of the replaced element");
                             storeInto(params, state_array.elem_type, target, v);
                             own(params, state_elem, target, "fold() new element");
                             return nullptr;
                         });
        // The running state moves out: its counts pass to the result, so there is neither an
        // increment nor a release here.
        if (by_value)
            return builder.CreateLoad(state_llvm, running);
        LLVMUtils::emitCopyOfValue(state_type, result, running, params);
        return result;
    }

    // Two slots are needed because a state passed by pointer is read from one while the function
    // writes its answer to the other. With one slot, the function would overwrite the state it is
    // still reading.
    llvm::Value* new_state = entrySlot(params, state_llvm, "New running state");
    llvm::Value* running = entrySlot(params, state_llvm, "Running state");
    storeInto(params, state_type, new_state, initial);
    own(params, *state_type, new_state, "fold() initial state");
    bottomTestedLoop(
        params, array_type->num_elems,
        [&](llvm::Value* index) -> llvm::Value*
        {
            llvm::Value* elem = element(index);
            // Moves the last answer into the argument slot. No count is added, because new_state
            // is overwritten by the call that follows and running is then the one holder.
            LLVMUtils::emitCopyOfValue(state_type, running, new_state, params);
            if (by_value)
            {
                // By value the answer comes back as the call's result and has to be stored; by
                // pointer the function writes it into new_state, which is passed as the first
                // argument.
                llvm::Value* r = builder.CreateCall(closure.variant_type, closure.function_ptr,
                                                    {builder.CreateLoad(state_llvm, running), elem,
                                                     closure.captured_var_struct_ptr});
                builder.CreateStore(r, new_state);
            }
            else
                builder.CreateCall(closure.variant_type, closure.function_ptr,
                                   {new_state, running, elem, closure.captured_var_struct_ptr});
            // Must come after the call, which still reads the old state. From the initial state s,
            // the first round computes f(s, a) and then releases s; the second releases f(s, a)
            // once its own answer exists.
            BuiltInSupport::emitReleaseAt(params, *state_type, running,
                                          "fold() release of the replaced state");
            return nullptr;
        });
    if (by_value)
        return builder.CreateLoad(state_llvm, new_state);
    // The last answer has not been released by the loop, so its counts pass to the result with
    // this copy.
    LLVMUtils::emitCopyOfValue(state_type, result, new_state, params);
    return result;
}

// ---- iterate ----

ValueRef IterateBuiltInFunc::invoke(VMState& vmstate)
{
    const RefPtr<FunctionValue> f = &BuiltInSupport::argAs<FunctionValue>(vmstate, 0);
    ValueRef state = BuiltInSupport::argValue(vmstate, 1);
    // The first two places are for the state and the iteration number, which are filled in anew in
    // each round. The invariant data follow from place 2 and are fetched once.
    std::vector<ValueRef> call_args(2);
    for (size_t i = 0; i < invariant_data_types.size(); ++i)
        call_args.push_back(BuiltInSupport::argValue(vmstate, i + 2));
    // The compiled loop counts in 32 bits.
    for (int32_t iteration = 0;; iteration = int32_t(uint32_t(iteration) + 1))
    {
        // Each round passes the state that the previous one returned. If the function doubles the
        // state and continues while the result is below 8, a start of 1 gives 2, then 4, then 8,
        // and the 8 is returned.
        call_args[0] = state;
        call_args[1] = new IntValue(iteration, true);
        const ValueRef r = interpretFunctionValueCall(vmstate, *f, call_args);
        const TupleValue& t = BuiltInSupport::checkedAs<TupleValue>(r);
        // Both fields are read below, so a shorter tuple is refused first.
        if (t.elements.size() < 2)
            throw BaseException("Type error.");
        const BoolValue& go_on = BuiltInSupport::checkedAs<BoolValue>(t.elements[1]);
        // A false flag ends the loop with the state of this same round, not with the one passed
        // in, so the function always runs at least once.
        if (!go_on.value)
            return t.elements[0];
        state = t.elements[0];
    }
}

// By value: arguments 0 the closure, 1 the initial state, then the invariant data, and the
// state is returned. Otherwise 0 is the result space and the others follow.
llvm::Value* IterateBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Module& module = *params.module;
    const bool by_value = state_type->passByValue();
    // As in fold, a result space in front moves the closure, the initial state and the invariant
    // data up by one.
    const int32_t first = by_value ? 0 : 1;
    llvm::Type* state_llvm = LLVMUtils::requireLLVMType(*state_type, module);
    llvm::Type* tuple_llvm = LLVMUtils::requireLLVMType(*func_type->return_type, module);
    const ClosureParts closure = closureParts(params, *func_type, arg(params, first));
    // Receives the function's answer in every round: field 0 is the new state and field 1 the flag
    // to go on. One slot serves all rounds, since the state is moved out before the next call.
    llvm::Value* tuple_space = entrySlot(params, tuple_llvm, "Tuple space");
    llvm::Value* running = entrySlot(params, state_llvm, "Running state");
    storeInto(params, state_type, running, arg(params, first + 1));
    own(params, *state_type, running, "iterate() initial state");
    bottomTestedLoop(
        params, 0,
        [&](llvm::Value* index) -> llvm::Value*
        {
            // The order is the result tuple, the state, the iteration number, the invariant data
            // and last the captured-variable pointer. The state is loaded if it is passed by
            // value; otherwise the slot's own address is handed over.
            std::vector<llvm::Value*> call_args{
                tuple_space, by_value ? builder.CreateLoad(state_llvm, running) : running, index};
            for (size_t i = 0; i < invariant_data_types.size(); ++i)
                call_args.push_back(arg(params, first + 2 + int32_t(i)));
            call_args.push_back(closure.captured_var_struct_ptr);
            builder.CreateCall(closure.variant_type, closure.function_ptr, call_args);
            // The answer's state moves into the running state, whose old state is released.
            BuiltInSupport::emitReleaseAt(params, *state_type, running,
                                          "iterate() release of the replaced state");
            // The state is copied without an increment, since the tuple's slot is simply
            // overwritten in the next round and running becomes the holder.
            llvm::Value* new_state =
                builder.CreateConstInBoundsGEP2_32(tuple_llvm, tuple_space, 0, 0);
            LLVMUtils::emitCopyOfValue(state_type, running, new_state, params);
            // The flag is the body's answer to bottomTestedLoop, which repeats while it is true;
            // the count of 0 given above is then not used.
            return builder.CreateLoad(builder.getInt1Ty(), builder.CreateConstInBoundsGEP2_32(
                                                               tuple_llvm, tuple_space, 0, 1));
        });
    if (by_value)
        return builder.CreateLoad(state_llvm, running);
    // The final state moves to the result space with its counts, so running is not released.
    LLVMUtils::emitCopyOfValue(state_type, arg(params, 0), running, params);
    return arg(params, 0);
}

// OpenCL C gets a function of its own at file scope, holding the loop, and the text returned is
// just a call of it. If uid is 4, the function is iterate_4 and the call reads iterate_4(initial
// state, invariant data).
std::string
IterateBuiltInFunc::emitOpenCLForFunctionArg(EmitOpenCLCodeParams& params, FunctionDefinition& f,
                                             const std::vector<RefPtr<ASTNode>>& args) const
{
    if (args.size() < 2 || args[1]->type().isNull() || f.returnType().isNull())
        throw BaseException("Error while emitting OpenCL C: iterate needs a function and a state.");
    const std::string state = args[1]->type()->OpenCLCType();
    // The number is taken once and used in both the definition and the call. Raising uid straight
    // away keeps an iterate nested in the arguments from getting the same name.
    const std::string n = StringUtils::toString(params.uid++);
    std::string text = state + " iterate_" + n + "(" + state + " initial_state";
    for (size_t i = 0; i < invariant_data_types.size(); ++i)
        text += ", " + invariant_data_types[i]->OpenCLCType() + " LoopInvariantData" +
                StringUtils::toString(uint64_t(i));
    // The iteration number is raised only after the test, so the function sees 0 in the first
    // round, as in the other two forms. The callee's name goes through the same renaming table as
    // the rest of the emitted code.
    text += ")\n{\n\t" + state +
            " state = initial_state;\n\tint iteration = 0;\n\twhile(1)\n\t{\n\t\t" +
            f.returnType()->OpenCLCType() +
            " res = " + makeModifiedName(params.names_to_rename, f.signature.mangledName()) +
            "(state, iteration";
    for (size_t i = 0; i < invariant_data_types.size(); ++i)
        text += ", LoopInvariantData" + StringUtils::toString(uint64_t(i));
    text += ");\n\t\tif(res.field_1 == false)\n\t\t\treturn res.field_0;\n\t\titeration++;\n\t\t"
            "state = res.field_0;\n\t}\n}\n";
    // The definition is stored before the arguments are emitted, and they may add text of their
    // own to the same file-scope code.
    params.file_scope_code += text;

    std::string call = "iterate_" + n + "(" + args[1]->emitOpenCLC(params);
    // Starts at 2 because argument 0, the function, is already named inside the loop function and
    // is not passed at run time.
    for (size_t i = 2; i < args.size(); ++i)
        call += ", " + args[i]->emitOpenCLC(params);
    return call + ")";
}

// ---- makeVArray ----

ValueRef MakeVArrayBuiltInFunc::invoke(VMState& vmstate)
{
    // Both limits are tested before the cast to size_t and the allocation; a negative count would
    // otherwise become a huge one. All elements refer to the same interpreted value.
    const int64_t count = BuiltInSupport::argAs<IntValue>(vmstate, 1).value;
    if (count < 0)
        throw BaseException("Count value is invalid.");
    if (count > max_interpreted_count)
        throw BaseException("Count value is too large to interpret.");
    return new VArrayValue(
        std::vector<ValueRef>(size_t(count), BuiltInSupport::argValue(vmstate, 0)));
}

// Stores the one element value at the loop's index. The pointer returned is not used by
// makeForLoop.
llvm::Value* MakeVArrayBuiltInFunc_CreateLoopBodyCallBack::emitLoopBody(
    llvm::IRBuilderBase& builder, llvm::Module& module, llvm::Value* loop_index)
{
    const TypeRef& elem_type = static_cast<const VArrayType&>(*varray_type).elem_type;
    if (!elem_type->passByValue())
        throw BaseException("not implemented");
    // The array type has length 0 because the count is known only at run time; element addresses
    // depend on the element type alone.
    llvm::Type* data_llvm = llvm::ArrayType::get(LLVMUtils::requireLLVMType(*elem_type, module), 0);
    llvm::Value* ptr =
        builder.CreateInBoundsGEP(data_llvm, data_ptr, {builder.getInt32(0), loop_index});
    builder.CreateStore(element_value, ptr);
    // Every element holds its own reference.
    elem_type->emitIncrRefCount(*params, element_value, "makeVArray element");
    return ptr;
}

// Arguments: 0 the element value, 1 the count. The allocation is 24 + size * count bytes: a
// negative count, or one for which that overflows, gives an empty varray.
llvm::Value* MakeVArrayBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    if (!varray_type->elem_type->passByValue())
        throw BaseException("not implemented");
    // Refused before any code is emitted or the allocation counter is raised, as both rely on the
    // allocation function being there.
    if (params.common_functions == nullptr ||
        params.common_functions->allocate_varray_def == nullptr)
        throw BaseException("makeVArray needs the run-time function allocateVArray.");
    if (params.num_heap_allocation_calls != nullptr)
        ++*params.num_heap_allocation_calls;
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Module& module = *params.module;
    llvm::Function* allocate =
        params.common_functions->allocate_varray_def->getOrInsertFunction(module, false);
    const uint64_t size =
        params.target_data
            ->getTypeAllocSize(LLVMUtils::requireLLVMType(*varray_type->elem_type, module))
            .getFixedSize();
    // The largest count whose total size still fits a signed 64-bit number. For elements of 8
    // bytes it is 1152921504606846972, which needs 9223372036854775800 bytes with the 24 of the
    // header, 7 below the limit. An element size of 0 is divided as 1 to avoid a division by zero.
    const uint64_t max_count = (uint64_t(INT64_MAX) - 24) / (size == 0 ? 1 : size);
    llvm::Value* count = arg(params, 1);
    // Unsigned, a negative count is above every valid one.
    llvm::Value* checked = builder.CreateSelect(
        builder.CreateICmpULE(count, builder.getInt64(max_count)), count, builder.getInt64(0));
    // The allocation, the length in the header and the loop all use the checked count, not the
    // argument. If one of them used the raw count, the loop or a later reader could run past the
    // allocated elements.
    llvm::CallInst* call =
        builder.CreateCall(allocate, {builder.getInt64(size), checked}, "varray");
    call->setCallingConv(llvm::CallingConv::C);
    llvm::Value* varray =
        builder.CreatePointerCast(call, LLVMUtils::requireLLVMType(*varray_type, module));
    llvm::StructType* record = BuiltInSupport::varrayRecordType(*varray_type, module);
    auto header =
        [&](unsigned member, const char* name, llvm::Value* value, const std::string& comment)
    {
        llvm::Value* ptr = builder.CreateConstInBoundsGEP2_32(record, varray, 0, member, name);
        addNamedMetadata(params, builder.CreateStore(value, ptr), comment);
    };
    // The new varray starts with one reference, which belongs to the caller that receives it.
    header(0, "varray_literal_ref_ptr", builder.getInt64(1),
           "makeVArray result set initial ref count to 1");
    header(1, "varray_literal_length_ptr", checked, "makeVArray result set initial length count.");
    header(2, "varray_literal_flags_ptr", builder.getInt64(1),
           "makeVArray result set initial flags to 1");
    llvm::Value* data =
        builder.CreateConstInBoundsGEP2_32(record, varray, 0, 3, "varray_literal_data_ptr");
    MakeVArrayBuiltInFunc_CreateLoopBodyCallBack body;
    body.params = &params;
    body.element_value = arg(params, 0);
    body.data_ptr = data;
    body.varray_type = varray_type;
    // The loop tests before its first round, so a count of 0 stores nothing and adds no reference
    // to the element value. The header is complete by then.
    makeForLoop(builder, module, builder.getInt64(0), checked, body);
    return varray;
}

} // namespace Sorrel
