// parse(sourceString(parse(x))) dumps as parse(x) over a corpus that covers the grammar, under
// both parser flags; and the source text is a fixed point: written again, it is unchanged.
#include "tests/sorrel/parser/ParserTestSupport.h"
#include "tests/sorrel/parser/RoundTripCorpus.h"

#include <gtest/gtest.h>

using namespace Sorrel;
using SorrelTest::Compilation;
using SorrelTest::shapeDumpOf;

namespace
{

struct Flags
{
    bool floating_point_literals_default_to_double;
    bool real_is_double;
};

class RoundTripTest : public ::testing::TestWithParam<Flags>
{
};

TEST_P(RoundTripTest, SourceTextParsesToTheSameTree)
{
    // The corpus must hold at least 100 programs, because a loop over an empty or shortened corpus
    // would pass without checking much.
    const Flags flags = GetParam();
    EXPECT_GE(SorrelTest::roundTripPrograms().size(), 100u);
    for (const std::string& program : SorrelTest::roundTripPrograms())
    {
        // One test body runs every program, so the trace names the one that failed.
        SCOPED_TRACE(program);
        try
        {
            // Each parse gets its own Compilation with the same flags, so nothing kept from the
            // first can help the second; both stay in scope until the trees are compared.
            Compilation first(flags.floating_point_literals_default_to_double,
                              flags.real_is_double);
            const BufferRoot& root = *first.parse(program).root;
            const std::string text = root.sourceString();

            Compilation second(flags.floating_point_literals_default_to_double,
                               flags.real_is_double);
            const BufferRoot& again = *second.parse(text).root;
            EXPECT_EQ(shapeDumpOf(again), shapeDumpOf(root)) << text;
            EXPECT_EQ(again.sourceString(), text);
        }
        catch (const BaseException& e)
        {
            // The catch is inside the loop, so a program that throws is reported and the rest
            // still run.
            ADD_FAILURE() << e.what();
        }
    }
}

// All four combinations of the two flags.
INSTANTIATE_TEST_SUITE_P(Flags, RoundTripTest,
                         ::testing::Values(Flags{false, false}, Flags{true, false},
                                           Flags{false, true}, Flags{true, true}));

} // namespace
