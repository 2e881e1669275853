// Folding never changes a result: over 10^4 generated operator trees of every integer width and
// signedness, float, double and 4-lane vectors, the interpreter's value, the LLJIT oracle's, the
// value of a machine's optimised native code (for a third of the trees) and the folded one of the
// same call with its arguments written as literals are equal, floats bit for bit (any NaN equal
// to any NaN). A tree whose interpretation fails (a shift by at least the width) is compiled and
// run but has nothing to compare with. The PoCL half is opencl/OperatorTreesOnPoCLTest.cpp.
#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/TypeSourceText.h"
#include "tests/sorrel/OperatorTrees.h"
#include "tests/sorrel/ProgramRunner.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using namespace SorrelTest;
using BuiltInTest::describe;
using BuiltInTest::sameValue;

namespace
{

constexpr size_t kTreesPerType = 1200;

class OperatorTrees : public ::testing::TestWithParam<size_t>
{
};

// Each type's trees, 1200 of them: 10^4 and more over the nine types.
TEST_P(OperatorTrees, FoldingChangesNoResult)
{
    size_t compared = 0;
    size_t trees = 0;
    {
        const OperatorTreeBatch batch = operatorTreeBatch(GetParam(), kTreesPerType);
        SCOPED_TRACE(batch.type_name);
        ProgramRunner p(batch.source);
        std::vector<ValueRef> expected;
        ProgramRunner::Runs runs;
        std::string folded_source = batch.source;
        for (size_t i = 0; i < batch.names.size(); ++i)
        {
            ValueRef v;
            try
            {
                v = p.interpret(batch.names[i], batch.args[i]);
            }
            catch (const BaseException&)
            {
            }
            expected.push_back(v);
            runs.push_back({batch.names[i], {batch.args[i]}});
            std::string call = batch.names[i] + "(";
            for (size_t j = 0; j < 3; ++j)
                call += (j > 0 ? ", " : "") + literalText(batch.args[i][j], batch.type);
            folded_source += "def k" + std::to_string(i) + "() " +
                             typeSourceString(*batch.return_types[i]) + " : " + call + ")\n";
        }
        trees += batch.names.size();
        const std::vector<std::vector<ValueRef>> compiled =
            p.runCompiled(LLVMTestSupport::PointerMode::Typed, runs);
        // A third of the trees through a machine's native build, which costs seconds per
        // thousand functions at O3.
        ProgramRunner::Runs native_runs;
        for (size_t i = 0; i < runs.size(); i += 3)
            native_runs.push_back(runs[i]);
        const std::vector<std::vector<ValueRef>> native = p.runNative(native_runs);
        ProgramRunner folded(folded_source);
        for (size_t i = 0; i < batch.names.size(); ++i)
        {
            // The machine's optimised native code gives the oracle's value, also where the
            // interpretation fails.
            if (i % 3 == 0)
                EXPECT_TRUE(sameValue(*native[i / 3][0], *compiled[i][0]))
                    << p.function(batch.names[i]).sourceString() << ": native "
                    << describe(*native[i / 3][0]) << ", the oracle " << describe(*compiled[i][0]);
            if (expected[i].isNull())
                continue;
            ++compared;
            const ValueRef& e = expected[i];
            EXPECT_TRUE(sameValue(*compiled[i][0], *e))
                << p.function(batch.names[i]).sourceString() << "\nof " << describe(*batch.args[i][0])
                << ", " << describe(*batch.args[i][1]) << ", " << describe(*batch.args[i][2])
                << ": compiled " << describe(*compiled[i][0]) << ", interpreted " << describe(*e);
            const std::string k = "k" + std::to_string(i);
            const ValueRef f = folded.interpret(k, {});
            EXPECT_TRUE(sameValue(*f, *e)) << folded.function(k).body->sourceString()
                                           << ": folded " << describe(*f) << ", interpreted "
                                           << describe(*e);
        }
    }
    // Shifts beyond the width are rare: nearly every tree is compared.
    EXPECT_GE(compared, trees * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Types, OperatorTrees,
                         ::testing::Range(size_t(0), num_operator_tree_types));

} // namespace
