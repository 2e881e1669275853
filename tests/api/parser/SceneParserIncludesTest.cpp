/*
 * Checks how a scene file takes in other files through include elements: how UIDs are shifted, how
 * messages name the files involved, and which nestings are refused. Each test writes small files
 * into a scratch directory, then parses a generated scene.vrs holding the include elements, so the
 * included files must exist before parse() or failure() is called. The parser is a fixture member,
 * which lets a test look at its warnings and include stack after the parse has ended.
 */
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

using Vestra::SceneNodeModel;
using Vestra::SceneParser;
using Vestra::String;

// A mesh with UID 5 and a model with UID 6 that refers to it.
const std::string kMeshAndModel =
    "<mesh><name>m</name><uid>5</uid><embedded_2><v p='0 0 0'/><v p='1 0 0'/><v p='0 1 0'/>"
    "<t v='0 1 2' m='0'/></embedded_2></mesh>"
    "<model2><uid>6</uid><geometry_uid>5</geometry_uid><materials/></model2>";

// Passing false for offset adds an offset_uids element that keeps the file's UIDs as written. With
// true the element is left out, so the shifting tests rely on the parser's default.
std::string include(const std::string& path, bool offset = true)
{
    return "<include><pathname>" + path + "</pathname>" +
           (offset ? "" : "<offset_uids>false</offset_uids>") + "</include>";
}

class SceneParserIncludesTest : public ::testing::Test
{
protected:
    void SetUp() override { dir.write("inifile.xml", "<config><renderer_settings/></config>"); }

    // Every call overwrites scene.vrs with the new body, so a test may parse several scenes in
    // turn.
    Vestra::SceneNodeRootRef parse(const std::string& scene_body)
    {
        const std::string scene = dir.write("scene.vrs", "<scene>" + scene_body + "</scene>");
        return parser.parseSceneFile(String(scene), {String(dir.path()), String(dir.path())},
                                     String());
    }

    std::string failure(const std::string& scene_body)
    {
        try
        {
            parse(scene_body);
        }
        catch (const SceneParserExcep& e)
        {
            return e.what();
        }
        return "no exception";
    }

    ExternalTool::ScratchDir dir;
    SceneParser parser;
};

TEST_F(SceneParserIncludesTest, SequentialAndNestedIncludesShiftUIDsAndReferencesFollow)
{
    dir.write("a.xml", "<scenedata>" + kMeshAndModel + "</scenedata>");
    dir.write("b.xml", "<scenedata>" + kMeshAndModel + include("sub/c.xml") + "</scenedata>");
    std::filesystem::create_directory(dir.file("sub"));
    dir.write("sub/c.xml", "<scenedata>" + kMeshAndModel + "</scenedata>");

    // Three files are included in all, one of them from inside b.xml, and each gets its own
    // multiple of 10000000. Mesh UID 5 therefore turns up as 10000005, 20000005 and 30000005, and
    // geometry_uid moves by the same amount as its target.
    const Vestra::SceneNodeRootRef root = parse(include("a.xml") + include("b.xml"));
    for (uint32_t shift : {10000000u, 20000000u, 30000000u})
    {
        ASSERT_NE(root->findNode(shift + 5), nullptr) << shift;
        const Vestra::SceneNode* model = root->findNode(shift + 6);
        ASSERT_NE(model, nullptr) << shift;
        EXPECT_EQ(static_cast<const SceneNodeModel*>(model)->geometry_uid, shift + 5);
    }
    EXPECT_EQ(root->findNode(5), nullptr);
    EXPECT_TRUE(parser.include_stack.empty());
}

TEST_F(SceneParserIncludesTest, AClashInsideAnIncludeNamesTheFile)
{
    dir.write("a.xml", "<scenedata>" + kMeshAndModel + "</scenedata>");
    // With the offset off, UIDs 5 and 6 occur both in the scene and in a.xml, and two warnings are
    // expected.
    parse(kMeshAndModel + include("a.xml", false));
    ASSERT_EQ(parser.getWarnings().size(), 2u);
    const std::string w = parser.getWarnings()[0].toStdString();
    const std::string tail = " (In included file '" + dir.file("a.xml") + "')";
    ASSERT_GE(w.size(), tail.size());
    EXPECT_EQ(w.substr(w.size() - tail.size()), tail) << w;
}

TEST_F(SceneParserIncludesTest, CyclesAndDeepNestingFailNamingTheChain)
{
    dir.write("self.xml", "<scenedata>" + include("self.xml") + "</scenedata>");
    EXPECT_EQ(failure(include("self.xml")),
              "Include cycle: '" + dir.file("self.xml") + "' -> '" + dir.file("self.xml") + "'.");

    dir.write("x.xml", "<scenedata>" + include("y.xml") + "</scenedata>");
    dir.write("y.xml", "<scenedata>" + include("./x.xml") + "</scenedata>");
    // The path "./x.xml" is spelled differently from "x.xml" but still closes the cycle, and the
    // message keeps the spelling used. The chain starts at x.xml, so nothing of the failed parse
    // above is left in it.
    EXPECT_EQ(failure(include("x.xml")), "Include cycle: '" + dir.file("x.xml") + "' -> '" +
                                             dir.file("y.xml") + "' -> '" + dir.file("./x.xml") +
                                             "'.");

    // 70 distinct files in a chain: deeper than the bound, yet no cycle.
    for (int i = 0; i < 70; ++i)
        dir.write("d" + std::to_string(i) + ".xml",
                  "<scenedata>" + include("d" + std::to_string(i + 1) + ".xml") + "</scenedata>");
    dir.write("d70.xml", "<scenedata/>");
    const std::string m = failure(include("d0.xml"));
    // The chain from d0.xml to d64.xml is 65 files long, one more than the bound, so the message
    // must begin with the first and end with the second.
    EXPECT_EQ(m.rfind("Includes nested deeper than 64: '" + dir.file("d0.xml") + "' -> '", 0), 0u)
        << m;
    EXPECT_NE(m.find("'" + dir.file("d64.xml") + "'."), std::string::npos) << m;
}

TEST_F(SceneParserIncludesTest, OtherFailures)
{
    dir.write("scene_top.xml", "<scene/>");
    EXPECT_EQ(failure(include("scene_top.xml")),
              "Could not find root 'scenedata' element in file '" + dir.file("scene_top.xml") +
                  "'.");
    // An offset that would reach the "no UID" value: the 430th include.
    std::string many;
    dir.write("empty.xml", "<scenedata/>");
    for (int i = 0; i < 430; ++i)
        many += include("empty.xml");
    // Shifts are multiples of 10000000: 429 of them give 4290000000, which still fits in 32 bits,
    // while 430 give 4300000000, above 4294967295.
    EXPECT_EQ(failure(many), "Include number 430 would offset UIDs past the largest UID.");
}

} // namespace
