// The calling convention of compiled functions and the layouts of the heap objects: one module
// per shape of function, verified in a context with typed pointers and in one with opaque
// pointers, and accepted by opt-15 as printed text; the data layout of varrays, strings and
// closures against the run-time's offsets; the copy of values.
#include "sorrel/base/BaseException.h"
#include "sorrel/base/Identifiers.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/NamedMetadata.h"
#include "sorrel/types/RefCounting.h"
#include "sorrel/values/HeapObjects.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/TypeBuilders.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/Support/raw_ostream.h>

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace TypeBuilders;
using LLVMTestSupport::FunctionUnderConstruction;
using LLVMTestSupport::llvmText;
using LLVMTestSupport::PointerMode;
using LLVMTestSupport::TestModule;

namespace
{

// Each test runs once per pointer mode. The expected type texts differ between the modes, so a
// test that prints a type chooses its text with typed().
class CallingConvention : public ::testing::TestWithParam<PointerMode>
{
protected:
    // True when pointers print with their pointee, as in "float (%string*)"; otherwise the same
    // pointer prints as "ptr".
    bool typed() const { return GetParam() == PointerMode::Typed; }

    // The verifier and opt-15 accept the module.
    void expectValid(const llvm::Module& module)
    {
        // Both checks are EXPECT, so a module that fails the verifier still goes to opt and both
        // reports appear. What opt printed is shown only on failure.
        EXPECT_EQ(LLVMTestSupport::verifierErrors(module), "");
        std::string output;
        EXPECT_TRUE(LLVMTestSupport::optAccepts(module, output)) << output;
    }
};

// A float is returned directly, so no hidden pointer shifts the arguments: argument 0 of the
// function type is argument 0 of the source signature. Floats and ints go by value, while a string
// goes as the pointer to its heap object.
TEST_P(CallingConvention, FloatResult)
{
    TestModule m(GetParam());
    llvm::FunctionType* none = LLVMUtils::llvmFunctionType({}, false, floatT(), *m.module);
    EXPECT_EQ(llvmText(none), "float ()");
    // The second parameter asks for the captured variables' pointer. It is added even when the
    // argument list is empty, so "float ()" becomes a function of one argument.
    llvm::FunctionType* env = LLVMUtils::llvmFunctionType({}, true, floatT(), *m.module);
    EXPECT_EQ(llvmText(env), typed() ? "float (%base_captured_var_struct*)" : "float (ptr)");

    llvm::FunctionType* type =
        LLVMUtils::llvmFunctionType({floatT(), intT(), stringT()}, false, floatT(), *m.module);
    EXPECT_EQ(llvmText(type), typed() ? "float (float, i32, %string*)" : "float (float, i32, ptr)");
    FunctionUnderConstruction f(m, "f_float__int__string_", type);
    // The body uses arguments 0 and 1 with operations that need a float and an integer, so a wrong
    // order of parameters would make the instructions ill-typed.
    f.finish(f.builder.CreateFAdd(
        LLVMUtils::getNthArg(f.func, 0),
        f.builder.CreateSIToFP(LLVMUtils::getNthArg(f.func, 1), f.builder.getFloatTy())));
    expectValid(*m.module);
}

// A result that is not passed by value is written through a pointer that comes first.
TEST_P(CallingConvention, StructureResultThroughFirstPointer)
{
    TestModule m(GetParam());
    const TypeRef s = structT("S", {floatT(), intT()}, {"a", "n"});
    llvm::FunctionType* type = LLVMUtils::llvmFunctionType({floatT()}, false, s, *m.module);
    // The result type turns into void and the structure's address takes index 0, which moves the
    // float argument to index 1.
    EXPECT_EQ(llvmText(type), typed() ? "void (%S*, float)" : "void (ptr, float)");
    FunctionUnderConstruction f(m, "make_S", type);
    llvm::Type* st = s->LLVMType(*m.module);
    // With a hidden result pointer, getNthArg counts it too: 0 is the result's address and 1 is
    // the first argument of the source signature.
    llvm::Value* ret = LLVMUtils::getNthArg(f.func, 0);
    f.builder.CreateStore(LLVMUtils::getNthArg(f.func, 1), f.builder.CreateStructGEP(st, ret, 0));
    f.builder.CreateStore(f.builder.getInt32(7), f.builder.CreateStructGEP(st, ret, 1));
    f.finish();

    // A caller provides the space.
    FunctionUnderConstruction caller(m, "call_make_S",
                                     llvm::FunctionType::get(f.builder.getInt32Ty(), {}, false));
    // The callee returns void, so the caller allocates the structure, passes its address first and
    // reads the result back from that space: here field 1, the int that make_S sets to 7.
    llvm::Value* space = caller.builder.CreateAlloca(st);
    caller.builder.CreateCall(type, f.func,
                              {space, llvm::ConstantFP::get(caller.builder.getFloatTy(), 1.5)});
    caller.finish(caller.builder.CreateLoad(caller.builder.getInt32Ty(),
                                            caller.builder.CreateStructGEP(st, space, 1)));
    expectValid(*m.module);
}

// Arrays and tuples are not passed by value: each arrives as a pointer to its storage, while the
// float result still comes back directly with no hidden pointer before them.
TEST_P(CallingConvention, ArrayArgumentAsPointer)
{
    TestModule m(GetParam());
    const TypeRef a = arrayT(floatT(), 3);
    llvm::FunctionType* type =
        LLVMUtils::llvmFunctionType({a, tupleT({intT(), floatT()})}, false, floatT(), *m.module);
    EXPECT_EQ(llvmText(type),
              typed() ? "float ([3 x float]*, { i32, float }*)" : "float (ptr, ptr)");
    FunctionUnderConstruction f(m, "second", type);
    // The first index, 0, stays at the array the pointer addresses; the second, 1, selects the
    // element inside it. The address is that of the second float, 4 bytes in.
    llvm::Value* elem =
        f.builder.CreateInBoundsGEP(a->LLVMType(*m.module), LLVMUtils::getNthArg(f.func, 0),
                                    {f.builder.getInt64(0), f.builder.getInt64(1)});
    f.finish(f.builder.CreateLoad(f.builder.getFloatTy(), elem));
    expectValid(*m.module);
}

// The closure variant takes the captured variables last, after the hidden result pointer and
// the arguments; a call through a closure's function pointer passes the address of its
// captured variables.
TEST_P(CallingConvention, ClosureVariantWithEnvironmentLast)
{
    // The tuple result and the two arguments give four parameters: result pointer at 0, float at
    // 1, array pointer at 2, captured variables at 3.
    TestModule m(GetParam());
    const TypeRef result = tupleT({floatT(), intT()});
    const std::vector<TypeRef> args = {floatT(), arrayT(floatT(), 2)};
    llvm::FunctionType* type = LLVMUtils::llvmFunctionType(args, true, result, *m.module);
    EXPECT_EQ(llvmText(type),
              typed() ? "void ({ float, i32 }*, float, [2 x float]*, %base_captured_var_struct*)"
                      : "void (ptr, float, ptr, ptr)");
    FunctionUnderConstruction g(m, "g_with_cap_var_struct_arg", type);
    // getLastArg finds the captured variables without knowing how many arguments come before them,
    // which works only while they stay last.
    EXPECT_EQ(LLVMUtils::getLastArg(g.func), g.func->getArg(3));
    EXPECT_EQ(LLVMUtils::getLastArg(g.func)->getType(),
              LLVMUtils::getBaseCapturedVarStructPtrType(*m.module));
    EXPECT_EQ(LLVMUtils::getNthArg(g.func, 0), g.func->getArg(0));
    // An index of -1 gives the first argument, the same as index 0; it does not count back from
    // the end.
    EXPECT_EQ(LLVMUtils::getNthArg(g.func, -1), g.func->getArg(0));
    EXPECT_EQ(LLVMUtils::getNthArg(g.func, 2), g.func->getArg(2));
    llvm::Type* rt = result->LLVMType(*m.module);
    g.builder.CreateStore(LLVMUtils::getNthArg(g.func, 1),
                          g.builder.CreateStructGEP(rt, LLVMUtils::getNthArg(g.func, 0), 0));
    g.finish();

    // Calls a function<float, array<float, 2>, tuple<float, int>> value.
    const TypeRef closure_type = functionT(args, result);
    // This call creates the named closure structure in the context, so it has to come before the
    // lookup by name below.
    llvm::Type* closure_ptr = closure_type->LLVMType(*m.module);
    // The name is the type's text with each character that cannot stand in an identifier turned
    // into an underscore, then "closure": "function<float, array<float, 2>, ..." starts as
    // "function_float__array_float__2___".
    llvm::StructType* closure = llvm::StructType::getTypeByName(
        *m.context, "function_float__array_float__2___tuple_float__int__closure");
    // The structure is used right away to load from and index into, so a missing one has to end
    // the test here.
    ASSERT_NE(closure, nullptr);
    llvm::FunctionType* caller_type =
        llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context),
                                {LLVMUtils::pointerType(rt), closure_ptr,
                                 LLVMUtils::pointerType(args[1]->LLVMType(*m.module))},
                                false);
    FunctionUnderConstruction caller(m, "call_closure", caller_type);
    llvm::Value* c = caller.func->getArg(1);
    // Field 2 of the closure holds the function pointer, after the reference count and the flags;
    // field 3 is the destructor and field 4 the captured variables.
    llvm::Value* fn_ptr = caller.builder.CreateLoad(closure->getElementType(2),
                                                    caller.builder.CreateStructGEP(closure, c, 2));
    // The captured variables lie inside the closure object, so their address is computed, not
    // loaded. With typed pointers it must have the type of the callee's last parameter, or the
    // call is ill-formed.
    llvm::Value* env = caller.builder.CreateStructGEP(closure, c, 4);
    // The function type is given explicitly because an opaque function pointer does not carry one.
    // The arguments follow the convention: result space, float, array pointer, captured variables.
    caller.builder.CreateCall(type, fn_ptr,
                              {caller.func->getArg(0),
                               llvm::ConstantFP::get(caller.builder.getFloatTy(), 2.0),
                               caller.func->getArg(2), env});
    caller.finish();
    expectValid(*m.module);
}

// Increments, decrements and destructor calls of strings, varrays and closures (and the
// structures that hold them), each carrying its comment under its metadata kind.
TEST_P(CallingConvention, ReferenceCountingCallsWithTheirMetadata)
{
    // The types are chosen to reach each kind of heap object, and to nest them: the varray's
    // elements hold strings, and the structure holds a string and a closure.
    TestModule m(GetParam());
    const TypeRef str = stringT();
    const TypeRef va = varrayT(tupleT({floatT(), stringT()}));
    const TypeRef fn = functionT({floatT()}, varrayT(intT()));
    const TypeRef s = structT("S", {str, fn}, {"s", "f"});
    // The float result needs no hidden pointer, so arguments 0 to 3 are the string, the varray,
    // the closure and the structure's address.
    llvm::FunctionType* type =
        LLVMUtils::llvmFunctionType({str, va, fn, s}, false, floatT(), *m.module);
    FunctionUnderConstruction f(m, "counting", type);
    llvm::Value* s_arg = f.func->getArg(0);
    llvm::Value* va_arg = f.func->getArg(1);
    llvm::Value* fn_arg = f.func->getArg(2);
    llvm::Value* st_arg = f.func->getArg(3);
    str->emitIncrRefCount(f.params, s_arg, "incr string");
    va->emitIncrRefCount(f.params, va_arg, "1 incr varray");
    fn->emitIncrRefCount(f.params, fn_arg, "incr closure");
    // A structure has no count of its own. Its increment becomes one call for each heap object it
    // holds, here the string and the closure, and both calls carry the same comment.
    s->emitIncrRefCount(f.params, st_arg, "incr struct");
    str->emitDecrRefCount(f.params, s_arg, "decr string");
    va->emitDecrRefCount(f.params, va_arg, "decr varray");
    fn->emitDecrRefCount(f.params, fn_arg, "decr closure");
    va->emitDestructorCall(f.params, va_arg, "destroy varray");
    s->emitDestructorCall(f.params, st_arg, "destroy struct");
    f.finish(llvm::ConstantFP::get(f.builder.getFloatTy(), 0.0));

    // What one emitted call must show: the function it calls, the metadata kind, and the comment
    // stored under that kind.
    struct Expected
    {
        std::string callee;
        std::string kind;
        std::string text;
    };
    // In order of emission. Nine emit calls give ten instructions, because the structure's
    // increment makes two. The kind is formed from the comment: spaces become underscores, and the
    // leading 1 of "1 incr varray" becomes z, giving "z_incr_varray".
    const std::vector<Expected> expected = {
        {"incrStringRefCount", "incr_string", "incr string"},
        {"incrVArrayRefCount", "z_incr_varray", "1 incr varray"},
        {"incrClosureRefCount", "incr_closure", "incr closure"},
        {"incrStringRefCount", "incr_struct", "incr struct"},
        {"incrClosureRefCount", "incr_struct", "incr struct"},
        {"decr_string", "decr_string", "decr string"},
        {"decr_varray<tuple<float, string>>", "decr_varray", "decr varray"},
        {"decr_function<float, varray<int>>", "decr_closure", "decr closure"},
        {"destructor_varray<tuple<float, string>>", "destroy_varray", "destroy varray"},
        {"destructor_S", "destroy_struct", "destroy struct"},
    };
    // Only calls are collected; the instructions that reach and load the structure's fields may
    // vary with the pointer mode and are passed over.
    std::vector<const llvm::CallInst*> calls;
    for (const llvm::Instruction& inst : f.func->getEntryBlock())
        if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&inst))
            calls.push_back(call);
    // The loop indexes both lists with one counter, so their lengths must agree before it starts.
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i)
    {
        SCOPED_TRACE(expected[i].callee);
        EXPECT_EQ(calls[i]->getCalledFunction()->getName().str(), expected[i].callee);
        const llvm::MDNode* node = calls[i]->getMetadata(expected[i].kind);
        // The metadata is looked up by the kind's name, so a comment stored under another kind
        // gives null here, and the operand checks below would have nothing to read.
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->getNumOperands(), 1u);
        EXPECT_EQ(llvm::cast<llvm::MDString>(node->getOperand(0))->getString().str(),
                  expected[i].text);
        // The calls return nothing, and LLVM does not allow a void value to have a name.
        EXPECT_TRUE(calls[i]->getType()->isVoidTy());
        EXPECT_TRUE(calls[i]->getName().empty());
    }
    // The types whose release functions were requested, directly or through what they hold.
    // tuple<float, string> is present as the varray's element type; varray<int> is absent, since
    // it is only the closure's result type and no closure stores one. The comparison also fixes
    // the order of iteration.
    std::vector<std::string> set;
    for (const TypeRef& t : f.destructor_types)
        set.push_back(t->toString());
    EXPECT_EQ(set, (std::vector<std::string>{"string", "varray<tuple<float, string>>",
                                             "function<float, varray<int>>", "S",
                                             "tuple<float, string>"}));
    // The release functions take the value, or the address of a value not passed by value.
    EXPECT_EQ(llvmText(m.module->getFunction("destructor_S")->getFunctionType()),
              typed() ? "void (%S*)" : "void (ptr)");
    // A string value is already a pointer to its object, so its release function takes that
    // pointer, not the address of a variable holding it.
    EXPECT_EQ(llvmText(m.module->getFunction("decr_string")->getFunctionType()),
              typed() ? "void (%string*)" : "void (ptr)");
    expectValid(*m.module);
}

// Named structure types belong to a context. Within one, LLVM gives a second structure of the same
// name a numeric suffix, so creating the type anew on each request would yield distinct, renamed
// types that do not match between functions.
TEST_P(CallingConvention, CapturedVariableStructureIsOnePerContext)
{
    TestModule m(GetParam());
    // A second context, where the type must be created again under the same unsuffixed name.
    TestModule other(GetParam(), "other");
    llvm::StructType* a = LLVMUtils::getBaseCapturedVarStructType(*m.module);
    EXPECT_EQ(LLVMUtils::getBaseCapturedVarStructType(*m.module), a);
    EXPECT_EQ(a->getName(), "base_captured_var_struct");
    llvm::StructType* b = LLVMUtils::getBaseCapturedVarStructType(*other.module);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->getName(), "base_captured_var_struct");
    // LLVM keeps one pointer type per pointee and address space in a context, so comparing the
    // type pointers compares the types.
    EXPECT_EQ(LLVMUtils::getBaseCapturedVarStructPtrType(*m.module), LLVMUtils::pointerType(a));
    EXPECT_EQ(LLVMUtils::int32PtrType(*m.context),
              LLVMUtils::pointerType(llvm::Type::getInt32Ty(*m.context)));
}

// The release functions' declarations are found again, and a name taken by a function of
// another type fails instead of giving a renamed or mistyped function.
TEST_P(CallingConvention, ReleaseFunctionsAreDeclaredOnce)
{
    TestModule m(GetParam());
    const TypeRef s = stringT();
    llvm::Function* decr = RefCounting::getOrInsertDecrementorForType(*m.module, s);
    // Asking again, with the type from another stringT() call, must give the same function object
    // and not a second declaration.
    EXPECT_EQ(RefCounting::getOrInsertDecrementorForType(*m.module, stringT()), decr);
    EXPECT_EQ(decr->getName(), "decr_string");
    // Takes the name that the string's destructor needs, with type void (), while a release
    // function takes the value as its argument.
    llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context), {}, false),
                           llvm::Function::ExternalLinkage, "destructor_string", *m.module);
    try
    {
        RefCounting::getOrInsertDestructorForType(*m.module, s);
        // Reached only if the call above returns; without it the test would pass when nothing is
        // thrown.
        ADD_FAILURE() << "no exception";
    }
    catch (const BaseException& e)
    {
        EXPECT_EQ(e.what(), "Internal error: 'destructor_string' is already declared in the "
                            "module with another type.");
    }
}

TEST_P(CallingConvention, HeapObjectLayoutsMatchTheRuntime)
{
    TestModule m(GetParam());
    const llvm::DataLayout& layout = m.module->getDataLayout();
    // Gives the byte offset of each field of a named structure under the module's data layout. The
    // structure must already exist in the context, so every use below first calls LLVMType on the
    // type; an unknown name would give a null structure.
    auto offsets = [&](const std::string& name)
    {
        llvm::StructType* st = llvm::StructType::getTypeByName(*m.context, name);
        std::vector<uint64_t> result;
        const llvm::StructLayout* sl = layout.getStructLayout(st);
        for (unsigned i = 0; i < st->getNumElements(); ++i)
            result.push_back(sl->getElementOffset(i));
        return result;
    };
    // Called for its effect: it creates the structure "string" in the context, which the lookup
    // needs.
    stringT()->LLVMType(*m.module);
    EXPECT_EQ(offsets("string"),
              (std::vector<uint64_t>{heap_object_refcount_offset, string_length_offset,
                                     string_flags_offset, string_data_offset}));

    // Elements of up to 8-byte alignment lie at byte 24, where the run-time's allocator and
    // the emitters place them; an element type of larger alignment is placed further on by
    // LLVM, past the 24 + size * count bytes the run time allocates.
    struct VArrayCase
    {
        // An element type and the byte offset at which its varray's elements must start.
        TypeRef elem;
        uint64_t elements_offset;
    };
    // tuple<float, int64> has 8-byte alignment and array<char, 3> a smaller one, so both start
    // right after the 24-byte header. A vector of four floats is aligned to 16 bytes, so LLVM
    // rounds 24 up to 32.
    const std::vector<VArrayCase> varrays = {
        {floatT(), varray_data_offset},
        {doubleT(), varray_data_offset},
        {intT(16), varray_data_offset},
        {stringT(), varray_data_offset},
        {tupleT({floatT(), intT(64)}), varray_data_offset},
        {arrayT(charT(), 3), varray_data_offset},
        {vectorT(floatT(), 4), 32},
    };
    for (const VArrayCase& c : varrays)
    {
        const TypeRef va = varrayT(c.elem);
        SCOPED_TRACE(va->toString());
        va->LLVMType(*m.module);
        // The structure is named after the type's text made into an identifier, for example
        // "varray_float_" for varray<float>.
        const std::vector<uint64_t> o = offsets(makeIdentifierSafe(va->toString()));
        EXPECT_EQ(o, (std::vector<uint64_t>{heap_object_refcount_offset, varray_length_offset,
                                            varray_flags_offset, c.elements_offset}));
    }

    // The closure structure of every function type: the header the run time reads, then the
    // captured variables at its end.
    for (const TypeRef& fn : {makeBaseClosureType(), functionT({arrayT(floatT(), 9)}, stringT())})
    {
        SCOPED_TRACE(fn->toString());
        fn->LLVMType(*m.module);
        // The last offset is that of the captured variables. Its equality with closure_header_size
        // shows that no padding lies between the header and them.
        EXPECT_EQ(offsets(makeIdentifierSafe(fn->toString()) + "closure"),
                  (std::vector<uint64_t>{heap_object_refcount_offset, closure_flags_offset,
                                         closure_function_offset, closure_destructor_offset,
                                         closure_header_size}));
    }
}

// An array is copied with one memcpy, and a structure with a load and a store of the whole value.
// In both, argument 0 is the destination and argument 1 the source.
TEST_P(CallingConvention, CopyOfValues)
{
    TestModule m(GetParam());
    const TypeRef a = arrayT(floatT(), 3);
    llvm::Type* p = LLVMUtils::pointerType(a->LLVMType(*m.module));
    FunctionUnderConstruction f(
        m, "copy", llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context), {p, p}, false));
    LLVMUtils::emitCopyOfValue(a, f.func->getArg(0), f.func->getArg(1), f.params);
    // One memcpy (and, with typed pointers, the casts of its operands), no load or store.
    const llvm::MemCpyInst* copy = nullptr;
    int memcpys = 0;
    for (const llvm::Instruction& inst : f.func->getEntryBlock())
    {
        if (const auto* c = llvm::dyn_cast<llvm::MemCpyInst>(&inst))
        {
            copy = c;
            ++memcpys;
        }
        else
            EXPECT_TRUE(llvm::isa<llvm::BitCastInst>(&inst)) << inst.getOpcodeName();
    }
    // Exactly one memcpy must exist, since copy stays null without one and the checks below read
    // through it.
    ASSERT_EQ(memcpys, 1);
    // Three floats of 4 bytes each make 12 bytes; both alignments are the float's, 4.
    EXPECT_EQ(llvm::cast<llvm::ConstantInt>(copy->getLength())->getZExtValue(), 12u);
    EXPECT_EQ(copy->getLength()->getType()->getIntegerBitWidth(), 64u);
    EXPECT_EQ(copy->getDestAlign()->value(), 4u);
    EXPECT_EQ(copy->getSourceAlign()->value(), 4u);
    EXPECT_FALSE(copy->isVolatile());
    // With typed pointers the operands may be casts of the arguments; stripping them lets one
    // comparison serve both modes.
    EXPECT_EQ(copy->getDest()->stripPointerCasts(), f.func->getArg(0));
    EXPECT_EQ(copy->getSource()->stripPointerCasts(), f.func->getArg(1));
    // The function is finished only after its instructions are checked, because the terminator
    // would fail the loop's test for casts. The verifier at the end needs it.
    f.finish();

    // Anything else: a load and a store.
    const TypeRef s = structT("P", {doubleT(), intT()}, {"d", "n"});
    llvm::Type* sp = LLVMUtils::pointerType(s->LLVMType(*m.module));
    FunctionUnderConstruction g(
        m, "copy_struct",
        llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context), {sp, sp}, false));
    LLVMUtils::emitCopyOfValue(s, g.func->getArg(0), g.func->getArg(1), g.params);
    std::vector<unsigned> opcodes;
    for (const llvm::Instruction& inst : g.func->getEntryBlock())
        opcodes.push_back(inst.getOpcode());
    // The exact list shows that the structure is moved whole, with no address computed for a
    // single field.
    EXPECT_EQ(opcodes, (std::vector<unsigned>{llvm::Instruction::Load, llvm::Instruction::Store}));
    // The store is still the block's last instruction because g is not finished yet.
    const auto* store = llvm::cast<llvm::StoreInst>(&g.func->getEntryBlock().back());
    EXPECT_EQ(store->getPointerOperand(), g.func->getArg(0));
    EXPECT_FALSE(store->isVolatile());
    g.finish();
    EXPECT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");
}

// Names the instances after the pointer mode, so a failing test shows which one it ran in.
INSTANTIATE_TEST_SUITE_P(PointerModes, CallingConvention,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
