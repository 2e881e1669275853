/*
 * Checks a metadata node from three sides: the exact XML text it writes, what outside parsers read
 * back from that text, and how it behaves under clone, comparison and two operation passes. xmlOf
 * produces the text for the exact comparisons, so the expected strings fix element order, tabs and
 * the final newline. The parser test writes that text to a scratch file and needs xmllint and a
 * Python 3 with lxml on the machine.
 */
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeOperation.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vestra;

namespace
{

std::string xmlOf(const SceneNode& node)
{
    return node.writeXMLString().toStdString();
}

TEST(SceneNodeMetaDataTest, NewNodeWritesEightEmptyElementsInOrder)
{
    SceneNodeMetaData m;
    m.setUID(1);
    EXPECT_EQ(xmlOf(m), "<metadata>\n"
                        "\t<uid>1</uid>\n"
                        "\t<name>Metadata</name>\n"
                        "\t<exporter></exporter>\n"
                        "\t<author></author>\n"
                        "\t<description></description>\n"
                        "\t<created_date></created_date>\n"
                        "\t<platform></platform>\n"
                        "\t<exporter_specific></exporter_specific>\n"
                        "\t<scene_name></scene_name>\n"
                        "\t<note></note>\n"
                        "</metadata>\n");
}

TEST(SceneNodeMetaDataTest, TextIsEscapedAndReadsBackUnchanged)
{
    SceneNodeMetaData m;
    m.setUID(2);
    m.exporter = "Exporter <3.1>";
    m.author = "O'Brien \"Bob\"";
    m.created_date = "yesterday, 5 pm";
    m.note = "salt & pepper";
    m.description = "line one\nline two";
    const std::string xml = xmlOf(m);
    EXPECT_NE(xml.find("\t<note>salt &amp; pepper</note>\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("\t<exporter>Exporter &lt;3.1&gt;</exporter>\n"), std::string::npos);

    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("m.xml", xml);
    EXPECT_EQ(ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status, 0);
    // Printing with repr keeps each value on one output line: the newline in the description shows
    // as \n, and the author, which holds both kinds of quote, comes back with its apostrophe
    // escaped.
    const auto r = ExternalTool::run(
        "/usr/bin/python3 -c \"from lxml import etree\n"
        "e = etree.parse('" +
        path +
        "').getroot()\n"
        "for n in ('exporter', 'author', 'description', 'created_date', 'note'):\n"
        "    print(repr(e.findtext(n)))\"");
    EXPECT_EQ(r.output, "'Exporter <3.1>'\n'O\\'Brien \"Bob\"'\n'line one\\nline two'\n"
                        "'yesterday, 5 pm'\n'salt & pepper'\n");
}

TEST(SceneNodeMetaDataTest, CloneEqualityAndOffset)
{
    SceneNodeMetaData m;
    m.setUID(3);
    m.scene_name = "Kitchen";
    m.platform = "Linux";
    SceneNodeRef copy = m.clone();
    ASSERT_TRUE(copy.nonNull());
    EXPECT_EQ(xmlOf(*copy), xmlOf(m));
    EXPECT_TRUE(m.equals(copy.getPointer()));
    // Each change is undone before the next, so each inequality has a single cause. A lone space
    // in an otherwise empty note already counts as a difference.
    static_cast<SceneNodeMetaData&>(*copy).scene_name = "Kitchen2";
    EXPECT_FALSE(m.equals(copy.getPointer()));
    static_cast<SceneNodeMetaData&>(*copy).scene_name = "Kitchen";
    static_cast<SceneNodeMetaData&>(*copy).note = " ";
    EXPECT_FALSE(m.equals(copy.getPointer()));

    // The offset is added to the node's own UID: 3 + 7 = 10.
    SceneNodeOperation op(SceneNodeOperation::OffsetUIDs);
    op.uidOffset = 7;
    m.process(op);
    EXPECT_EQ(m.getUID(), 10u);
    SceneNodeOperation collect(SceneNodeOperation::CollectDependencies);
    m.process(collect);
    EXPECT_EQ(collect.dependencies.size(), 0u);
}

} // namespace
