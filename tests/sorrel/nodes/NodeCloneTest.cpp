// The copies of every node class the parser makes: each definition and named constant of the
// round-trip corpus, cloned, dumps as the original and shares no node with it; the item and its
// body or value are recorded in the clone map.
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/NamedConstant.h"
#include "tests/sorrel/parser/ParserTestSupport.h"
#include "tests/sorrel/parser/RoundTripCorpus.h"

#include <gtest/gtest.h>

#include <set>

using namespace Sorrel;
using SorrelTest::Compilation;
using SorrelTest::dumpOf;

namespace
{

TEST(NodeClone, CopiesDumpAsTheOriginals)
{
    for (const std::string& program : SorrelTest::roundTripPrograms())
    {
        SCOPED_TRACE(program);
        Compilation c;
        const BufferRoot& root = *c.parse(program).root;
        for (const ASTNodeRef& item : root.top_level_defs)
        {
            CloneMapType clone_map;
            const ASTNodeRef copy = item->clone(clone_map);
            EXPECT_EQ(dumpOf(*copy), dumpOf(*item));
            EXPECT_EQ(clone_map.at(item.getPointer()), copy.getPointer());
            std::set<const ASTNode*> copies;
            for (const auto& entry : clone_map)
            {
                EXPECT_NE(entry.first, entry.second);
                copies.insert(entry.second);
            }
            for (const auto& entry : clone_map)
                EXPECT_EQ(copies.count(entry.first), 0u);
            if (item->node_type == NodeType::FunctionDefinition)
            {
                const FunctionDefinition& f = static_cast<const FunctionDefinition&>(*item);
                if (f.body.nonNull())
                {
                    EXPECT_EQ(clone_map.count(f.body.getPointer()), 1u);
                }
            }
            else
            {
                const NamedConstant& k = static_cast<const NamedConstant&>(*item);
                EXPECT_EQ(clone_map.count(k.value_expr.getPointer()), 1u);
            }
        }
    }
}

} // namespace
