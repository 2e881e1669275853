// The call programs interpreted, compiled through the LLJIT oracle in both pointer modes,
// compiled by a machine into optimised native code, and folded with literal arguments: the same
// values bit for bit (floats compared by their bits,
// any NaN equal to any NaN). An argument tuple whose interpretation fails (a shift by the width,
// which compiled code takes modulo the width) is only run.
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/TypeSourceText.h"
#include "tests/sorrel/CallProgramTable.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace SorrelTest;
using BuiltInTest::describe;
using BuiltInTest::sameValue;
using LLVMTestSupport::PointerMode;

namespace
{

bool isLiteral(const ASTNode& node)
{
    switch (node.node_type)
    {
    case NodeType::FloatLiteral:
    case NodeType::DoubleLiteral:
    case NodeType::IntLiteral:
    case NodeType::BoolLiteral:
    case NodeType::ArrayLiteral:
    case NodeType::VectorLiteral:
        return true;
    default:
        return false;
    }
}

std::string argsText(const std::vector<ValueRef>& args)
{
    std::string text;
    for (const ValueRef& a : args)
        text += " " + describe(*a);
    return text;
}

TEST(CallPrograms, InterpretedCompiledAndFoldedAgree)
{
    const std::vector<CallProgram>& programs = callPrograms();
    EXPECT_GE(programs.size(), 60u);
    size_t compared = 0;
    size_t compared_native = 0;
    size_t folded = 0;
    for (size_t i = 0; i < programs.size(); ++i)
    {
        const CallProgram& program = programs[i];
        SCOPED_TRACE(program.name);
        const std::string source = sourceOf(program, i);
        const std::string entry = "main_p" + std::to_string(i);
        std::unique_ptr<ProgramRunner> runner;
        try
        {
            runner.reset(new ProgramRunner(source, optionsOf(program)));
        }
        catch (const BaseException& e)
        {
            ADD_FAILURE() << source << "\n" << e.what();
            continue;
        }
        ProgramRunner& p = *runner;
        FunctionDefinition& main = p.function(entry);

        std::vector<ValueRef> expected;
        for (const std::vector<ValueRef>& args : program.args)
        {
            ValueRef v;
            try
            {
                v = p.interpret(entry, args);
            }
            catch (const BaseException&)
            {
            }
            expected.push_back(v);
        }
        std::vector<ValueRef> oracle;
        for (PointerMode mode : {PointerMode::Typed, PointerMode::Opaque})
        {
            const std::vector<ValueRef> got = p.runCompiled(mode, entry, program.args);
            for (size_t k = 0; k < got.size(); ++k)
                if (expected[k].nonNull())
                {
                    EXPECT_TRUE(sameValue(*got[k], *expected[k]))
                        << LLVMTestSupport::modeName(mode) << " of" << argsText(program.args[k])
                        << ": compiled " << describe(*got[k]) << ", interpreted "
                        << describe(*expected[k]);
                    ++compared;
                }
            oracle = got;
        }
        // The machine's optimised native code gives the oracle's values, and so the
        // interpreter's where it has one.
        std::vector<ValueRef> native;
        try
        {
            native = p.runNative({{entry, program.args}})[0];
        }
        catch (const BaseException& e)
        {
            ADD_FAILURE() << "native: " << e.what();
            continue;
        }
        for (size_t k = 0; k < native.size(); ++k)
        {
            EXPECT_TRUE(sameValue(*native[k], *oracle[k]))
                << "native of" << argsText(program.args[k]) << ": " << describe(*native[k])
                << ", the oracle " << describe(*oracle[k]);
            ++compared_native;
        }

        // The same call with its arguments written as literals, folded by the passes.
        for (size_t k = 0; k < program.args.size(); ++k)
        {
            if (expected[k].isNull())
                continue;
            std::string call = entry + "(";
            for (size_t j = 0; j < program.args[k].size(); ++j)
                call += (j > 0 ? ", " : "") +
                        literalText(program.args[k][j], main.parameters[j].type);
            const std::string folded_name = "folded_" + std::to_string(k);
            ProgramRunner f(source + "\ndef " + folded_name + "() " +
                                typeSourceString(*main.returnType()) + " : " + call + ")",
                            optionsOf(program));
            FunctionDefinition& def = f.function(folded_name);
            EXPECT_TRUE(isLiteral(*def.body)) << call << ") stays " << def.body->sourceString();
            const ValueRef v = f.interpret(folded_name, {});
            EXPECT_TRUE(sameValue(*v, *expected[k]))
                << call << "): folded " << describe(*v) << ", interpreted "
                << describe(*expected[k]);
            ++folded;
        }
    }
    // Most argument tuples interpret; the counts keep the comparison from passing vacuously.
    EXPECT_GE(compared, 2 * 80u);
    EXPECT_GE(compared_native, 80u);
    EXPECT_GE(folded, 80u);
}

} // namespace
