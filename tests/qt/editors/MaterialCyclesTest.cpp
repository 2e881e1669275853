#include "qt/editors/MaterialCycles.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

using Vestra::SceneNodeUID;

namespace
{

// A graph of references by UID; UIDs without an entry refer to nothing.
struct Graph
{
    std::vector<SceneNodeUID> operator()(SceneNodeUID uid) const
    {
        ++visits;
        const auto found = edges.find(uid);
        return found == edges.end() ? std::vector<SceneNodeUID>() : found->second;
    }
    std::map<SceneNodeUID, std::vector<SceneNodeUID>> edges;
    mutable int visits = 0;
};

} // namespace

TEST(MaterialCyclesTest, ChainsBackToTheMaterialOrIntoAnExistingCycleAreFound)
{
    const struct
    {
        const char* what;
        std::map<SceneNodeUID, std::vector<SceneNodeUID>> edges;
        std::vector<SceneNodeUID> start;
        bool cycle;
    } cases[] = {
        {"itself", {}, {1}, true},
        {"through two others", {{2, {3}}, {3, {1}}}, {2}, true},
        {"the second start leads back", {{3, {1}}}, {2, 3}, true},
        {"a plain tree", {{2, {3, 4}}, {4, {5}}}, {2, 0xFFFFFFFFu}, false},
        {"a diamond is no cycle", {{2, {3, 4}}, {3, {5}}, {4, {5}}}, {2}, false},
        {"the scene's own cycle", {{2, {3}}, {3, {2}}}, {2}, true},
        {"none", {}, {0xFFFFFFFFu}, false},
    };
    for (const auto& c : cases)
    {
        Graph g;
        g.edges = c.edges;
        EXPECT_EQ(referencesLeadBack(1, c.start, std::cref(g)), c.cycle) << c.what;
    }
}

TEST(MaterialCyclesTest, EachNodeIsSearchedOnceSoLargeScenesEndQuickly)
{
    // Layers of two nodes, each referring to both of the next layer: 2^60 chains, 120 nodes.
    Graph g;
    for (SceneNodeUID layer = 0; layer < 60; ++layer)
        for (SceneNodeUID k = 0; k < 2; ++k)
            g.edges[10 + 2 * layer + k] = {10 + 2 * (layer + 1), 11 + 2 * (layer + 1)};
    EXPECT_FALSE(referencesLeadBack(1, {10, 11}, std::cref(g)));
    EXPECT_LE(g.visits, 122);

    // A chain of 10^5 links, deeper than any call stack would hold.
    Graph chain;
    for (SceneNodeUID i = 2; i < 100000; ++i)
        chain.edges[i] = {i + 1};
    chain.edges[100000] = {1};
    EXPECT_TRUE(referencesLeadBack(1, {2}, std::cref(chain)));
}
