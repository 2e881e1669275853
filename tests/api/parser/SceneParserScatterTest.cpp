/*
 * Checks how SceneParser turns a scatter element into a SceneNodeScatter: a list of groups, the
 * inline form that makes one group from the element itself, the values taken when children are
 * absent, the shader, and the texts of errors and warnings. A test builds a small XML element,
 * hands it to parseScatter() with the base directory "/s" and compares the node's fields, the
 * exception text or the parser's warning list. Expected messages end in ctx() of the element at
 * fault, so they also fix which element the parser blames.
 */
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/parser/SceneParser.h"
#include "api/materials/ShaderInfo.h"
#include "tests/api/parser/SceneParserElementFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Vestra::NO_UID;
using Vestra::ProtoObjectGroup;
using Vestra::Reference;
using Vestra::SceneNodeScatter;
using Vestra::SceneParser;
using Vestra::String;

class SceneParserScatterTest : public SceneParserElementFixture
{
protected:
    // Wraps the given children in a scatter element, so a test spells out just the content. Tests
    // that compare messages call element() and parseScatter() themselves, because they need the
    // element afterwards to build the expected context.
    Reference<SceneNodeScatter> scatter(const std::string& body)
    {
        return parser.parseScatter(element("<scatter>" + body + "</scatter>"), String("/s"));
    }

    // Copies the UIDs into a std::vector, so EXPECT_EQ can compare them with a literal list in one
    // step, order and count included.
    static std::vector<uint32_t> materialUIDs(const ProtoObjectGroup& g)
    {
        return std::vector<uint32_t>(g.material_uids.begin(), g.material_uids.end());
    }
};

TEST_F(SceneParserScatterTest, GroupForm)
{
    // The list holds three groups and a stray "other" between the first and second. Groups are
    // made from the "proto_object_group" children alone, so the size below is 3 and not 4, and the
    // stray child gives no warning.
    const Reference<SceneNodeScatter> s =
        scatter("<name>Grass</name><uid>30</uid><geometry_uid>99</geometry_uid>"
                "<proto_object_groups>"
                "<proto_object_group><prototype_object_uid>4</prototype_object_uid>"
                "<geometry_uid>5</geometry_uid><materials><material_uid>6</material_uid>"
                "</materials><weight>0.25</weight>"
                "<transform><axis_rotation><axis>0 0 1</axis><angle>1.5</angle>"
                "</axis_rotation></transform></proto_object_group>"
                "<other/>"
                "<proto_object_group><geometry_uid>8</geometry_uid><materials>"
                "<material_uid>7</material_uid><!-- slot 1 --><uid>3</uid>"
                "<material_uid>9</material_uid></materials></proto_object_group>"
                "<proto_object_group><geometry_uid>10</geometry_uid><materials/>"
                "<weight>2</weight></proto_object_group>"
                "</proto_object_groups>"
                "<target_object_uid>12</target_object_uid><density>50</density><seed>-7</seed>"
                "<view_culling>true</view_culling><orient_normal>true</orient_normal>"
                "<scale_std_dev>0.1</scale_std_dev><height_std_dev>0.2</height_std_dev>"
                "<evenness>0.7</evenness><z_offset>0.25</z_offset>");
    EXPECT_EQ(s->getName().toStdString(), "Grass");
    EXPECT_EQ(s->getUID(), 30u);
    EXPECT_TRUE(s->shader.isNull());
    // An ASSERT, because the code below indexes groups 0 to 2 and must not run on a shorter list.
    ASSERT_EQ(s->proto_object_groups.size(), 3u);

    // A prototype wins over a geometry given beside it.
    const ProtoObjectGroup& a = s->proto_object_groups[0];
    EXPECT_EQ(a.prototype_object_uid, 4u);
    EXPECT_EQ(a.geometry_uid, NO_UID);
    // The material list goes with the geometry: once the prototype is taken, the UID 6 given in
    // the element is dropped as well.
    EXPECT_TRUE(a.material_uids.empty());
    EXPECT_EQ(a.weight, 0.25);
    ASSERT_TRUE(a.transform.nonNull());
    EXPECT_EQ(a.transform->getType(), 1); // the axis rotation as written
    // Parsing leaves the direct references of this group empty; what it knows of other objects is
    // held as UIDs.
    EXPECT_TRUE(a.geometry.isNull());
    EXPECT_TRUE(a.materials.empty());

    const ProtoObjectGroup& b = s->proto_object_groups[1];
    EXPECT_EQ(b.prototype_object_uid, NO_UID);
    EXPECT_EQ(b.geometry_uid, 8u);
    // The "uid" 3 between the two entries is passed over. Only "material_uid" children count, and
    // they keep their document order.
    EXPECT_EQ(materialUIDs(b), (std::vector<uint32_t>{7, 9}));
    // A group without a weight gets 1, and one without a transform gets an identity transform
    // object rather than null. The inline form differs here: its transform stays null.
    EXPECT_EQ(b.weight, 1.0);
    ASSERT_TRUE(b.transform.nonNull());
    EXPECT_EQ(b.transform->getType(), 0);
    EXPECT_TRUE(b.transform->isIdentity());

    const ProtoObjectGroup& c = s->proto_object_groups[2];
    EXPECT_EQ(c.geometry_uid, 10u);
    // An empty "materials" element satisfies the reader and gives an empty list. Leaving the
    // element out is an error, as the Failures test shows.
    EXPECT_TRUE(c.material_uids.empty());
    EXPECT_EQ(c.weight, 2.0);

    EXPECT_EQ(s->target_object_uid, 12u);
    EXPECT_EQ(s->density, 50.0);
    // The seed is read as a signed integer, unlike the UIDs, for which a minus sign is an error.
    EXPECT_EQ(s->seed, -7);
    EXPECT_TRUE(s->view_culling);
    EXPECT_TRUE(s->orient_normal);
    EXPECT_EQ(s->scale_std_dev, 0.1);
    EXPECT_EQ(s->height_std_dev, 0.2);
    EXPECT_EQ(s->evenness, 0.7);
    EXPECT_EQ(s->z_offset, 0.25);
    // The top-level "geometry_uid" is accepted and, with groups present, not read.
    EXPECT_TRUE(parser.getWarnings().empty());
}

// Absent children take the reader's defaults, not the node constructor's (evenness 0.5 there).
TEST_F(SceneParserScatterTest, ReaderDefaults)
{
    // An empty "proto_object_groups" still selects the group form, so the node has no groups and
    // no geometry is asked for. Without that element the same content would fail for lack of a
    // "geometry_uid".
    const Reference<SceneNodeScatter> s =
        scatter("<name>S</name><proto_object_groups/><density>3</density>");
    EXPECT_EQ(s->getUID(), NO_UID);
    EXPECT_TRUE(s->proto_object_groups.empty());
    EXPECT_EQ(s->target_object_uid, NO_UID);
    EXPECT_EQ(s->target_material_uid, NO_UID);
    EXPECT_EQ(s->density, 3.0);
    EXPECT_EQ(s->seed, 1);
    EXPECT_FALSE(s->view_culling);
    EXPECT_FALSE(s->orient_normal);
    EXPECT_EQ(s->scale_std_dev, 0.0);
    EXPECT_EQ(s->height_std_dev, 0.0);
    EXPECT_EQ(s->evenness, 0.0);
    EXPECT_EQ(s->z_offset, 0.0);
    EXPECT_TRUE(parser.getWarnings().empty());
}

// The inline form: one group from the scatter element itself, weight 1 and no transform
// whatever the element says.
TEST_F(SceneParserScatterTest, InlineForm)
{
    // The entries 1 and 2 inside "materials" are used. The "material_uid" 77, the weight 0.3 and
    // the "proto_object_group" standing directly under the scatter are accepted without a warning
    // and change nothing.
    const Reference<SceneNodeScatter> geometry = scatter(
        "<name>S</name><geometry_uid>5</geometry_uid><materials><material_uid>1</material_uid>"
        "<material_uid>2</material_uid></materials><material_uid>77</material_uid>"
        "<weight>0.3</weight><proto_object_group/><density>1</density>");
    ASSERT_EQ(geometry->proto_object_groups.size(), 1u);
    const ProtoObjectGroup& g = geometry->proto_object_groups[0];
    EXPECT_EQ(g.prototype_object_uid, NO_UID);
    EXPECT_EQ(g.geometry_uid, 5u);
    EXPECT_EQ(materialUIDs(g), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(g.weight, 1.0);
    EXPECT_TRUE(g.transform.isNull());
    EXPECT_TRUE(parser.getWarnings().empty());

    // The inline form does not accept a "transform": it is reported as an unexpected child and the
    // group's transform stays null. The prototype needs no "materials" beside it.
    pugi::xml_node with_transform =
        element("<scatter><name>T</name><prototype_object_uid>6</prototype_object_uid>"
                "<transform><matrix>0 1 0 1 0 0 0 0 1</matrix></transform>"
                "<density>1</density></scatter>");
    const Reference<SceneNodeScatter> proto = parser.parseScatter(with_transform, String("/s"));
    ASSERT_EQ(proto->proto_object_groups.size(), 1u);
    EXPECT_EQ(proto->proto_object_groups[0].prototype_object_uid, 6u);
    EXPECT_EQ(proto->proto_object_groups[0].geometry_uid, NO_UID);
    EXPECT_TRUE(proto->proto_object_groups[0].transform.isNull());
    EXPECT_EQ(proto->proto_object_groups[0].weight, 1.0);
    // The list was checked to be empty above, so this one entry comes from the second parse.
    ASSERT_EQ(parser.getWarnings().size(), 1u);
    EXPECT_EQ(parser.getWarnings()[0].toStdString(),
              "Found unexpected element 'transform'." + ctx(with_transform));
}

// Comments kept by the XML reader sit between the material UIDs and are skipped.
TEST_F(SceneParserScatterTest, CommentsBetweenMaterialUIDs)
{
    // pugixml drops comments unless parse_comments is set, so the document is loaded here with
    // that flag to put a real comment node between the two entries. The document has to stay alive
    // while its nodes are in use, since they are handles into it.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<scatter><name>S</name><geometry_uid>3</geometry_uid>"
                                "<materials><material_uid>7</material_uid><!-- slot 1 -->"
                                "<material_uid>9</material_uid></materials>"
                                "<density>1</density></scatter>",
                                pugi::parse_default | pugi::parse_comments));
    const Reference<SceneNodeScatter> s = parser.parseScatter(doc.document_element(), String("/s"));
    ASSERT_EQ(s->proto_object_groups.size(), 1u);
    EXPECT_EQ(materialUIDs(s->proto_object_groups[0]), (std::vector<uint32_t>{7, 9}));
}

TEST_F(SceneParserScatterTest, ShaderIsReadAgainstTheBaseDirectory)
{
    // The outer "shader" element holds the source text in an inner "shader" and the include files
    // beside it. The relative name "lib.sor" is joined to the base directory "/s", which gives
    // "/s/lib.sor".
    const Reference<SceneNodeScatter> s =
        scatter("<name>S</name><shader><shader><![CDATA[def scale() real : 1.0]]></shader>"
                "<include>lib.sor</include></shader>"
                "<prototype_object_uid>1</prototype_object_uid><density>1</density>");
    ASSERT_TRUE(s->shader.nonNull());
    ASSERT_EQ(s->shader->includes.size(), 1u);
    EXPECT_EQ(s->shader->includes[0].toStdString(), "/s/lib.sor");
}

TEST_F(SceneParserScatterTest, Failures)
{
    // The expected text depends on the element, which exists only once the loop has built it, so a
    // row stores a function instead of a string. The lambdas capture nothing and therefore convert
    // to plain function pointers.
    struct Case
    {
        const char* body;
        // Builds the whole expected message from the scatter element.
        std::string (*expected)(pugi::xml_node scatter);
    };
    // Where neither groups nor a prototype are given, "geometry_uid" is looked up before
    // "materials", so the third row reports the geometry although both are absent. The value
    // 4294967296 is 2^32, one more than a 32-bit UID can hold.
    const std::vector<Case> cases = {
        {"<density>1</density><prototype_object_uid>1</prototype_object_uid>",
         [](pugi::xml_node s) { return "could not find element 'name'." + ctx(s); }},
        {"<name>S</name><prototype_object_uid>1</prototype_object_uid>",
         [](pugi::xml_node s) { return "could not find element 'density'." + ctx(s); }},
        // getChildUInt names the element twice.
        {"<name>S</name><density>1</density>", [](pugi::xml_node s)
         { return "could not find element 'geometry_uid'." + ctx(s) + ctx(s); }},
        {"<name>S</name><geometry_uid>2</geometry_uid><density>1</density>",
         [](pugi::xml_node s) { return "Failed to find expected element 'materials'." + ctx(s); }},
        {"<name>S</name><proto_object_groups><proto_object_group><weight>1</weight>"
         "</proto_object_group></proto_object_groups><density>1</density>",
         [](pugi::xml_node s)
         {
             // The context is that of the group lacking the child, not of the scatter, and it
             // appears twice just as in the inline form.
             const pugi::xml_node g = s.child("proto_object_groups").child("proto_object_group");
             return "could not find element 'geometry_uid'." + ctx(g) + ctx(g);
         }},
        {"<name>S</name><proto_object_groups><proto_object_group><geometry_uid>1"
         "</geometry_uid></proto_object_group></proto_object_groups><density>1</density>",
         [](pugi::xml_node s)
         {
             const pugi::xml_node g = s.child("proto_object_groups").child("proto_object_group");
             // Here the group's context comes once: the search for "materials" uses another
             // wording and adds no second context.
             return "Failed to find expected element 'materials'." + ctx(g);
         }},
        {"<name>S</name><geometry_uid>1</geometry_uid><materials><material_uid>7</material_uid>"
         "<material_uid>x7</material_uid></materials><density>1</density>",
         [](pugi::xml_node s)
         {
             // The last child is the entry holding "x7". The message points at that entry and not
             // at "materials" or at the valid 7 before it.
             const pugi::xml_node m = s.child("materials").last_child();
             return "Failed to parse unsigned integer from 'x7'." + ctx(m);
         }},
        {"<name>S</name><prototype_object_uid>-1</prototype_object_uid><density>1</density>",
         [](pugi::xml_node s)
         {
             // Two contexts follow the text: first the element holding the bad value, then its
             // parent. The scatter's own "uid" in the next row ends after the first one.
             return "Failed to parse unsigned integer from '-1'." +
                    ctx(s.child("prototype_object_uid")) + ctx(s);
         }},
        {"<name>S</name><uid>4294967296</uid><prototype_object_uid>1</prototype_object_uid>"
         "<density>1</density>",
         [](pugi::xml_node s)
         { return "Failed to parse unsigned integer from '4294967296'." + ctx(s.child("uid")); }},
        {"<name>S</name><prototype_object_uid>1</prototype_object_uid>"
         "<target_object_uid>t</target_object_uid><density>1</density>",
         [](pugi::xml_node s)
         {
             return "Failed to parse unsigned integer from 't'." +
                    ctx(s.child("target_object_uid")) + ctx(s);
         }},
        {"<name>S</name><prototype_object_uid>1</prototype_object_uid><density>1</density>"
         "<seed>1.5</seed>",
         [](pugi::xml_node s)
         { return "Parse error while parsing integer from '1.5'." + ctx(s.child("seed")); }},
        {"<name>S</name><prototype_object_uid>1</prototype_object_uid><density>1</density>"
         "<view_culling>yes</view_culling>",
         [](pugi::xml_node s) {
             // This message does not quote the offending text, unlike those for numbers; the
             // context alone tells where it stands.
             return "Invalid boolean value (Should be 'true' or 'false')." +
                    ctx(s.child("view_culling"));
         }},
        {"<name>S</name><proto_object_groups><proto_object_group><prototype_object_uid>1"
         "</prototype_object_uid><transform><matrix>1 0 0</matrix>"
         "</transform></proto_object_group></proto_object_groups><density>1</density>",
         [](pugi::xml_node s)
         {
             // The steps lead from "name" to "proto_object_groups", its group, the "transform" and
             // the "matrix". The matrix has three numbers, where the valid one in InlineForm has
             // nine, and the innermost element is the one blamed.
             return "syntax error while parsing Matrix." + ctx(s.first_child()
                                                                   .next_sibling()
                                                                   .first_child()
                                                                   .child("transform")
                                                                   .first_child());
         }},
    };
    for (const Case& c : cases)
    {
        // The element is kept in a variable because the parser and the expected-text function must
        // see the same node for their contexts to agree.
        pugi::xml_node s = element(std::string("<scatter>") + c.body + "</scatter>");
        EXPECT_EQ(messageOf([&] { parser.parseScatter(s, String("/s")); }), c.expected(s))
            << c.body;
    }
    EXPECT_TRUE(parser.getWarnings().empty());
}

TEST_F(SceneParserScatterTest, UnexpectedChildWarnsOnce)
{
    // Both "colour" and "size" are unknown, yet one warning is given, for the first in document
    // order. Unknown children do not stop the parse, which runs to its end here.
    pugi::xml_node s = element("<scatter><name>S</name><colour>1</colour><size>2</size>"
                               "<prototype_object_uid>1</prototype_object_uid>"
                               "<density>1</density></scatter>");
    parser.parseScatter(s, String("/s"));
    ASSERT_EQ(parser.getWarnings().size(), 1u);
    EXPECT_EQ(parser.getWarnings()[0].toStdString(), "Found unexpected element 'colour'." + ctx(s));
}

} // namespace
