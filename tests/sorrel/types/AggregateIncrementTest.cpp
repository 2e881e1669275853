// Structures, tuples and arrays hold heap objects inline, and their destructors release every
// one of them; so a read that keeps such a value (through a let, a field getter) must count
// every one of them once more, or the value's release frees what the reader still holds. The
// increments emitted for such a value are run here, compiled by MCJIT, over a value laid out as
// LLVM lays it out, and every heap object it holds must have gained exactly one count.
#include "sorrel/types/LLVMUtils.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/TypeBuilders.h"

#include <llvm/ExecutionEngine/ExecutionEngine.h>
#include <llvm/ExecutionEngine/MCJIT.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/TargetSelect.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>

using namespace Sorrel;
using namespace TypeBuilders;
using LLVMTestSupport::FunctionUnderConstruction;
using LLVMTestSupport::PointerMode;
using LLVMTestSupport::TestModule;

namespace
{

// Inner { string q, int n }; Outer { float x, string s, tuple<varray<int>, float, function<int>>
// t, array<string, 3> a, Inner in, array<tuple<string, int>, 2> at, array<float, 4> f }: nine
// heap objects at four depths, in structures, tuples and arrays.
TypeRef outerType()
{
    const TypeRef inner = structT("Inner", {stringT(), intT()}, {"q", "n"});
    return structT("Outer",
                   {floatT(), stringT(), tupleT({varrayT(intT()), floatT(), functionT({}, intT())}),
                    arrayT(stringT(), 3), inner, arrayT(tupleT({stringT(), intT()}), 2),
                    arrayT(floatT(), 4)},
                   {"x", "s", "t", "a", "in", "at", "f"});
}

// Gives the three increment functions their bodies: the count is the object's first word.
void defineIncrementFunctions(FunctionUnderConstruction& f)
{
    for (llvm::Function* incr :
         {f.common_functions.incr_string_fn, f.common_functions.incr_varray_fn,
          f.common_functions.incr_closure_fn})
    {
        llvm::IRBuilder<> b(llvm::BasicBlock::Create(incr->getContext(), "entry", incr));
        llvm::Value* count_ptr =
            b.CreatePointerCast(incr->getArg(0), LLVMUtils::pointerType(b.getInt64Ty()));
        b.CreateStore(b.CreateAdd(b.CreateLoad(b.getInt64Ty(), count_ptr), b.getInt64(1)),
                      count_ptr);
        b.CreateRetVoid();
    }
}

// Writes a stand-in heap object (a count of 1) into every heap slot of a value of the type at
// address, laid out by the data layout, and collects the objects.
class ValueBuilder
{
public:
    ValueBuilder(llvm::Module& module_) : module(module_), layout(module_.getDataLayout()) {}

    void fill(const Type& type, uint8_t* address)
    {
        if (type.isHeapAllocated())
        {
            objects.push_back({1, 0, 1, 0});
            int64_t* object = objects.back().data();
            std::memcpy(address, &object, sizeof(object));
            return;
        }
        llvm::Type* lt = type.LLVMType(module);
        switch (type.type_code)
        {
        case TypeCode::Structure:
            fillMembers(static_cast<const StructureType&>(type).component_types, lt, address);
            break;
        case TypeCode::Tuple:
            fillMembers(static_cast<const TupleType&>(type).component_types, lt, address);
            break;
        case TypeCode::Array:
        {
            const ArrayType& a = static_cast<const ArrayType&>(type);
            const uint64_t stride = layout.getTypeAllocSize(a.elem_type->LLVMType(module));
            for (uint64_t i = 0; i < a.num_elems; ++i)
                fill(*a.elem_type, address + i * stride);
            break;
        }
        default:
            break;
        }
    }

    std::vector<int64_t> counts() const
    {
        std::vector<int64_t> c;
        for (const auto& o : objects)
            c.push_back(o[0]);
        return c;
    }

    std::deque<std::array<int64_t, 4>> objects;

private:
    void fillMembers(const std::vector<TypeRef>& types, llvm::Type* lt, uint8_t* address)
    {
        const llvm::StructLayout* sl = layout.getStructLayout(llvm::cast<llvm::StructType>(lt));
        for (size_t i = 0; i < types.size(); ++i)
            fill(*types[i], address + sl->getElementOffset(static_cast<unsigned>(i)));
    }

    llvm::Module& module;
    const llvm::DataLayout& layout;
};

class AggregateIncrements : public ::testing::TestWithParam<PointerMode>
{
};

TEST_P(AggregateIncrements, EveryHeldHeapObjectGainsOneCount)
{
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    TestModule m(GetParam());
    const TypeRef outer = outerType();
    llvm::Type* lt = outer->LLVMType(*m.module);
    FunctionUnderConstruction f(m, "keep",
                                llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context),
                                                        {LLVMUtils::pointerType(lt)}, false));
    outer->emitIncrRefCount(f.params, f.func->getArg(0), "let read");
    f.finish();
    defineIncrementFunctions(f);
    ASSERT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");

    const uint64_t size = m.module->getDataLayout().getTypeAllocSize(lt);
    std::vector<std::max_align_t> storage(size / sizeof(std::max_align_t) + 1);
    uint8_t* value = reinterpret_cast<uint8_t*>(storage.data());
    std::memset(value, 0xAB, size);
    ValueBuilder builder(*m.module);
    builder.fill(*outer, value);
    ASSERT_EQ(builder.objects.size(), 9u);
    const std::vector<uint8_t> before(value, value + size);

    std::string error;
    std::unique_ptr<llvm::ExecutionEngine> engine(llvm::EngineBuilder(std::move(m.module))
                                                      .setEngineKind(llvm::EngineKind::JIT)
                                                      .setErrorStr(&error)
                                                      .create());
    ASSERT_NE(engine, nullptr) << error;
    engine->finalizeObject();
    auto keep = reinterpret_cast<void (*)(void*)>(engine->getFunctionAddress("keep"));
    ASSERT_NE(keep, nullptr);

    keep(value);
    EXPECT_EQ(builder.counts(), std::vector<int64_t>(9, 2));
    keep(value);
    EXPECT_EQ(builder.counts(), std::vector<int64_t>(9, 3));
    // The value itself is only read.
    EXPECT_EQ(std::vector<uint8_t>(value, value + size), before);
}

// The matching release: one destructor call, and the types whose bodies it reaches recorded, so
// that the build gives every release function on the way to each held object a body.
TEST_P(AggregateIncrements, TheReleaseReachesTheSameObjects)
{
    TestModule m(GetParam());
    const TypeRef outer = outerType();
    FunctionUnderConstruction f(
        m, "release",
        llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context),
                                {LLVMUtils::pointerType(outer->LLVMType(*m.module))}, false));
    outer->emitIncrRefCount(f.params, f.func->getArg(0), "let read");
    outer->emitDestructorCall(f.params, f.func->getArg(0), "let cleanup");
    f.finish();
    EXPECT_EQ(LLVMTestSupport::countCallsTo(*m.module, "destructor_Outer"), 1);
    std::vector<std::string> set;
    for (const TypeRef& t : f.destructor_types)
        set.push_back(t->toString());
    EXPECT_EQ(set, (std::vector<std::string>{"int", "string", "array<tuple<string, int>, 2>",
                                             "array<string, 3>", "varray<int>", "function<int>",
                                             "Inner", "Outer", "tuple<string, int>",
                                             "tuple<varray<int>, float, function<int>>"}));
    EXPECT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");
}

// Values that hold no heap object count nothing.
TEST_P(AggregateIncrements, NothingForValuesWithoutHeapObjects)
{
    for (const TypeRef& t :
         {structT("P", {floatT(), intT()}, {"x", "n"}), tupleT({floatT(), tupleT({intT()})}),
          arrayT(floatT(), 4), arrayT(tupleT({intT()}), 8), arrayT(stringT(), 0),
          structT("E", {}, {})})
    {
        SCOPED_TRACE(t->toString());
        TestModule m(GetParam());
        FunctionUnderConstruction f(
            m, "keep",
            llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context),
                                    {LLVMUtils::pointerType(t->LLVMType(*m.module))}, false));
        t->emitIncrRefCount(f.params, f.func->getArg(0), "let read");
        EXPECT_EQ(f.func->size(), 1u);
        EXPECT_TRUE(f.func->getEntryBlock().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(PointerModes, AggregateIncrements,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
