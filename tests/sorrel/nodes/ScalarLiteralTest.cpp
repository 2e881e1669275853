// The scalar literals: their values, types and constants in LLVM (both pointer modes), their
// OpenCL C texts and the literals that have none, the placement of string literals in the stack
// frame or on the heap, and the buffer root's operations.
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/BoolLiteral.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/CharLiteral.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/StringLiteral.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "tests/sorrel/LLVMTestSupport.h"
#include "tests/sorrel/TypeBuilders.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/raw_ostream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Sorrel;
using namespace TypeBuilders;
using LLVMTestSupport::FunctionUnderConstruction;
using LLVMTestSupport::PointerMode;
using LLVMTestSupport::TestModule;

namespace
{

// For a constant the text is its type followed by its value, such as "i32 -5", so one comparison
// covers both. str() flushes the stream before the text is returned.
std::string printed(const llvm::Value* value)
{
    std::string text;
    llvm::raw_string_ostream s(text);
    value->print(s);
    return s.str();
}

// One literal with its expected texts. A null opencl marks a literal that OpenCL C cannot express;
// the refusal itself is checked in LiteralsWithoutOpenCLCForm.
struct LiteralCase
{
    ASTNodeRef literal;
    const char* type_text;
    const char* llvm_constant;
    const char* opencl;
};

// Builds new nodes on each call, so the tests that share the table share no nodes.
std::vector<LiteralCase> literalCases()
{
    const SourceLocation at;
    const float inf = std::numeric_limits<float>::infinity();
    const double dinf = std::numeric_limits<double>::infinity();
    // LLVM prints a float's NaN and infinities as the bits of the equal double, hence 16 hex
    // digits. Its integers have no sign, so the uint64 of all ones prints as -1. 70000 in 16 bits
    // is 70000 - 65536 = 4464. The smallest int64 is spelled as a subtraction because C reads a
    // minus sign and digits as two tokens, and 9223372036854775808 alone does not fit a long.
    return {
        {new FloatLiteral(2.0f, at), "float", "float 2.000000e+00", "2.f"},
        {new FloatLiteral(0.5f, at), "float", "float 5.000000e-01", "0.5f"},
        {new FloatLiteral(-0.f, at), "float", "float -0.000000e+00", "-0.f"},
        {new DoubleLiteral(-0.0, at), "double", "double -0.000000e+00", "-0."},
        {new FloatLiteral(std::nanf(""), at), "float", "float 0x7FF8000000000000", "NAN"},
        {new FloatLiteral(inf, at), "float", "float 0x7FF0000000000000", "INFINITY"},
        {new FloatLiteral(-inf, at), "float", "float 0xFFF0000000000000", "-INFINITY"},
        {new DoubleLiteral(2.0, at), "double", "double 2.000000e+00", "2."},
        {new DoubleLiteral(std::nan(""), at), "double", "double 0x7FF8000000000000",
         "((double)NAN)"},
        {new DoubleLiteral(dinf, at), "double", "double 0x7FF0000000000000", "((double)INFINITY)"},
        {new DoubleLiteral(-dinf, at), "double", "double 0xFFF0000000000000",
         "(-(double)INFINITY)"},
        {new IntLiteral(-5, 32, true, at), "int", "i32 -5", "-5"},
        // The constant has the literal's width; the value is kept whole for interpretation.
        {new IntLiteral(70000, 16, true, at), "int16", "i16 4464", "70000"},
        {new IntLiteral(INT64_MIN, 64, true, at), "int64", "i64 -9223372036854775808",
         "(-9223372036854775807L - 1L)"},
        {new IntLiteral(-1, 64, false, at), "uint64", "i64 -1", "0xFFFFFFFFFFFFFFFFUL"},
        {new IntLiteral(7, 32, false, at), "uint", "i32 7", "7u"},
        {new IntLiteral(INT32_MIN, 32, true, at), "int", "i32 -2147483648", "(-2147483647 - 1)"},
        {new IntLiteral(7, 64, true, at), "int64", "i64 7", "7L"},
        {new IntLiteral(7, 64, false, at), "uint64", "i64 7", "7UL"},
        {new IntLiteral(7, 16, false, at), "uint16", "i16 7", "7"},
        {new BoolLiteral(true, at), "bool", "i1 true", "true"},
        {new BoolLiteral(false, at), "bool", "i1 false", "false"},
        {new CharLiteral("a", at), "char", "i32 97", "'a'"},
        {new CharLiteral("'", at), "char", "i32 39", "'\\''"},
        {new CharLiteral("\\", at), "char", "i32 92", "'\\\\'"},
        {new CharLiteral("\n", at), "char", "i32 10", "'\\n'"},
        {new CharLiteral("\x01", at), "char", "i32 1", "'\\x01'"},
        // Two bytes of UTF-8 packed first byte lowest: 0xA9C3.
        {new CharLiteral("\xC3\xA9", at), "char", "i32 43459", nullptr},
    };
}

TEST(ScalarLiterals, TypesConstancyAndOpenCLC)
{
    for (const LiteralCase& c : literalCases())
    {
        SCOPED_TRACE(c.literal->sourceString());
        EXPECT_EQ(c.literal->type()->toString(), c.type_text);
        EXPECT_TRUE(c.literal->isConstant());
        EXPECT_TRUE(c.literal->can_maybe_constant_fold);
        EmitOpenCLCodeParams params;
        // Without this test the two-byte character would end the loop with an exception, as
        // emitOpenCLC refuses it.
        if (c.opencl != nullptr)
        {
            EXPECT_EQ(c.literal->emitOpenCLC(params), c.opencl);
        }
    }
}

// The kind is asserted before each static_cast to a value class that has not been checked yet,
// since the cast itself verifies nothing. The literals are temporaries, gone after their
// statement, while the returned references keep the values alive.
TEST(ScalarLiterals, InterpretedValues)
{
    VMState state;
    const SourceLocation at;
    const ValueRef f = FloatLiteral(0.25f, at).exec(state);
    ASSERT_EQ(f->kind, FloatValue::KIND);
    EXPECT_EQ(static_cast<const FloatValue&>(*f).value, 0.25f);
    const ValueRef d = DoubleLiteral(1e300, at).exec(state);
    ASSERT_EQ(d->kind, DoubleValue::KIND);
    EXPECT_EQ(static_cast<const DoubleValue&>(*d).value, 1e300);
    const ValueRef i = IntLiteral(-9, 64, true, at).exec(state);
    ASSERT_EQ(i->kind, IntValue::KIND);
    EXPECT_EQ(static_cast<const IntValue&>(*i).value, -9);
    EXPECT_TRUE(static_cast<const IntValue&>(*i).is_signed);
    // A 16-bit unsigned literal gives the same class of value as the 64-bit signed one above; the
    // signedness is carried as a field.
    const ValueRef u = IntLiteral(9, 16, false, at).exec(state);
    EXPECT_FALSE(static_cast<const IntValue&>(*u).is_signed);
    const ValueRef b = BoolLiteral(true, at).exec(state);
    ASSERT_EQ(b->kind, BoolValue::KIND);
    EXPECT_TRUE(static_cast<const BoolValue&>(*b).value);
    const ValueRef s = StringLiteral("a\"b", at).exec(state);
    ASSERT_EQ(s->kind, StringValue::KIND);
    EXPECT_EQ(static_cast<const StringValue&>(*s).value, "a\"b");
    // Interpretation keeps the character as its UTF-8 bytes, while the LLVM constant for the same
    // literal is one packed i32.
    const ValueRef ch = CharLiteral("\xC3\xA9", at).exec(state);
    ASSERT_EQ(ch->kind, CharValue::KIND);
    EXPECT_EQ(static_cast<const CharValue&>(*ch).value, "\xC3\xA9");
}

// Texts that OpenCL C has no form for are refused with the literal's position, never written
// as an empty or a different text.
TEST(ScalarLiterals, LiteralsWithoutOpenCLCForm)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("buf", "def f() : x");
    // Offset 10 is the x at the end of the text, counting from 0.
    const SourceLocation at(10, buffer.getPointer());
    struct Case
    {
        ASTNodeRef literal;
        std::string message;
    };
    // The tail that each message shares: buffer name, line, source line, and a caret after ten
    // spaces, under the x.
    const std::string where = "\nbuf, line 1:\ndef f() : x\n          ^";
    const Case cases[] = {
        {new StringLiteral("ab", at),
         "Error while emitting OpenCL C: the string literal \"ab\" has no OpenCL C form." + where},
        {new CharLiteral("\xC3\xA9", at),
         "Error while emitting OpenCL C: the character literal '\\u{E9}' has no OpenCL C form." +
             where},
        {new CharLiteral("\xE9", at),
         "Error while emitting OpenCL C: the character literal '\xE9' has no OpenCL C form." +
             where},
    };
    for (const Case& c : cases)
    {
        EmitOpenCLCodeParams params;
        try
        {
            c.literal->emitOpenCLC(params);
            // Reached only when no exception came. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.message;
        }
        catch (const BaseException& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

class LiteralCode : public ::testing::TestWithParam<PointerMode>
{
};

// The function is built only to provide the parameters for emission. Each literal must come back
// as a constant, whose printed text is compared.
TEST_P(LiteralCode, ScalarConstants)
{
    TestModule m(GetParam());
    FunctionUnderConstruction f(
        m, "f", llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context), {}, false));
    for (const LiteralCase& c : literalCases())
        EXPECT_EQ(printed(c.literal->emitLLVMCode(f.params, nullptr)), c.llvm_constant)
            << c.literal->sourceString();
    f.finish();
    EXPECT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");
}

// A string function's literal may be returned, so it is a heap object; a float function's
// lives in its stack frame, unless it is too large for one.
TEST_P(LiteralCode, StringPlacement)
{
    struct Case
    {
        TypeRef return_type;
        size_t length;
        bool heap;
    };
    // The tuple shows that a string nested in the return type is enough to require the heap.
    // Lengths 5 and 70000 with the same return type lie on either side of the size limit for the
    // stack frame.
    const Case cases[] = {
        {stringT(), 5, true},    {floatT(), 5, false},
        {floatT(), 0, false},    {tupleT({intT(), stringT()}), 3, true},
        {floatT(), 70000, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.return_type->toString() + " " + std::to_string(c.length));
        TestModule m(GetParam());
        // A definition without a body is enough, since the call is only emitted and not run. Its
        // opaque parameter gives the mangled name allocateString_opaque_ that is counted below.
        const RefPtr<FunctionDefinition> allocate = new FunctionDefinition(
            SourceLocation(), -1, "allocateString", {FunctionParameter{opaqueT(), "s"}}, nullptr,
            stringT(), nullptr);
        const RefPtr<StringLiteral> literal =
            new StringLiteral(std::string(c.length, 'x'), SourceLocation());
        const RefPtr<FunctionDefinition> def = new FunctionDefinition(
            SourceLocation(), 0, "f", {}, literal.getPointer(), c.return_type, nullptr);
        FunctionUnderConstruction f(
            m, "f", llvm::FunctionType::get(llvm::Type::getVoidTy(*m.context), {}, false));
        f.common_functions.allocate_string_def = allocate.getPointer();
        // The placement depends on the return type of this definition. The LLVM function returns
        // void in every case and says nothing about it.
        f.params.currently_building_func_def = def.getPointer();
        literal->emitLLVMCode(f.params, nullptr);
        f.finish();
        EXPECT_EQ(LLVMTestSupport::verifierErrors(*m.module), "");

        EXPECT_EQ(LLVMTestSupport::countCallsTo(*m.module, "allocateString_opaque_"),
                  c.heap ? 1 : 0);
        // The counter must agree with the calls found in the module: one for a heap string, none
        // for a string in the frame.
        EXPECT_EQ(f.num_heap_allocation_calls, c.heap ? 1 : 0);
        // In the stack case the space is reserved by the very first instruction of the entry
        // block; in the heap case that name must not be there.
        const llvm::Instruction& first = f.func->getEntryBlock().front();
        EXPECT_EQ(first.getName() == "string_stack_space", !c.heap);
        // Maps the name of each address stored to, in the entry block, to the value written. A
        // store that is missing leaves an empty text, which fails the comparisons below.
        std::map<std::string, std::string> stores;
        for (const llvm::Instruction& i : f.func->getEntryBlock())
            if (const auto* store = llvm::dyn_cast<llvm::StoreInst>(&i))
                stores[store->getPointerOperand()->getName().str()] =
                    printed(store->getValueOperand());
        // A new string starts with one reference. Its flags, 1 on the heap and 0 in the frame, are
        // what the string decrementor later reads to decide whether to free it.
        EXPECT_EQ(stores["string_ref_ptr"], "i64 1");
        EXPECT_EQ(stores["string_len_ptr"], "i64 " + std::to_string(c.length));
        EXPECT_EQ(stores["string_literal_flags_ptr"], c.heap ? "i64 1" : "i64 0");
    }
}

INSTANTIATE_TEST_SUITE_P(PointerModes, LiteralCode,
                         ::testing::Values(PointerMode::Typed, PointerMode::Opaque),
                         [](const auto& info) { return LLVMTestSupport::modeName(info.param); });

TEST(BufferRootNode, OperationsOfTheRoot)
{
    BufferRoot root{SourceLocation()};
    VMState state;
    // Running the root yields a null reference and no exception, unlike type(), which throws.
    EXPECT_TRUE(root.exec(state).isNull());
    EXPECT_FALSE(root.isConstant());
    try
    {
        root.type();
        ADD_FAILURE();
    }
    catch (const BaseException& e)
    {
        EXPECT_EQ(e.what(), std::string("root has no type."));
    }
    EmitLLVMCodeParams params;
    // Emission gives null even with parameters that have not been filled in; the root has no
    // definitions at this point.
    EXPECT_EQ(root.emitLLVMCode(params, nullptr), nullptr);

    // The traversal starts from an empty stack, which it leaves empty.
    root.top_level_defs.push_back(
        new FunctionDefinition(SourceLocation(), 0, "f", {},
                               new IntLiteral(1, 32, true, SourceLocation()), intT(), nullptr));
    TraversalPayload payload(TraversalPayload::TypeCheck);
    // Two entries are put in beforehand. A traversal that only pushed and popped the root would
    // leave them, so the stack ends up empty only if it is cleared.
    NodeStack stack{&root, &root};
    root.traverse(payload, stack);
    EXPECT_TRUE(stack.empty());
}

} // namespace
