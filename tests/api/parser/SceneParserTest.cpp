/*
 * Checks how scene files, material files and render settings are turned into scene nodes, and pins
 * the exact text of errors and warnings. Most tests use a fixture that creates a temporary scene
 * directory with an inifile.xml in a subdirectory, writes XML there and runs the parser on it.
 * Failures are compared through the thrown message, and lesser problems through the list of
 * warnings the parser keeps. Some tests skip the files and call the element readers directly, or
 * fill the parser's public maps and stacks by hand to bring about a given state. The last two
 * tests need no fixture: one reads the real inifile and one checks path joining.
 */
#include "api/parser/SceneParser.h"

#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/VestraXMLDoc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using Vestra::SceneDirectories;
using Vestra::SceneNodeRenderSettings;
using Vestra::SceneNodeRenderSettingsRef;
using Vestra::SceneNodeRootRef;
using Vestra::SceneParser;
using Vestra::String;

// Copies the warnings to std::string, so a test can compare the whole list at once, order
// included.
std::vector<std::string> warnings(const SceneParser& p)
{
    std::vector<std::string> w;
    for (const String& s : p.getWarnings())
        w.push_back(s.toStdString());
    return w;
}

// Runs f and returns the text of the SceneParserExcep it throws. An exception of another type is
// not caught here and fails the test, so a matching message also proves the exception type. If f
// throws nothing, the fixed text returned makes the comparison fail with a readable reason.
template <class F> std::string messageOf(F f)
{
    try
    {
        f();
    }
    catch (const SceneParserExcep& e)
    {
        return e.what();
    }
    return "no exception";
}

// Gives the element context that error messages end with. Tests that build their expected text
// from it check which element is reported, while the literal messages elsewhere in the tests pin
// the wording of the context.
std::string ctx(pugi::xml_node n)
{
    return SceneParseUtils::getElementContext(n).toStdString();
}

// A scene directory and a settings directory of their own for each test.
class SceneParserTest : public ::testing::Test
{
protected:
    // The inifile must exist before parse() is called, because parseSceneFile reads it from the
    // settings directory and throws when it is missing. A failed ASSERT here makes gtest skip the
    // test body.
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char templ[] = "/tmp/vestra_parser_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(templ));
        dir = templ;
        settings_dir = dir + "/res";
        ASSERT_EQ(0, system(("mkdir -p '" + settings_dir + "'").c_str()));
        writeFile(settings_dir + "/inifile.xml", "<config><renderer_settings/></config>");
        dirs.scene_directory = String(dir);
        dirs.settings_directory = String(settings_dir);
    }

    // The settings directory lies inside dir and goes with it. gtest calls this after a failed
    // assertion as well, so failing tests leave nothing behind.
    void TearDown() override { (void)system(("rm -rf '" + dir + "'").c_str()); }

    static void writeFile(const std::string& path, const std::string& text)
    {
        // Binary mode keeps line ends as given. The stream is closed when the function returns, so
        // the whole text is on disk before the parser opens the file.
        std::ofstream f(path, std::ios::binary);
        f << text;
    }

    // Writes the text into the scene directory and returns the full path. A second call with the
    // same name replaces the file, which is what repeated parse() calls in one test do with s.vrs.
    std::string scene(const std::string& text, const std::string& name = "s.vrs")
    {
        writeFile(dir + "/" + name, text);
        return dir + "/" + name;
    }

    // settings_text holds bare setting elements such as <width>300</width>; the parser wraps them
    // in a config document itself. Left empty, it overrides nothing.
    SceneNodeRootRef parse(SceneParser& parser, const std::string& text,
                           const std::string& settings_text = "")
    {
        return parser.parseSceneFile(String(scene(text)), dirs, String(settings_text));
    }

    std::string dir;
    std::string settings_dir;
    SceneDirectories dirs;
};

SceneNodeRenderSettingsRef renderSettings(const SceneNodeRootRef& root)
{
    return root->getRenderSettings().downcast<SceneNodeRenderSettings>();
}

int countOfType(const SceneNodeRootRef& root, Vestra::SceneNodeType type)
{
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const Vestra::SceneNodeRef& node : root->nodes)
        n += node->getType() == type;
    return n;
}

TEST_F(SceneParserTest, EmptySceneGetsBackgroundAndMergedDefaultSettings)
{
    // Replaces the empty inifile from SetUp, so that one setting comes from the file and the rest
    // from the defaults.
    writeFile(settings_dir + "/inifile.xml",
              "<config><renderer_settings><height>500</height></renderer_settings></config>");
    SceneParser parser;
    const SceneNodeRootRef root = parse(parser, "<scene/>");
    EXPECT_EQ(0u, root->getUID());
    // The scene names no nodes, so both of these were added by the parser.
    ASSERT_EQ(2u, root->nodes.size());
    EXPECT_EQ(1, countOfType(root, Vestra::SceneNodeType::BackgroundSettings));
    EXPECT_EQ(1, countOfType(root, Vestra::SceneNodeType::RenderSettings));
    EXPECT_EQ("Background Settings", root->getBackgroundSettings()->getName().toStdString());

    const SceneNodeRenderSettingsRef rs = renderSettings(root);
    EXPECT_EQ("Render Settings", rs->getName().toStdString());
    // Being in the node list is not enough: the node must also be found by its UID and point back
    // to the root as its parent.
    EXPECT_EQ(rs.getPointer(), root->findNode(rs->getUID()));
    EXPECT_EQ(root.getPointer(), rs->getParent());

    // Every default, the inifile's height over it.
    const SceneNodeRenderSettingsRef d = SceneNodeRenderSettings::getDefaults();
    d->height.set(500);
    // UID and name belong to the node and not to its settings. They are copied over so that the
    // XML comparison below can differ in settings alone.
    d->setUID(rs->getUID());
    d->setName(rs->getName());
    EXPECT_EQ(d->writeXMLString().toStdString(), rs->writeXMLString().toStdString());
    // The width comes from the defaults and the height from the inifile, which shows that the
    // merge works per setting and does not swap whole nodes.
    EXPECT_EQ(800, rs->width.value);
    EXPECT_EQ(500, rs->height.value);
    EXPECT_FALSE(rs->zero_alpha_outside_region.value);
    ASSERT_TRUE(rs->white_point.nonNull());
    EXPECT_EQ(1.0 / 3.0, rs->white_point->x);
    EXPECT_TRUE(warnings(parser).empty());
}

// The eight rows are all the on and off combinations of the three optional sources. Each source
// gives its own width and splat filter, so the result tells which one won. With inifile and
// settings text on, width goes from 800 to 100 to 300, while halt_time stays at the inifile's 7.
TEST_F(SceneParserTest, SettingsPrecedence)
{
    // defaults < inifile.xml < the scene's settings < the settings text, setting by setting.
    struct Case
    {
        // Which sources take part in this row; the two numbers after them are the expected
        // results.
        bool ini, scene, text;
        int32_t width;
        int32_t splat_type;
    };
    const Case cases[] = {
        {false, false, false, 800, Vestra::SplatFilter::FAST_BOX},
        {true, false, false, 100, Vestra::SplatFilter::BOX},
        {false, true, false, 200, Vestra::SplatFilter::RADIAL},
        {false, false, true, 300, Vestra::SplatFilter::MN_CUBIC},
        {true, true, false, 200, Vestra::SplatFilter::RADIAL},
        {true, false, true, 300, Vestra::SplatFilter::MN_CUBIC},
        {false, true, true, 300, Vestra::SplatFilter::MN_CUBIC},
        {true, true, true, 300, Vestra::SplatFilter::MN_CUBIC},
    };
    for (const Case& c : cases)
    {
        // Labels failures with the three flags, for example 101 for inifile and settings text
        // without scene settings.
        SCOPED_TRACE(std::to_string(c.ini) + std::to_string(c.scene) + std::to_string(c.text));
        // Written anew for each row, since the file from the row before would otherwise still be
        // there.
        writeFile(settings_dir + "/inifile.xml",
                  c.ini ? "<config><renderer_settings><width>100</width><splat_filter><box/>"
                          "</splat_filter><halt_time>7</halt_time></renderer_settings></config>"
                        : "<config><renderer_settings/></config>");
        const std::string s = c.scene ? "<scene><renderer_settings><uid>9</uid><width>200</width>"
                                        "<splat_filter><radial/></splat_filter>"
                                        "</renderer_settings></scene>"
                                      : "<scene/>";
        const std::string t = c.text ? "<width>300</width><splat_filter><mn_cubic><blur>1</blur>"
                                       "<ring>0</ring></mn_cubic></splat_filter>"
                                     : "";
        SceneParser parser;
        const SceneNodeRootRef root = parse(parser, s, t);
        // Still one background and one settings node: the sources are merged into a single node
        // and not added side by side.
        ASSERT_EQ(2u, root->nodes.size());
        const SceneNodeRenderSettingsRef rs = renderSettings(root);
        EXPECT_EQ(c.width, rs->width.value);
        // The filter is a nested element, and its type must follow the same order as the plain
        // width.
        EXPECT_EQ(c.splat_type, rs->splat_filter->getType());
        // A setting no later source gives keeps the inifile's value.
        EXPECT_EQ(c.ini ? 7.0 : -1.0, rs->halt_time.value);
        // No source gives a height, so the default must come through in each row.
        EXPECT_EQ(600, rs->height.value);
        // The scene's settings carry UID 9, and the merged node has to keep it so that it can
        // still be found under the UID from the file.
        if (c.scene)
        {
            EXPECT_EQ(9u, rs->getUID());
        }
    }
}

TEST_F(SceneParserTest, SettingsTextErrors)
{
    SceneParser parser;
    // The wrapper that the parser puts around the settings text. Messages quote the wrapped
    // document, so the expected strings must contain it too.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><config><renderer_settings>";
    const std::string tail = "</renderer_settings></config>";

    const std::string bad_xml = head + "<width>64</height>" + tail;
    EXPECT_EQ("Error while parsing XML: '" + bad_xml + "': Start-end tags mismatch",
              messageOf([&] { parse(parser, "<scene/>", "<width>64</height>"); }));

    // Well-formed XML with a bad value fails later than bad_xml does, in the integer reader. The
    // message therefore names the '--settings' argument, the element and then the whole XML.
    const std::string bad_value = head + "<width>x</width>" + tail;
    EXPECT_EQ("Error while parsing '--settings' argument: Failed to parse integer from 'x'.  "
              "(In element 'config / renderer_settings / width'):\n<width>x</width>\n (XML '" +
                  bad_value + "')",
              messageOf([&] { parse(parser, "<scene/>", "<width>x</width>"); }));

    // The settings-document reader on its own.
    EXPECT_EQ("could not find root 'config' element in XML '<other/>'",
              messageOf([&] { parser.parseConfigSettings(String("<other/>")); }));
    EXPECT_EQ("could not find 'renderer_settings' element in XML '<config/>'",
              messageOf([&] { parser.parseConfigSettings(String("<config/>")); }));
    const SceneNodeRenderSettingsRef n = parser.parseConfigSettings(
        String("<config><renderer_settings><gpu>true</gpu></renderer_settings></config>"));
    // is_set records that the text gave this setting, which the value alone does not tell.
    EXPECT_TRUE(n->gpu.is_set);
}

// Goes through the ways reading can fail, in order: no file, wrong root, no settings element,
// value out of range. Each message must start with the same prefix, so that the user knows the
// scene file is not at fault.
TEST_F(SceneParserTest, InifileErrors)
{
    const std::string ini = settings_dir + "/inifile.xml";
    std::remove(ini.c_str());
    std::string doc_message;
    try
    {
        // Opening the missing file directly yields the message to expect, so the test does not
        // depend on the wording of the XML document class.
        VestraXMLDoc doc(ini);
    }
    catch (const VestraXMLDocExcep& e)
    {
        doc_message = e.what();
    }
    // Without this check, an inifile that was not really removed would leave the expected text
    // empty.
    ASSERT_FALSE(doc_message.empty());
    SceneParser parser;
    EXPECT_EQ("Error reading inifile.xml: " + doc_message,
              messageOf([&] { parse(parser, "<scene/>"); }));

    writeFile(ini, "<other/>");
    EXPECT_EQ("Error reading inifile.xml: Could not find root 'config' element in file '" + ini +
                  "'.",
              messageOf([&] { parse(parser, "<scene/>"); }));

    writeFile(ini, "<config/>");
    EXPECT_EQ("Error reading inifile.xml: Failed to find expected element 'renderer_settings'.  "
              "(In element 'config'):\n<config />\n",
              messageOf([&] { parse(parser, "<scene/>"); }));

    // -5 is a valid integer, so parsing succeeds and the range check fails afterwards. That check
    // reports the enclosing renderer_settings element, not width.
    writeFile(ini, "<config><renderer_settings><width>-5</width></renderer_settings></config>");
    EXPECT_EQ("Error reading inifile.xml: width must be >= 0.    (In element 'config / "
              "renderer_settings'):\n<renderer_settings>\n\t<width>-5</width>\n"
              "</renderer_settings>\n",
              messageOf([&] { parse(parser, "<scene/>"); }));
}

// A fault inside the document ends with the path and XML of the offending element. A wrong root
// element is reported by name alone.
TEST_F(SceneParserTest, DocumentErrorsEndWithTheMetadataLine)
{
    SceneParser parser;
    EXPECT_EQ("Unknown element type: 'foo'  (In element 'scene / foo'):\n<foo />\n",
              messageOf([&] { parse(parser, "<scene><foo/></scene>"); }));
    EXPECT_EQ("Invalid root element 'scenedata'",
              messageOf([&] { parse(parser, "<scenedata/>"); }));
    EXPECT_EQ("Failed to parse integer from 'x'.  (In element 'scene / renderer_settings / "
              "width'):\n<width>x</width>\n",
              messageOf(
                  [&]
                  {
                      parse(parser, "<scene><renderer_settings><width>x</width></renderer_settings>"
                                    "</scene>");
                  }));

    const std::string missing = dir + "/missing.vrs";
    std::string doc_message;
    try
    {
        VestraXMLDoc doc(missing);
    }
    catch (const VestraXMLDocExcep& e)
    {
        doc_message = e.what();
    }
    // For the scene file itself the document error is passed on unchanged, without a prefix like
    // the inifile's.
    EXPECT_EQ(doc_message,
              messageOf([&] { parser.parseSceneFile(String(missing), dirs, String()); }));
}

// A null pointer is accepted and gives a text of its own. Otherwise the fields are joined by ' | '
// in a fixed order, and the note is left out.
TEST_F(SceneParserTest, MetadataLine)
{
    EXPECT_EQ("No Metadata.", Vestra::describeSceneMetadata(nullptr).toStdString());
    Vestra::Reference<Vestra::SceneNodeMetaData> m(new Vestra::SceneNodeMetaData());
    m->exporter = "Exp 1";
    m->platform = "Linux";
    m->author = "A. Author";
    m->description = "desc";
    m->created_date = "2026-12-16";
    m->note = "not shown";
    EXPECT_EQ("Scene metadata: \t\t\tExporter: Exp 1 | Platform: Linux | Author: A. Author | "
              "Description: desc | Date created: 2026-12-16",
              Vestra::describeSceneMetadata(m.getPointer()).toStdString());
}

TEST_F(SceneParserTest, CommentsAndBlankTextBetweenElementsAreSkipped)
{
    SceneParser parser;
    const SceneNodeRootRef root =
        parse(parser, "<?xml version=\"1.0\"?>\n<!-- a scene -->\n<scene>\n\t<!-- c -->\n\t"
                      "<renderer_settings><width>64</width></renderer_settings>\n</scene>\n");
    // A width of 64 shows that the reader got past the comments to the settings. The count of 2 is
    // this node plus the added background, so no node was made from a comment or from white space.
    EXPECT_EQ(64, renderSettings(root)->width.value);
    EXPECT_EQ(2u, root->nodes.size());
}

TEST_F(SceneParserTest, UIDClashWarns)
{
    // The xml_node values below are handles into this document, so it has to outlive them.
    pugi::xml_document doc;
    doc.load_string("<scene><renderer_settings><uid>5</uid><name>A</name></renderer_settings>"
                    "<renderer_settings><uid>5</uid><name>B</name></renderer_settings>"
                    "<renderer_settings><name>C</name></renderer_settings></scene>");
    const pugi::xml_node a = doc.child("scene").first_child();
    SceneParser parser;
    SceneNodeRootRef root(new Vestra::SceneNodeRoot());
    // Calling the element reader directly on a bare root avoids the background and default
    // settings that a full parse adds, so the node counts here are exact.
    parser.parseSceneElement(a, dirs, root, 0);
    parser.parseSceneElement(a.next_sibling(), dirs, root, 0);
    EXPECT_EQ(std::vector<std::string>{"While inserting node with UID 5 (name 'B', type Render "
                                       "Settings):  Node with that UID already present in scene "
                                       "(name 'A', type Render Settings)."},
              warnings(parser));
    // A clash is no error: both nodes stay in the list, but a lookup by UID now finds the later
    // one.
    ASSERT_EQ(2u, root->nodes.size());
    EXPECT_EQ("B", root->findNode(5)->getName().toStdString());

    // Inside an included file the warning names it; a node without UID gets the next free one.
    parser.include_stack.push_back(String("/scenes/inc.pvrs"));
    parser.parseSceneElement(a, dirs, root, 0);
    EXPECT_EQ("While inserting node with UID 5 (name 'A', type Render Settings):  Node with that "
              "UID already present in scene (name 'B', type Render Settings). (In included file "
              "'/scenes/inc.pvrs')",
              warnings(parser).back());
    // 5 is the highest UID in the scene so far, so the node without one gets 6. That causes no
    // clash, and the count of warnings stays at 2.
    parser.parseSceneElement(a.next_sibling().next_sibling(), dirs, root, 0);
    EXPECT_EQ(6u, root->nodes.back()->getUID());
    EXPECT_EQ(2u, warnings(parser).size());

    // An identifier offset raises the UIDs before the check.
    parser.parseSceneElement(a, dirs, root, 10);
    // 5 from the file plus the offset 10 gives 15, which is free, so the same element that clashed
    // before now goes in without a warning.
    EXPECT_EQ(15u, root->nodes.back()->getUID());
    EXPECT_EQ(2u, warnings(parser).size());
}

// The root holds UID 0. Inserting a node with that UID first records the ordinary clash warning,
// and the parse then fails with an exception.
TEST_F(SceneParserTest, UIDZeroClashesWithTheRoot)
{
    SceneParser parser;
    EXPECT_EQ("Node UID 0 is reserved for the scene root.",
              messageOf(
                  [&]
                  {
                      parse(parser, "<scene><renderer_settings><uid>0</uid></renderer_settings>"
                                    "</scene>");
                  }));
    // The warnings stay readable after the exception, because the list is not cleared until the
    // next document is begun.
    EXPECT_EQ(std::vector<std::string>{"While inserting node with UID 0 (name 'Render Settings', "
                                       "type Render Settings):  Node with that UID already "
                                       "present in scene (name 'Scene', type Root)."},
              warnings(parser));
}

TEST_F(SceneParserTest, NothingPassesFromOneDocumentToTheNext)
{
    SceneParser parser;
    // An unknown element among the settings gives a warning and no exception, so this first parse
    // leaves one behind for the second to clear.
    parse(parser, "<scene><renderer_settings><foo/></renderer_settings></scene>");
    EXPECT_EQ(1u, warnings(parser).size());

    // What a first document's readers left behind: names, layer names, a camera white point.
    Vestra::Reference<Vestra::SceneNodeMaterial> glass(new Vestra::SceneNodeMaterial());
    parser.material_name_map.findOrInsert(String("glass")) = glass;
    parser.addMaterialAlias(String("glass"), String("window"));
    parser.collected_white_point = Vec2d(0.25, 0.25);
    parser.collected_layer_settings.push_back(new Vestra::LayerSetting(String("old layer")));
    parser.include_stack.push_back(String("inc.vrs"));
    // Confirms that the alias resolves beforehand; otherwise the checks after the second parse
    // would pass without any reset.
    ASSERT_TRUE(parser.isMaterialNameDefined(String("window")));

    const SceneNodeRootRef root = parse(parser, "<scene/>");
    EXPECT_FALSE(parser.isMaterialNameDefined(String("glass")));
    EXPECT_FALSE(parser.isMaterialNameDefined(String("window")));
    EXPECT_TRUE(warnings(parser).empty());
    EXPECT_TRUE(parser.include_stack.empty());
    const SceneNodeRenderSettingsRef rs = renderSettings(root);
    // Back at the default 1/3: the 0.25 collected earlier must not leak into the new scene's
    // settings.
    EXPECT_EQ(1.0 / 3.0, rs->white_point->x);
    EXPECT_TRUE(rs->layer_settings.empty());

    // The material-file reader starts afresh too.
    parser.material_name_map.findOrInsert(String("glass")) = glass;
    Vestra::Vector<Vestra::SceneNodeRef> nodes;
    parser.parseSceneData(String(scene("<scenedata/>", "m.vrm")), nodes, dirs);
    EXPECT_FALSE(parser.isMaterialNameDefined(String("glass")));
    EXPECT_TRUE(nodes.empty());
}

TEST_F(SceneParserTest, SceneData)
{
    SceneParser parser;
    Vestra::Vector<Vestra::SceneNodeRef> nodes;
    nodes.push_back(Vestra::SceneNodeRef()); // kept: the reader appends
    parser.parseSceneData(
        String(scene("<scenedata><renderer_settings><name>one</name></renderer_settings>"
                     "<renderer_settings><uid>3</uid></renderer_settings></scenedata>",
                     "m.vrm")),
        nodes, dirs);
    // The null entry from before the call plus the two nodes read from the file.
    ASSERT_EQ(3u, nodes.size());
    EXPECT_EQ("one", nodes[1]->getName().toStdString());
    // Nodes read from a material file go into a plain list and not under a scene root, so they
    // have no parent yet.
    EXPECT_EQ(nullptr, nodes[1]->getParent());
    EXPECT_EQ(3u, nodes[2]->getUID());

    // The two file kinds are kept apart by their root element: 'scene' is refused here just as
    // parseSceneFile refuses 'scenedata'.
    EXPECT_EQ(
        "Unknown root element 'scene'",
        messageOf([&] { parser.parseSceneData(String(scene("<scene/>", "m.vrm")), nodes, dirs); }));

    // Text between the elements is read as an element of no name; the list is left as it was.
    pugi::xml_document doc;
    // The same text is loaded here a second time to get at the text node, whose context is part of
    // the expected message.
    doc.load_string("<scenedata><renderer_settings/>text</scenedata>");
    const pugi::xml_node text = doc.child("scenedata").last_child();
    EXPECT_EQ("Unknown element type: ''" + ctx(text),
              messageOf(
                  [&]
                  {
                      parser.parseSceneData(
                          String(scene("<scenedata><renderer_settings/>text</scenedata>", "m.vrm")),
                          nodes, dirs);
                  }));
    // The valid element before the stray text was not added either. A caller gets all nodes of a
    // file or none of them.
    EXPECT_EQ(3u, nodes.size());

    std::string doc_message;
    try
    {
        VestraXMLDoc missing(dir + "/none.vrm");
    }
    catch (const VestraXMLDocExcep& e)
    {
        doc_message = e.what();
    }
    EXPECT_EQ(doc_message,
              messageOf([&] { parser.parseSceneData(String(dir + "/none.vrm"), nodes, dirs); }));
}

TEST_F(SceneParserTest, MaterialNamesAndAliases)
{
    SceneParser parser;
    // The nodes are given no names here: lookups go by the map key, and the three objects serve to
    // tell which entry was found.
    Vestra::Reference<Vestra::SceneNodeMaterial> glass1(new Vestra::SceneNodeMaterial());
    Vestra::Reference<Vestra::SceneNodeMaterial> glass2(new Vestra::SceneNodeMaterial());
    Vestra::Reference<Vestra::SceneNodeMaterial> steel(new Vestra::SceneNodeMaterial());

    EXPECT_EQ("No such material defined 'glass'",
              messageOf([&] { parser.getMaterialByName(String("glass")); }));
    parser.material_name_map.findOrInsert(String("glass")) = glass1;
    EXPECT_EQ(glass1, parser.getMaterialByName(String("glass")));
    // A later material of the same name replaces the earlier one.
    parser.material_name_map.findOrInsert(String("glass")) = glass2;
    EXPECT_EQ(glass2, parser.getMaterialByName(String("glass")));

    parser.material_name_map.findOrInsert(String("steel")) = steel;
    // The alias is made after glass2 replaced glass1, so it must lead to glass2.
    parser.addMaterialAlias(String("glass"), String("pane"));
    EXPECT_TRUE(parser.isMaterialNameDefined(String("pane")));
    EXPECT_EQ(glass2, parser.getMaterialByName(String("pane")));
    // An existing alias stays.
    parser.addMaterialAlias(String("steel"), String("pane"));
    EXPECT_EQ(glass2, parser.getMaterialByName(String("pane")));
    // A name that is only an alias gives no alias.
    parser.addMaterialAlias(String("pane"), String("window"));
    EXPECT_FALSE(parser.isMaterialNameDefined(String("window")));
    EXPECT_EQ("No such material defined 'window'",
              messageOf([&] { parser.getMaterialByName(String("window")); }));
    // A material named like an alias is found first.
    parser.material_name_map.findOrInsert(String("pane")) = steel;
    EXPECT_EQ(steel, parser.getMaterialByName(String("pane")));
    // Names are case-sensitive: 'glass' is defined and 'Glass' is not.
    EXPECT_FALSE(parser.isMaterialNameDefined(String("Glass")));
}

TEST_F(SceneParserTest, ParserFormsOfTheReaders)
{
    pugi::xml_document doc;
    // In the data, v holds one number too few for a Vec3, and w too many for both a Vec3 and a
    // Vec2. The path has white space around it and one blank inside.
    doc.load_string("<r><p><u>x</u><path> \t a b.png \n</path><v>1 2</v><w>1 2 3 4</w>"
                    "<q><a/><b/></q></p></r>");
    const pugi::xml_node p = doc.child("r").child("p");

    // Missing child: the parent's context twice.
    EXPECT_EQ("could not find element 'none'." + ctx(p) + ctx(p),
              messageOf([&] { SceneParser::getChildUInt(p, "none"); }));
    // The context is added at two levels: parseUInt appends the child's, then getChildUInt appends
    // the parent's. Calling parseUInt alone, as below, gives the first one only.
    EXPECT_EQ("Failed to parse unsigned integer from 'x'." + ctx(p.child("u")) + ctx(p),
              messageOf([&] { SceneParser::getChildUInt(p, "u"); }));
    EXPECT_EQ("Failed to parse unsigned integer from 'x'." + ctx(p.child("u")),
              messageOf([&] { SceneParser::parseUInt(p.child("u")); }));
    // Reading as a path trims the white space at both ends but keeps the blank inside the name;
    // reading as a string changes nothing.
    EXPECT_EQ("a b.png", SceneParser::getChildPath(p, "path").toStdString());
    EXPECT_EQ(" \t a b.png \n", SceneParser::getChildString(p, "path").toStdString());
    EXPECT_EQ("could not find element 'none'." + ctx(p),
              messageOf([&] { SceneParser::getChildPath(p, "none"); }));
    EXPECT_EQ("Failed to find expected element 'none'." + ctx(p),
              messageOf([&] { SceneParser::getChildElement(p, "none"); }));

    // readVec3 ends with the parent's context, getChildVec3 with the child's.
    EXPECT_EQ("Failed to parse Vec3 from '1 2'." + ctx(p),
              messageOf([&] { SceneParser::readVec3(p, "v"); }));
    EXPECT_EQ("Failed to parse Vec3 from '1 2'." + ctx(p.child("v")),
              messageOf([&] { SceneParser::getChildVec3(p, "v"); }));
    // Too many numbers is worded differently from too few: the values were read, but text was left
    // over.
    EXPECT_EQ("Parse error while parsing Vec3 from '1 2 3 4'." + ctx(p),
              messageOf([&] { SceneParser::readVec3(p, "w"); }));
    EXPECT_EQ("Parse error while parsing Vec2 from '1 2 3 4'." + ctx(p),
              messageOf([&] { SceneParser::readVec2(p, "w"); }));
    EXPECT_EQ("could not find element 'none'." + ctx(p),
              messageOf([&] { SceneParser::readVec3(p, "none"); }));
    EXPECT_EQ(2.0, SceneParser::readVec2(p, "v").y);
    EXPECT_EQ("Found unexpected element 'a' - Child element should be one of 'matrix', "
              "'axis_rotation'." +
                  ctx(p.child("q")),
              messageOf([&] { SceneParser::getChildRotationOrIdentity(p, "q"); }));
    // A missing element means no rotation and is allowed, whereas an element that is present with
    // an unknown child throws, as above.
    EXPECT_TRUE(SceneParser::getChildRotationOrIdentity(p, "none")->isIdentity());

    // The checks become one warning each and reading goes on.
    SceneParser parser;
    // The null pointer ends the list of allowed names, so it has to be there.
    const char* const names[] = {"a", nullptr};
    parser.checkForUnexpectedElements(p.child("q"), names);
    parser.checkChildElements(p.child("q"), names);
    // The element 'a' is itself empty. checkChildElements also demands that there is a child, so
    // this gives a warning although nothing unexpected was found.
    parser.checkChildElements(p.child("q").child("a"), names);
    EXPECT_EQ((std::vector<std::string>{
                  "Found unexpected element 'b'." + ctx(p.child("q")),
                  "Found unexpected element 'b' - Child element should be one of 'a'." +
                      ctx(p.child("q")),
                  "Failed to find child for element 'a' - Child should be one of 'a'." +
                      ctx(p.child("q").child("a"))}),
              warnings(parser));
}

// Reads the inifile in the source tree and the copy in the Resources directory next to the
// program's own directory, and requires that both give the same settings.
TEST(SceneParserShippedInifileTest, SetsNothingAndIsStagedBesideThePrograms)
{
    SceneParser parser;
    const SceneNodeRenderSettingsRef n =
        parser.parseIniFileSettings(String(std::string(VESTRA_SOURCE_DIR) + "/data"));
    const SceneNodeRenderSettingsRef empty(new SceneNodeRenderSettings());
    // The parser's result for a file that gives no settings equals a node with just the default
    // colour curves, so the expected node needs them as well.
    empty->setDefaultColourCurves();
    EXPECT_EQ(empty->writeXMLString().toStdString(), n->writeXMLString().toStdString());
    EXPECT_TRUE(warnings(parser).empty());

    char exe[4096];
    // readlink does not terminate the string. One byte is held back in the buffer so that the zero
    // written below still fits when the path fills it.
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(len, 0);
    exe[len] = '\0';
    // Cuts the program name off at the last slash, so /b/bin/tests gives /b/bin. Going by the
    // program's own path makes the result independent of the working directory.
    const std::string bin_dir = std::string(exe).substr(0, std::string(exe).rfind('/'));
    const SceneNodeRenderSettingsRef staged =
        parser.parseIniFileSettings(String(bin_dir + "/../Resources"));
    EXPECT_EQ(n->writeXMLString().toStdString(), staged->writeXMLString().toStdString());
}

TEST(SceneParserJoinPathTest, Table)
{
    struct Case
    {
        const char* dir;
        const char* name;
        const char* joined;
    };
    // An empty directory gives the name alone. Names that start with a slash, a backslash or a
    // drive letter count as absolute and are returned unchanged. The rest is plain joining with
    // one slash: a doubled slash or a '..' is not tidied up.
    const Case cases[] = {
        {"", "a.png", "a.png"},
        {"/s", "a.png", "/s/a.png"},
        {"/s/", "a.png", "/s//a.png"},
        {"/s", "/abs/a.png", "/abs/a.png"},
        {"/s", "\\win\\a", "\\win\\a"},
        {"/s", "c:/a.png", "c:/a.png"},
        {"/s", "../up.png", "/s/../up.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.joined, Vestra::joinPath(String(c.dir), String(c.name)).toStdString())
            << c.dir << " + " << c.name;
}

} // namespace
