// The reference-counting functions compiled through the LLJIT oracle and run on objects made by
// hand in the run time's layout, in both pointer modes: counts, the flags word of each kind, the
// releases of elements and components in order, and the free functions called (stand-ins that
// record their calls); the names of the blocks and values in the IR.
#include "sorrel/functions/RuntimeExternalFunctions.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/nodes/RefCountingCode.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/values/HeapObjects.h"
#include "tests/sorrel/JITOracle.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/TypeBuilders.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace Sorrel;
using namespace TypeBuilders;
using LLVMTestSupport::PointerMode;

namespace
{

// What the stand-ins saw, in order: ("freeString", object), ("destructor", object), ...
std::vector<std::pair<std::string, const void*>> events;

// Only notes the call and the address: the objects in these tests are local variables, so nothing
// may be freed, and their fields stay readable after the release.
int32_t recordFreeString(void* s)
{
    events.emplace_back("freeString", s);
    return 0;
}
int32_t recordFreeVArray(void* v)
{
    events.emplace_back("freeVArray", v);
    return 0;
}
int32_t recordFreeClosure(void* c)
{
    events.emplace_back("freeClosure", c);
    return 0;
}
// Takes the place of a destructor emitted for a type, so it returns nothing, unlike the free
// functions above, which return an int32.
void recordDestructor(void* object)
{
    events.emplace_back("destructor", object);
}
// Goes into the destructor word of a hand-made closure. It receives the address of the captured
// variables, not that of the closure.
void recordCapturedDestructor(void* captured)
{
    events.emplace_back("captured", captured);
}

// The increment functions, the decrementors and the destructors are all called through this one
// signature: an object's address in, nothing out.
typedef void (*Release)(void*);

// A module of reference-counting functions in one pointer mode, with the run time's free
// functions found in a Linker as the machine finds them.
class CountingModule
{
public:
    // Looks up the three free functions, emits the increment functions and empties the global
    // event log, so that each test starts with no events from the one before.
    explicit CountingModule(PointerMode mode) : test_module(mode), linker(false)
    {
        // The free functions must be in the linker before def looks them up by name and parameter
        // type.
        linker.addExternalFunctions(makeRuntimeExternalFunctions());
        auto def = [&](const char* name, const TypeRef& param)
        { return linker.findMatchingFunctionSimple(FunctionSignature(name, {param})).getPointer(); };
        common.free_string_def = def("freeString", stringT());
        // One definition serves varrays of every element type used here: the varrays of strings
        // and of floats below are released through it as well.
        common.free_varray_def = def("freeVArray", varrayT(intT()));
        common.free_closure_def = def("freeClosure", makeBaseClosureType());
        RefCounting::emitIncrementFunctions(module(), module().getDataLayout(), common);
        events.clear();
    }

    // Usable only until compile(), which moves the module away. Tests that inspect the IR
    // therefore do so first.
    llvm::Module& module() { return *test_module.module; }

    // The decrementor and destructor bodies of each type, as a build gives them.
    void emitBodies(const std::vector<TypeRef>& types)
    {
        // The callers list the types held inside as well, such as string beside varray<string>,
        // because releasing the outer object calls the decrementor of the inner one.
        TypeSet set(types.begin(), types.end());
        RefCounting::emitReleaseFunctionBodies(module(), module().getDataLayout(), common, set);
    }

    // Compiles the module; declared functions without a body resolve to the extra symbols.
    JITOracle& compile(const std::map<std::string, void*>& extra = {})
    {
        // The verifier has to run here, while this object still owns the module.
        EXPECT_EQ(LLVMTestSupport::verifierErrors(module()), "");
        std::map<std::string, void*> symbols = extra;
        // The key is the mangled name, under which the emitted code declares the function. These
        // three entries are written after the copy of extra, so they win over an entry of the same
        // name.
        symbols[common.free_string_def->signature.mangledName()] =
            reinterpret_cast<void*>(&recordFreeString);
        symbols[common.free_varray_def->signature.mangledName()] =
            reinterpret_cast<void*>(&recordFreeVArray);
        symbols[common.free_closure_def->signature.mangledName()] =
            reinterpret_cast<void*>(&recordFreeClosure);
        // The oracle belongs to this object, so the function pointers that a test looks up must
        // not be used after the CountingModule is gone.
        oracle.reset(new JITOracle(std::move(test_module.context), std::move(test_module.module),
                                   symbols));
        return *oracle;
    }

    LLVMTestSupport::TestModule test_module;
    Linker linker;
    RuntimeFunctionSet common;
    std::unique_ptr<JITOracle> oracle;
};

// Returns the names in the order of the blocks in the function, so a comparison with a list checks
// the order and the absence of further blocks as well.
std::vector<std::string> blockNames(const llvm::Function& f)
{
    std::vector<std::string> names;
    for (const llvm::BasicBlock& b : f)
        names.push_back(b.getName().str());
    return names;
}

// Compares whole names of instructions only; arguments and blocks are not searched. LLVM adds a
// suffix to a name already taken in the function, so a repeated name is found by its first use.
bool hasValueNamed(const llvm::Function& f, const std::string& name)
{
    for (const llvm::BasicBlock& b : f)
        for (const llvm::Instruction& i : b)
            if (i.getName() == name)
                return true;
    return false;
}

// A string object of the given words, with room for its text.
struct HandMadeString
{
    StringObject header;
    char text[8];
};

// The element pointers follow the header directly, where the emitted loop reads them. There are
// three slots, so the length given in the header must not exceed 3.
struct HandMadeVArray
{
    VArrayObject header;
    void* elements[3];
};

// The captured variables follow the four words of the header: count, flags, function pointer and
// destructor. Their address is what the destructor word's function is called with.
struct HandMadeClosure
{
    ClosureObject header;
    int64_t captured[2];
};

class RefCountingCode : public ::testing::TestWithParam<PointerMode>
{
};

// The starting counts 5, 7 and 1 differ, so that each result belongs to one object. The flags are
// compared too, since an increment must write the first word and nothing else.
TEST_P(RefCountingCode, IncrementAddsOneToTheFirstWordOfEachKind)
{
    CountingModule m(GetParam());
    JITOracle& jit = m.compile();
    HandMadeString s{{5, 0, heap_object_flags}, {}};
    HandMadeVArray v{{7, 0, heap_object_flags}, {}};
    HandMadeClosure c{{1, heap_object_flags, nullptr, nullptr}, {}};
    jit.lookup<Release>("incrStringRefCount")(&s);
    jit.lookup<Release>("incrVArrayRefCount")(&v);
    jit.lookup<Release>("incrClosureRefCount")(&c);
    EXPECT_EQ(s.header.refcount, 6);
    EXPECT_EQ(v.header.refcount, 8);
    EXPECT_EQ(c.header.refcount, 2);
    EXPECT_EQ(s.header.flags, heap_object_flags);
    EXPECT_EQ(c.header.flags, heap_object_flags);
    EXPECT_TRUE(events.empty());
}

// The string decrementor alone, its destructor a stand-in: the order of destruction and freeing,
// and the flags read from word 2, not the length in word 1.
TEST_P(RefCountingCode, StringDecrementorByCountAndFlags)
{
    // count_after is 1 after a last release: the decrementor sees the count of 1 and goes on to
    // destroy the object without storing 0.
    struct Case
    {
        const char* name;
        int64_t count;
        int64_t length;
        int64_t flags;
        int64_t count_after;
        std::vector<std::string> calls;
    };
    // Length and flags are set against each other where it matters. The heap string has length 0
    // and flags 1, so reading word 1 would miss the free; the stack string has length 1 and flags
    // 0, so reading word 1 would free it. Flags of 2 show that being nonzero is not enough.
    const Case cases[] = {
        {"count 3 is lowered and kept", 3, 0, heap_object_flags, 2, {}},
        {"count 2 is lowered and kept", 2, 1, heap_object_flags, 1, {}},
        {"last release of a heap string", 1, 0, heap_object_flags, 1, {"destructor", "freeString"}},
        {"last release of a stack string", 1, 1, stack_object_flags, 1, {"destructor"}},
        {"flags other than 1 free nothing", 1, 1, 2, 1, {"destructor"}},
    };
    CountingModule m(GetParam());
    // Emits the decrementor without the destructor. destructor_string stays a bare declaration,
    // which lets compile() bind it to the recorder; emitBodies would define it.
    RefCounting::emitDecrementorForType(m.module(), m.module().getDataLayout(), m.common,
                                        stringT());
    JITOracle& jit = m.compile({{"destructor_string", reinterpret_cast<void*>(&recordDestructor)}});
    const Release decr = jit.lookup<Release>("decr_string");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The log is global and each case compares all of it, so the events of the previous case
        // have to go.
        events.clear();
        HandMadeString s{{c.count, c.length, c.flags}, {}};
        decr(&s);
        EXPECT_EQ(s.header.refcount, c.count_after);
        std::vector<std::string> calls;
        for (const auto& e : events)
        {
            // Keeps the order of the calls, while the check below confirms that the destructor and
            // the free function both received the string itself.
            calls.push_back(e.first);
            EXPECT_EQ(e.second, &s);
        }
        EXPECT_EQ(calls, c.calls);
    }
}

// A closure keeps its flags in word 1: a function pointer word of 1 frees nothing.
TEST_P(RefCountingCode, ClosureFlagsAreTheSecondWord)
{
    CountingModule m(GetParam());
    const TypeRef closure = makeBaseClosureType();
    m.emitBodies({closure});
    JITOracle& jit = m.compile();
    const Release decr = jit.lookup<Release>("decr_function<int>");

    // The function pointer word is null here, so code that took the third word for the flags, as
    // in a string, would read 0 and skip the free.
    HandMadeClosure heap{{1, heap_object_flags, nullptr,
                          reinterpret_cast<void (*)(void*)>(&recordCapturedDestructor)},
                         {}};
    decr(&heap);
    // Stops the test on a wrong count, because the next lines index the events. The captured
    // variables must come first: they lie inside the memory that freeClosure would give back.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(std::string("captured"),
                                        static_cast<const void*>(heap.captured)));
    EXPECT_EQ(events[1], std::make_pair(std::string("freeClosure"),
                                        static_cast<const void*>(&heap)));

    events.clear();
    // The opposite case: flags of 0 and a third word of 1. Reading the flags from the wrong word
    // would add a freeClosure event and make the size 2.
    HandMadeClosure stack{{1, stack_object_flags, reinterpret_cast<void*>(1),
                           reinterpret_cast<void (*)(void*)>(&recordCapturedDestructor)},
                          {}};
    decr(&stack);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "captured");

    events.clear();
    // Three references remain after this release, so the destructor word, null here, must not be
    // called.
    HandMadeClosure shared{{4, heap_object_flags, nullptr, nullptr}, {}};
    decr(&shared);
    EXPECT_EQ(shared.header.refcount, 3);
    EXPECT_TRUE(events.empty());
}

// The last release of a varray of strings releases its elements in index order, then frees
// the varray; an empty one releases nothing but itself.
TEST_P(RefCountingCode, VArrayOfStringsReleasesEachElement)
{
    CountingModule m(GetParam());
    m.emitBodies({varrayT(stringT()), stringT()});
    JITOracle& jit = m.compile();
    const Release decr = jit.lookup<Release>("decr_varray<string>");

    // The third string has a count of 2, so its release lowers it to 1 and leaves no event, while
    // the first two are freed.
    HandMadeString e[3] = {{{1, 0, heap_object_flags}, {}},
                           {{1, 0, heap_object_flags}, {}},
                           {{2, 0, heap_object_flags}, {}}};
    HandMadeVArray v{{1, 3, heap_object_flags}, {&e[0], &e[1], &e[2]}};
    decr(&v);
    const std::vector<std::pair<std::string, const void*>> expected = {
        {"freeString", &e[0]}, {"freeString", &e[1]}, {"freeVArray", &v}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(e[2].header.refcount, 1);

    events.clear();
    // The length is 0 but the slots still point to strings. The count of e[0] still reads 1, as a
    // last release stores nothing, so a loop that ran once before testing the length would record
    // a freeString.
    HandMadeVArray empty{{1, 0, heap_object_flags}, {&e[0], &e[1], &e[2]}};
    decr(&empty);
    const std::vector<std::pair<std::string, const void*>> only_itself = {{"freeVArray", &empty}};
    EXPECT_EQ(events, only_itself);
}

// {string, float} releases the string only; the float beside it is not touched.
TEST_P(RefCountingCode, StructureReleasesOnlyItsCountedField)
{
    CountingModule m(GetParam());
    const TypeRef s = structT("S", {stringT(), floatT()}, {"name", "weight"});
    m.emitBodies({s, stringT()});
    // The IR is inspected before compile() takes the module. The address of a field is named after
    // the structure and the field, so a missing name shows that the field is not even addressed.
    const llvm::Function* destructor = m.module().getFunction("destructor_S");
    ASSERT_NE(destructor, nullptr);
    EXPECT_TRUE(hasValueNamed(*destructor, "S.name ptr"));
    EXPECT_FALSE(hasValueNamed(*destructor, "S.weight ptr"));
    JITOracle& jit = m.compile();

    // Has the layout of S: a pointer to the string object, then the float held in place.
    struct
    {
        void* name;
        float weight;
    } value{nullptr, 2.5f};
    HandMadeString text{{2, 0, heap_object_flags}, {}};
    value.name = &text;
    // The destructor releases the fields but neither frees the structure nor clears its pointer.
    // The same call can therefore run twice: the first takes the count from 2 to 1, the second
    // frees the string.
    jit.lookup<Release>("destructor_S")(&value);
    EXPECT_EQ(text.header.refcount, 1);
    EXPECT_EQ(value.weight, 2.5f);
    EXPECT_TRUE(events.empty());
    jit.lookup<Release>("destructor_S")(&value);
    const std::vector<std::pair<std::string, const void*>> freed = {{"freeString", &text}};
    EXPECT_EQ(events, freed);
}

// A tuple releases its counted components by index; the varray and tuple of floats get bodies
// that only return; a structure of floats has no destructor at all.
TEST_P(RefCountingCode, BodiesOfTypesThatHoldNothingCounted)
{
    CountingModule m(GetParam());
    const TypeRef floats = structT("F", {floatT(), floatT()}, {"a", "b"});
    m.emitBodies({floats, varrayT(floatT()), tupleT({floatT(), floatT()}),
                  tupleT({floatT(), stringT()}), stringT()});
    // Both lookups give null: a structure with no counted field gets no functions, so there is
    // nothing that a caller could call for it.
    EXPECT_EQ(m.module().getFunction("destructor_F"), nullptr);
    EXPECT_EQ(m.module().getFunction("decr_F"), nullptr);

    const llvm::Function* varray = m.module().getFunction("destructor_varray<float>");
    ASSERT_NE(varray, nullptr);
    // The loop and afterloop blocks that a varray of strings has are absent, as there is no
    // element to release.
    EXPECT_EQ(blockNames(*varray), (std::vector<std::string>{"entry", "merge"}));
    EXPECT_EQ(varray->getEntryBlock().size(), 1u); // the branch
    EXPECT_EQ(varray->back().size(), 1u);          // the return

    const llvm::Function* tuple = m.module().getFunction("destructor_tuple<float, float>");
    ASSERT_NE(tuple, nullptr);
    EXPECT_EQ(blockNames(*tuple), (std::vector<std::string>{"entry"}));
    EXPECT_EQ(tuple->getEntryBlock().size(), 1u);

    const llvm::Function* mixed = m.module().getFunction("destructor_tuple<float, string>");
    ASSERT_NE(mixed, nullptr);
    // Components are named by their index in the tuple, so the string at index 1 is field_1.
    EXPECT_TRUE(hasValueNamed(*mixed, "tuple<float, string>.field_1 ptr"));
    EXPECT_FALSE(hasValueNamed(*mixed, "tuple<float, string>.field_0 ptr"));

    JITOracle& jit = m.compile();
    // The length is 3 and the slots are null: a body that read the elements would fail here.
    HandMadeVArray v{{1, 3, heap_object_flags}, {}};
    jit.lookup<Release>("decr_varray<float>")(&v);
    const std::vector<std::pair<std::string, const void*>> freed = {{"freeVArray", &v}};
    EXPECT_EQ(events, freed);
    events.clear();
    HandMadeString text{{1, 0, stack_object_flags}, {}};
    // The compiler pads the float so that the pointer is aligned, at offset 8 on a 64-bit target.
    // The release finds the string only if the emitted code uses the same offset.
    struct
    {
        float a;
        void* b;
    } pair{1.f, &text};
    jit.lookup<Release>("destructor_tuple<float, string>")(&pair);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(text.header.refcount, 1); // a stack object's last release writes no count
}

// Checks the IR alone and runs nothing. The names are compared exactly, so a change of one in the
// emitting code has to be made here too.
TEST_P(RefCountingCode, BlockAndValueNames)
{
    CountingModule m(GetParam());
    // The function type lists its parameters first and its result last in its name: float to int
    // becomes function<float, int>.
    m.emitBodies({varrayT(stringT()), stringT(), functionT({floatT()}, intT())});
    const llvm::Module& module = m.module();

    const llvm::Function* decr = module.getFunction("decr_string");
    ASSERT_NE(decr, nullptr);
    EXPECT_EQ(blockNames(*decr), (std::vector<std::string>{"entry", "then",
                                                           "heap_allocated_then_BB", "else",
                                                           "merge"}));
    for (const char* name : {"ref_ptr", "ref_count", "flags_ptr", "flags_val"})
        EXPECT_TRUE(hasValueNamed(*decr, name)) << name;

    const llvm::Function* loop = module.getFunction("destructor_varray<string>");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(blockNames(*loop),
              (std::vector<std::string>{"entry", "loop", "afterloop", "merge"}));
    for (const char* name : {"num elems ptr", "loop_index_var", "data_ptr", "next_var", "loopcond"})
        EXPECT_TRUE(hasValueNamed(*loop, name)) << name;

    const llvm::Function* string_destructor = module.getFunction("destructor_string");
    ASSERT_NE(string_destructor, nullptr);
    // A string holds nothing counted, so its destructor has no loop, like that of a varray of
    // floats.
    EXPECT_EQ(blockNames(*string_destructor), (std::vector<std::string>{"entry", "merge"}));

    const llvm::Function* closure = module.getFunction("destructor_function<float, int>");
    ASSERT_NE(closure, nullptr);
    for (const char* name : {"destructor_ptr_ptr", "destructor_ptr", "cap_var_struct_ptr"})
        EXPECT_TRUE(hasValueNamed(*closure, name)) << name;

    const llvm::Function* incr = module.getFunction("incrStringRefCount");
    ASSERT_NE(incr, nullptr);
    for (const char* name : {"ref_ptr", "ref_count", "incremented_ref_count"})
        EXPECT_TRUE(hasValueNamed(*incr, name)) << name;

    // compile() is not called in this test, so this is its only check that the module as a whole
    // is valid.
    std::string output;
    EXPECT_TRUE(LLVMTestSupport::optAccepts(module, output)) << output;
}

// Runs each test of the suite once per pointer mode, with the mode's name as the suffix of the
// test's name.
INSTANTIATE_TEST_SUITE_P(PointerModes, RefCountingCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

} // namespace
