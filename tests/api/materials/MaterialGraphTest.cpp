/*
 * Builds small scene graphs of material, medium and scatter nodes and checks how the references
 * between them are resolved, followed, replaced and written. A material starts with stored UIDs;
 * loadDependencies or a LinkReferences operation turns these into node links, and later passes and
 * queries follow the links. Tests therefore link first, set the links by hand, or show what
 * happens without them. Expected error messages and XML are compared in full, so wording and order
 * are part of what is fixed here.
 */
#include "api/host/BufferOStream.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/PathCountMap.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/materials/TextureUseMap.h"
#include "tests/api/materials/MaterialFixtures.h"
#include "tests/api/materials/ParamFixtures.h"
#include "tests/api/scene/TestNode.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace Vestra;
using ApiTest::constDP;
using ApiTest::errorOf;
using ApiTest::xmlOf;

// Puts a new M into a new node, adds the node to the root and returns the M before anything is
// linked, so the caller can still set its UIDs. The returned pointer is not counted: it is good
// only while the node lives and keeps this material.
template <class M>
M* addMaterial(SceneNodeRoot& root, SceneNodeUID uid, const char* name,
               Reference<SceneNodeMaterial>* node_out = nullptr)
{
    auto* node = new SceneNodeMaterial();
    Reference<SceneNodeMaterial> ref(node);
    M* m = new M();
    // The material goes in before setName, because setName also names the material the node holds
    // at that moment, as NodeNamesCloneAndEquality checks. In the other order M would keep its
    // constructor's name.
    node->material = Reference<Material>(m);
    node->setName(String(name));
    node->setUID(uid);
    root.addNode(SceneNodeRef(node));
    if (node_out)
        *node_out = ref;
    return m;
}

Reference<SceneNodeMedium> addMedium(SceneNodeRoot& root, SceneNodeUID uid, const char* name)
{
    Reference<SceneNodeMedium> m(new SceneNodeMedium());
    m->setUID(uid);
    m->setName(String(name));
    root.addNode(SceneNodeRef(m.getPointer()));
    return m;
}

// Copying into a standard vector lets a test compare the result with a braced list in one
// expression.
std::vector<SceneNodeUID> toStd(const Vector<SceneNodeUID>& v)
{
    return std::vector<SceneNodeUID>(v.begin(), v.end());
}

// The cast is unchecked, so the UID must belong to a material node that the test has added to this
// root.
SceneNodeMaterial* materialNode(SceneNodeRoot& root, SceneNodeUID uid)
{
    return static_cast<SceneNodeMaterial*>(root.findNode(uid));
}

// The scene of the main road: a medium, two diffuse components, a specular material in the
// medium, a blend, a sum, a coating and a double-sided thin material over the two diffuse
// nodes, and a scatter node whose target material is the first diffuse node.
struct Scene
{
    SceneNodeRoot root;
    Reference<SceneNodeMedium> medium;
    Reference<SceneNodeMaterial> red, green, glass, mix, total, coat, thin;
    Reference<SceneNodeScatter> scatter;

    Scene()
    {
        medium = addMedium(root, 1, "Water");
        addMaterial<DiffuseMaterial>(root, 2, "Red", &red);
        addMaterial<DiffuseMaterial>(root, 3, "Green", &green);
        auto* s = addMaterial<SpecularMaterial>(root, 4, "Glass", &glass);
        s->internal_medium_uid = 1;
        s->backface_emit = true;
        s->emission_sampling_factor = 2;
        auto* b = addMaterial<BlendMaterial>(root, 5, "Mix", &mix);
        b->a_mat_uid = 2;
        b->b_mat_uid = 3;
        auto* sum = addMaterial<SumMaterial>(root, 6, "Total", &total);
        // The list runs Green, then Red, against UID order, so results that follow the list can be
        // told from results sorted by UID.
        sum->mat_uids.push_back(3);
        sum->mat_uids.push_back(2);
        // Two empty slots, one for each stored UID. Linking fills slot i from mat_uids[i]: slot 0
        // gets node 3 and slot 1 gets node 2.
        sum->mat_nodes.resize(2);
        sum->weights.push_back(constDP(0.25));
        sum->weights.push_back(constDP(0.75));
        auto* c = addMaterial<CoatingMaterial>(root, 7, "Coat", &coat);
        c->substrate_material_uid = 2;
        auto* t = addMaterial<DoubleSidedThinMaterial>(root, 8, "Thin", &thin);
        t->front_material_uid = 2;
        t->back_material_uid = 3;
        scatter = Reference<SceneNodeScatter>(new SceneNodeScatter());
        scatter->setUID(9);
        ProtoObjectGroup g;
        // None of the nodes added here has UID 42, and linking this scene still completes.
        g.prototype_object_uid = 42;
        g.weight = 2;
        scatter->proto_object_groups.push_back(g);
        root.addNode(SceneNodeRef(scatter.getPointer()));
        // The scatter UID is stored on the material node and not on its material. Linking resolves
        // it to node 9 and writes the UID of Red back into that node.
        red->scatter_uids.push_back(9);
    }

    // These accessors cast without a check. They hold because the constructor gave each node
    // exactly this class, so a test that exchanges a node's material must not use them afterwards.
    SpecularMaterial& specular() { return static_cast<SpecularMaterial&>(*glass->material); }
    BlendMaterial& blend() { return static_cast<BlendMaterial&>(*mix->material); }
    SumMaterial& sum() { return static_cast<SumMaterial&>(*total->material); }
    CoatingMaterial& coating() { return static_cast<CoatingMaterial&>(*coat->material); }
    DoubleSidedThinMaterial& dst()
    {
        return static_cast<DoubleSidedThinMaterial&>(*thin->material);
    }
};

TEST(MaterialGraphTest, LoadDependenciesLinksEveryReference)
{
    Scene s;
    s.root.loadDependencies(String("/tmp/scene.vrs"));
    EXPECT_EQ(s.specular().medium_node.getPointer(), s.medium.getPointer());
    EXPECT_EQ(s.blend().a_node.getPointer(), s.red.getPointer());
    EXPECT_EQ(s.blend().b_node.getPointer(), s.green.getPointer());
    ASSERT_EQ(s.sum().mat_nodes.size(), 2u);
    EXPECT_EQ(s.sum().mat_nodes[0].getPointer(), s.green.getPointer());
    EXPECT_EQ(s.sum().mat_nodes[1].getPointer(), s.red.getPointer());
    EXPECT_EQ(s.coating().substrate_node.getPointer(), s.red.getPointer());
    EXPECT_EQ(s.dst().front_node.getPointer(), s.red.getPointer());
    EXPECT_EQ(s.dst().back_node.getPointer(), s.green.getPointer());
    // The scatter node was never told its target; the link pass set it from the material node that
    // lists UID 9.
    EXPECT_EQ(s.scatter->target_material_uid, 2u);
    // The red node is reached from the root's list and through four compound materials, and
    // still links its scatter node once.
    ASSERT_EQ(s.red->scatterNodes.size(), 1u);
    EXPECT_EQ(s.red->scatterNodes[0], s.scatter.getPointer());

    // A second pass changes nothing.
    s.root.loadDependencies(String("/tmp/scene.vrs"));
    // The scatter links are a list, so a pass that appended without looking for an existing link
    // would leave two entries here.
    EXPECT_EQ(s.red->scatterNodes.size(), 1u);
    EXPECT_EQ(s.sum().mat_nodes.size(), 2u);
}

// Prints one line for each child of the scene, so a test can compare a whole file as text. For a
// material it sets the known sibling tags aside and requires exactly one element to remain, which
// is the material type. References come out in the order of the tag tuple, not of the file,
// followed by sum components, scatter UIDs and the two sibling settings. A material with none of
// these leaves a space at the end of its line.
const char* const CHECK_SCRIPT = R"PY(
import sys
from lxml import etree
root = etree.parse(sys.argv[1]).getroot()
assert root.tag == 'scene'
for el in root:
    if el.tag != 'material':
        print(el.tag, el.findtext('uid'), el.findtext('name'))
        continue
    kids = [c.tag for c in el]
    typ = [c for c in el if c.tag not in ('uid', 'name', 'scatter_uids', 'backface_emit',
                                          'shadow_catcher', 'delta_emission',
                                          'emission_sampling_factor')]
    assert len(typ) == 1, kids
    t = typ[0]
    refs = []
    for tag in ('internal_medium_uid', 'internal_medium_name', 'a_mat_uid', 'b_mat_uid',
                'a_name', 'b_name', 'substrate_material_uid', 'substrate_material_name',
                'front_material_uid', 'front_material_name', 'back_material_uid',
                'back_material_name'):
        for c in t.findall(tag):
            refs.append(tag + '=' + c.text)
    for m in t.findall('mat'):
        for c in m:
            if c.tag != 'weight':
                refs.append(c.tag + '=' + c.text)
    first = el.find('scatter_uids')
    if first is not None:
        refs.append('scatter=' + ','.join(u.text for u in first.findall('uid')))
        refs.append('scatter_elements=%d' % len(el.findall('scatter_uids')))
    siblings = [c.tag + '=' + c.text for c in el if c.tag in ('backface_emit',
                'emission_sampling_factor')]
    print(el.tag, el.findtext('uid'), el.findtext('name'), t.tag, ' '.join(refs + siblings))
)PY";

// Checks that the file is well-formed, then returns what the script prints. Failures are recorded
// with EXPECT, not ASSERT, so the output still reaches the caller for comparison. Both paths stand
// between single quotes in the shell command and so must not contain one.
std::string judge(ExternalTool::ScratchDir& dir, const std::string& path)
{
    EXPECT_EQ(ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status, 0);
    const std::string script = dir.write("check.py", CHECK_SCRIPT);
    // The error stream is merged into the output, so a failed assertion in the script shows up
    // with its traceback in the test message.
    const auto r = ExternalTool::run("/usr/bin/python3 '" + script + "' '" + path + "' 2>&1");
    EXPECT_EQ(r.exit_status, 0) << r.output;
    return r.output;
}

TEST(MaterialGraphTest, SceneFileCarriesEveryReferenceInUIDMode)
{
    Scene s;
    s.root.loadDependencies(String("/tmp/scene.vrs"));
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("scene.vrs");
    s.root.writeSceneFile(String(path), false, nullptr);
    // The sum lists 3 before 2, as stored. The name Scatter is not set by the test; the node
    // brings it along.
    EXPECT_EQ(judge(dir, path),
              "medium 1 Water\n"
              "material 2 Red diffuse scatter=9 scatter_elements=1\n"
              "material 3 Green diffuse \n"
              "material 4 Glass specular internal_medium_uid=1 backface_emit=true "
              "emission_sampling_factor=2\n"
              "material 5 Mix blend a_mat_uid=2 b_mat_uid=3\n"
              "material 6 Total sum mat_uid=3 mat_uid=2\n"
              "material 7 Coat coating substrate_material_uid=2\n"
              "material 8 Thin double_sided_thin front_material_uid=2 back_material_uid=3\n"
              "scatter 9 Scatter\n");
}

TEST(MaterialGraphTest, SceneTextCarriesEveryReferenceInNameMode)
{
    Scene s;
    s.root.loadDependencies(String("/tmp/scene.vrs"));
    BufferOStream out;
    XMLWriteOptions o;
    o.writeUIDs = false;
    // XML allows the declaration only at the very start, so it goes into the stream before the
    // scene element.
    out.write(String("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"));
    s.root.writeXML(out, 0, o);
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("names.xml", out.getStdString());
    // Without UIDs the script finds no uid child in media and materials and prints None, while
    // material references appear as names. Scatter links are still written as UIDs, and the
    // scatter node still writes its own 9, so the two can be matched.
    EXPECT_EQ(judge(dir, path),
              "medium None Water\n"
              "material None Red diffuse scatter=9 scatter_elements=1\n"
              "material None Green diffuse \n"
              "material None Glass specular internal_medium_name=Water backface_emit=true "
              "emission_sampling_factor=2\n"
              "material None Mix blend a_name=Red b_name=Green\n"
              "material None Total sum mat_name=Green mat_name=Red\n"
              "material None Coat coating substrate_material_name=Red\n"
              "material None Thin double_sided_thin front_material_name=Red "
              "back_material_name=Green\n"
              "scatter 9 Scatter\n");
}

// What a file written before linking (or after a failed link) says about its references:
// the stored UIDs, so nothing is lost.
TEST(MaterialGraphTest, UnlinkedGraphWritesItsStoredUIDs)
{
    // loadDependencies is left out here, so the node links are empty and only the stored UIDs can
    // supply the references.
    Scene s;
    // This node and the next join the root after the scatter node, which is why they come last in
    // the expected text: the file follows the order of adding.
    auto* dt = addMaterial<DiffuseTransmitter>(s.root, 10, "Leaf");
    dt->internal_medium_uid = 1;
    auto* sss = addMaterial<FastSSSMaterial>(s.root, 11, "Skin");
    sss->internal_medium_uid = 1;
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("unlinked.vrs");
    s.root.writeSceneFile(String(path), false, nullptr);
    EXPECT_EQ(judge(dir, path),
              "medium 1 Water\n"
              "material 2 Red diffuse scatter=9 scatter_elements=1\n"
              "material 3 Green diffuse \n"
              "material 4 Glass specular internal_medium_uid=1 backface_emit=true "
              "emission_sampling_factor=2\n"
              "material 5 Mix blend a_mat_uid=2 b_mat_uid=3\n"
              "material 6 Total sum mat_uid=3 mat_uid=2\n"
              "material 7 Coat coating substrate_material_uid=2\n"
              "material 8 Thin double_sided_thin front_material_uid=2 back_material_uid=3\n"
              "scatter 9 Scatter\n"
              "material 10 Leaf diffuse_transmitter internal_medium_uid=1\n"
              "material 11 Skin fast_sss internal_medium_uid=1\n");
}

// The reader takes the "uid" children of the first "scatter_uids" element only, so every
// link must stand in that one element.
TEST(MaterialGraphTest, SeveralScatterLinksShareOneElement)
{
    SceneNodeRoot root;
    Reference<SceneNodeMaterial> m;
    addMaterial<DiffuseMaterial>(root, 1, "Ground", &m);
    for (SceneNodeUID u : {5u, 9u})
    {
        SceneNodeRef sc(new SceneNodeScatter());
        sc->setUID(u);
        root.addNode(sc);
    }
    m->scatter_uids.push_back(5);
    m->scatter_uids.push_back(9);
    m->scatter_uids.push_back(5); // a repeated UID links once
    // Two passes over the stored list 5, 9, 5 must still give two links, so a repeat is dropped
    // both within a pass and between passes.
    root.loadDependencies(String(""));
    root.loadDependencies(String(""));
    ASSERT_EQ(m->scatterNodes.size(), 2u);
    EXPECT_EQ(m->scatterNodes[0]->getUID(), 5u);
    EXPECT_EQ(m->scatterNodes[1]->getUID(), 9u);
    // The linked node writes 5 and 9 once each, although its stored list still has three entries.
    // The scatter element comes after the material's own element.
    EXPECT_EQ(xmlOf(*m, 0),
              "<material>\n\t<uid>1</uid>\n\t<name>Ground</name>\n\t<diffuse>\n\t</diffuse>\n"
              "\t<scatter_uids>\n\t\t<uid>5</uid>\n\t\t<uid>9</uid>\n\t</scatter_uids>\n"
              "</material>\n");
    // Referenced UIDs: the stored list, then each scatter node's own.
    EXPECT_EQ(toStd(m->getReferencedUIDs()), (std::vector<SceneNodeUID>{5, 9, 5}));
}

TEST(MaterialGraphTest, MaterialNodeLinkErrors)
{
    struct Case
    {
        const char* label;
        SceneNodeUID scatter_uid;
        const char* message;
    };
    const Case cases[] = {
        {"missing", 99,
         "While processing node 'Ground', UID 1:  Failed to find scatter node for UID 99"},
        {"a medium", 2, "Referenced node did not have type SceneNodeScatter"},
        {"a model", 3, "Referenced node did not have type SceneNodeScatter"},
    };
    for (const Case& c : cases)
    {
        SceneNodeRoot root;
        Reference<SceneNodeMaterial> m;
        addMaterial<DiffuseMaterial>(root, 1, "Ground", &m);
        addMedium(root, 2, "Air");
        // No UID is passed for this node, yet the "a model" case counts on it having 3, the next
        // number after the two nodes above. Adding it earlier could change that.
        root.addNode(SceneNodeRef(ApiTest::makeNode(SceneNodeType::Model, "Rock")));
        m->scatter_uids.push_back(c.scatter_uid);
        EXPECT_EQ(errorOf([&] { root.loadDependencies(String("")); }), c.message) << c.label;
    }
    // This node belongs to no root, so there is nothing to look UID 4 up in. The message says so
    // and does not claim that the UID is missing.
    SceneNodeMaterial alone;
    alone.scatter_uids.push_back(4);
    SceneNodeOperation link(SceneNodeOperation::LinkReferences);
    EXPECT_EQ(errorOf([&] { alone.process(link); }),
              "While binding scatter node: root node was NULL");
}

TEST(MaterialGraphTest, MaterialLinkErrors)
{
    struct Case
    {
        const char* label;
        std::function<void(SceneNodeRoot&)> add;
        const char* message;
    };
    // A reference that was never set holds NO_UID, which prints as 4294967295. A required
    // reference left unset is therefore reported as a failed lookup of that number.
    const std::vector<Case> cases = {
        {"specular without medium",
         [](SceneNodeRoot& r) { addMaterial<SpecularMaterial>(r, 5, "S"); },
         "Failed to find node with UID 4294967295"},
        {"glossy naming a material",
         [](SceneNodeRoot& r)
         { addMaterial<GlossyTransparent>(r, 5, "G")->internal_medium_uid = 2; },
         "Node with UID 2 was not a medium node."},
        {"diffuse transmitter naming a missing medium",
         [](SceneNodeRoot& r)
         { addMaterial<DiffuseTransmitter>(r, 5, "T")->internal_medium_uid = 77; },
         "Failed to find node with UID 77"},
        {"blend naming the medium",
         [](SceneNodeRoot& r)
         {
             // Side a is valid, so the error can only come from side b, which names the medium.
             auto* b = addMaterial<BlendMaterial>(r, 5, "B");
             b->a_mat_uid = 2;
             b->b_mat_uid = 1;
         },
         "Node with UID 1 was not a material node."},
        {"blend with an unset side",
         [](SceneNodeRoot& r) { addMaterial<BlendMaterial>(r, 5, "B")->a_mat_uid = 2; },
         "Failed to find node with UID 4294967295"},
        {"sum with a node slot but no UID",
         [](SceneNodeRoot& r)
         {
             // One UID for two slots: slot 0 links to node 2, while slot 1 has neither a node nor
             // a UID to find one with.
             auto* s = addMaterial<SumMaterial>(r, 5, "Sum");
             s->mat_uids.push_back(2);
             s->mat_nodes.resize(2);
         },
         "Material was NULL and no mat_uid with same index."},
        {"coating naming a missing substrate",
         [](SceneNodeRoot& r)
         { addMaterial<CoatingMaterial>(r, 5, "C")->substrate_material_uid = 12; },
         "Failed to find node with UID 12"},
    };
    for (const Case& c : cases)
    {
        // Each case gets a fresh graph, since a failed pass can leave links behind. UID 1 is a
        // medium, UID 2 a material, and the material under test has UID 5.
        SceneNodeRoot root;
        addMedium(root, 1, "Air");
        addMaterial<DiffuseMaterial>(root, 2, "Base");
        c.add(root);
        EXPECT_EQ(errorOf([&] { root.loadDependencies(String("")); }), c.message) << c.label;
    }

    // Materials held by a node outside any graph.
    SceneNodeOperation link(SceneNodeOperation::LinkReferences);
    // The plus sign turns each lambda into a plain function pointer. Without it the three would
    // have different types and could not share one braced list.
    for (auto make : {+[]() -> Material* { return new SpecularMaterial(); },
                      +[]() -> Material* { return new GlossyTransparent(); },
                      +[]() -> Material* { return new BlendMaterial(); }})
    {
        SceneNodeMaterial alone;
        // The material is exchanged before the node is named, so the new material is the one
        // called Loose, the name that the blend's message quotes.
        alone.material = Reference<Material>(make());
        alone.setName(String("Loose"));
        const std::string e = errorOf([&] { alone.process(link); });
        // Specular and glossy materials report a missing root in their own words; the blend's
        // message names the material instead.
        const int32_t type = alone.material->getType();
        if (type == Material::Specular)
            EXPECT_EQ(e, "Could not find root node in SpecularMaterial::doVisit().");
        else if (type == Material::GlossyTransparentType)
            EXPECT_EQ(e, "Could not find root node in GlossyTransparent::doVisit().");
        else
            EXPECT_EQ(e, "While linking material 'Loose': root node was NULL");
    }
    // Optional media stay unlinked outside a graph.
    SceneNodeMaterial alone;
    // A diffuse transmitter outside a graph skips its medium where a specular material throws.
    // Inside a graph a UID that cannot be found is still an error, as the case with UID 77 above
    // shows.
    auto* dt = new DiffuseTransmitter();
    alone.material = Reference<Material>(dt);
    dt->internal_medium_uid = 3;
    alone.process(link);
    EXPECT_TRUE(dt->medium_node.isNull());
}

// A chain of blend nodes, each blending the next one with a shared leaf; the last blends two
// leaves. Node i has UID 100 + i.
struct Chain
{
    SceneNodeRoot root;
    Reference<SceneNodeMaterial> top;

    explicit Chain(int length)
    {
        auto* leaf = addMaterial<DiffuseMaterial>(root, 1, "Leaf");
        // Only the shared leaf gets a layer, so a result of 4 from the top of the chain shows that
        // the query followed the links.
        leaf->layer = 4;
        for (int i = 0; i < length; ++i)
        {
            Reference<SceneNodeMaterial> n;
            if (i + 1 == length)
            {
                // The last node is a plain diffuse material. A chain of length 100 thus has 99
                // blends, with UIDs 100 to 198, and ends at UID 199.
                addMaterial<DiffuseMaterial>(root, 100 + i, "End", &n);
            }
            else
            {
                auto* b = addMaterial<BlendMaterial>(root, 100 + i, "Link", &n);
                b->a_mat_uid = 100 + i + 1;
                b->b_mat_uid = 1;
            }
            // The first node is kept as the entry point, from which the whole chain can be
            // reached.
            if (i == 0)
                top = n;
        }
    }
};

// Tests append the UID and name of the node at which the traversal gave up.
const char* const LOOP_PREFIX = "While traversing scene, exceeded maximum traversal depth, "
                                "possible reference loop found. (at node UID ";

TEST(MaterialGraphTest, HundredNestedMaterialNodesPassAndTheHundredAndFirstFails)
{
    {
        // Nodes 100 to 199 nest exactly one hundred deep, the largest depth that still passes.
        Chain c(100);
        SceneNodeOperation link(SceneNodeOperation::LinkReferences);
        c.top->process(link);
        // Every step down must be undone on the way back, or an operation used for many nodes
        // would run into the limit without any deep nesting.
        EXPECT_EQ(link.traversalDepth, 0);
        EXPECT_EQ(c.top->getMaxLayerIndex(), 4u);
        // Each of the 99 blends contributes its two component UIDs, while the diffuse nodes
        // contribute none: 2 * 99 = 198.
        EXPECT_EQ(c.top->getReferencedUIDs().size(), 2u * 99u);
        EXPECT_FALSE(c.top->materialHasDisplacement());
        EXPECT_TRUE(c.top->references(materialNode(c.root, 199)));
    }
    {
        // One node more puts the end of the chain at UID 200, the hundred and first level, and
        // this is the node the message names.
        Chain c(101);
        SceneNodeOperation link(SceneNodeOperation::LinkReferences);
        EXPECT_EQ(errorOf([&] { c.top->process(link); }),
                  std::string(LOOP_PREFIX) + "200, name 'End')");
        // The walks stop at the same depth, naming the same node.
        const std::string loop = std::string(LOOP_PREFIX) + "200, name 'End')";
        // These walks follow links, not UIDs. They can reach node 200 because the failed pass had
        // already linked the chain down to it before it threw.
        EXPECT_EQ(errorOf([&] { c.top->getMaxLayerIndex(); }), loop);
        EXPECT_EQ(errorOf([&] { c.top->getReferencedUIDs(); }), loop);
        EXPECT_EQ(errorOf([&] { c.top->materialHasDisplacement(); }), loop);
        // No node has UID 99999, so no match can end the search early and it has to go down to the
        // limit.
        EXPECT_EQ(errorOf([&] { c.top->references(c.root.findNode(99999)); }), loop);
        // A failed walk leaves no depth behind: a short walk still works.
        EXPECT_EQ(materialNode(c.root, 199)->getMaxLayerIndex(), 4u);
    }
}

TEST(MaterialGraphTest, ReferenceLoopFailsEveryPassAndWalk)
{
    SceneNodeRoot root;
    Reference<SceneNodeMaterial> self;
    auto* b = addMaterial<BlendMaterial>(root, 1, "Loop", &self);
    // Side a is the node itself, so following it can only end at the depth limit.
    b->a_mat_uid = 1;
    b->b_mat_uid = 2;
    auto* leaf = addMaterial<DiffuseMaterial>(root, 2, "Leaf");
    leaf->displacement = constDP(1);
    const std::string loop = std::string(LOOP_PREFIX) + "1, name 'Loop')";
    EXPECT_EQ(errorOf([&] { root.loadDependencies(String("")); }), loop);
    // The link is set before it is followed, so it remains in place after the pass has failed.
    EXPECT_EQ(b->a_node.getPointer(), self.getPointer());

    // These passes go through references too, so each one has to stop at the limit. Each gets its
    // own operation, and no state from a failed pass carries over.
    for (int32_t code : {SceneNodeOperation::CollectDependencies, SceneNodeOperation::ReplacePaths,
                         SceneNodeOperation::ComputeBounds})
    {
        SceneNodeOperation op(code);
        EXPECT_EQ(errorOf([&] { root.processRecursive(op); }), loop) << code;
    }
    EXPECT_EQ(errorOf([&] { root.computeMaxLayerIndex(); }), loop);
    EXPECT_EQ(errorOf([&] { self->getReferencedUIDs(); }), loop);
    // A direct component is found before any component is followed.
    EXPECT_EQ(errorOf([&] { root.referencesRecursive(root.findNode(2)); }), "no exception");
    EXPECT_TRUE(root.referencesRecursive(root.findNode(2)));
    // No node has UID 3, so there is no direct match and the search has to follow side a into the
    // loop.
    EXPECT_EQ(errorOf([&] { self->references(root.findNode(3)); }), loop);
    // The leaf on side b has displacement, but side a is followed first and fails before that side
    // is asked.
    EXPECT_EQ(errorOf([&] { b->hasDisplacement(); }), loop);
    BufferOStream out;
    XMLWriteOptions o;
    EXPECT_EQ(errorOf([&] { root.writeXML(out, 0, o); }),
              "no exception"); // writing follows no reference

    SceneNodeOperation offset(SceneNodeOperation::OffsetUIDs);
    // An offset of zero changes no UID, so this only shows that the pass ends despite the loop.
    offset.uidOffset = 0;
    EXPECT_EQ(errorOf([&] { root.processRecursive(offset); }),
              "no exception"); // offsets pass nothing on

    b->a_node.setNull(); // the loop is a cycle of counted references
}

TEST(MaterialGraphTest, UpdateNodesRepointsEveryHolder)
{
    SceneNodeRoot root;
    Reference<SceneNodeMedium> old_medium = addMedium(root, 1, "Air");
    Reference<SceneNodeMaterial> old_base;
    addMaterial<DiffuseMaterial>(root, 2, "Base", &old_base);
    auto* specular_mat = addMaterial<SpecularMaterial>(root, 3, "S");
    auto* dt = addMaterial<DiffuseTransmitter>(root, 4, "T");
    auto* glossy = addMaterial<GlossyTransparent>(root, 5, "G");
    auto* sss = addMaterial<FastSSSMaterial>(root, 6, "F");
    for (SceneNodeUID* u : {&specular_mat->internal_medium_uid, &dt->internal_medium_uid,
                            &glossy->internal_medium_uid, &sss->internal_medium_uid})
        *u = 1;
    auto* blend = addMaterial<BlendMaterial>(root, 7, "B");
    blend->a_mat_uid = blend->b_mat_uid = 2;
    auto* sum = addMaterial<SumMaterial>(root, 8, "Sum");
    sum->mat_uids.push_back(2);
    sum->mat_nodes.resize(1);
    sum->weights.push_back(constDP(1));
    auto* coat = addMaterial<CoatingMaterial>(root, 9, "C");
    coat->substrate_material_uid = 2;
    auto* thin = addMaterial<DoubleSidedThinMaterial>(root, 10, "D");
    thin->front_material_uid = thin->back_material_uid = 2;
    // Linking comes first, so that every holder has an old node that the update must replace.
    root.loadDependencies(String(""));

    // The replacements carry the UIDs of the nodes they replace, since updateNodes matches old and
    // new by UID.
    Reference<SceneNodeMedium> new_medium(new SceneNodeMedium());
    new_medium->setUID(1);
    Reference<SceneNodeMaterial> new_base(new SceneNodeMaterial());
    new_base->setUID(2);
    Vector<SceneNodeRef> updates;
    updates.push_back(SceneNodeRef(new_medium.getPointer()));
    updates.push_back(SceneNodeRef(new_base.getPointer()));
    root.updateNodes(updates);

    EXPECT_EQ(specular_mat->medium_node, new_medium);
    EXPECT_EQ(dt->medium_node, new_medium);
    EXPECT_EQ(glossy->medium_node, new_medium);
    EXPECT_EQ(sss->medium_node, new_medium);
    EXPECT_EQ(blend->a_node, new_base);
    EXPECT_EQ(blend->b_node, new_base);
    EXPECT_EQ(sum->mat_nodes[0], new_base);
    EXPECT_EQ(coat->substrate_node, new_base);
    EXPECT_EQ(thin->front_node, new_base);
    EXPECT_EQ(thin->back_node, new_base);
    // Nothing holds the old versions any more but this test.
    EXPECT_EQ(old_medium->getRefCount(), 1);
    // The root's list let go of this node, and so did its six holders: two blend sides, one sum
    // slot, the coating's substrate and two sides of the thin material. One reference, the local
    // one, is left.
    EXPECT_EQ(old_base->getRefCount(), 1);

    // A map entry of the wrong kind leaves a reference alone.
    Reference<SceneNodeMedium> impostor(new SceneNodeMedium());
    // A medium that carries the UID of a material: the lookup by UID succeeds, but the kind does
    // not fit a material reference.
    impostor->setUID(2);
    NodeRefMap map(4);
    map.insert(2, SceneNodeRef(impostor.getPointer()));
    // Calling updateReferences on this one node tests the check by itself, without exchanging
    // anything in the root's list.
    materialNode(root, 7)->updateReferences(map);
    EXPECT_EQ(blend->a_node, new_base);
}

TEST(MaterialGraphTest, ReplacedScatterNodeIsRepointedNotLeftDangling)
{
    SceneNodeRoot root;
    Reference<SceneNodeMaterial> ground;
    addMaterial<DiffuseMaterial>(root, 1, "Ground", &ground);
    {
        // The block drops the local reference, so the root is the owner and the update below
        // really frees this node. The material's scatter link does not keep it alive.
        SceneNodeRef sc(new SceneNodeScatter());
        sc->setUID(2);
        root.addNode(sc);
    }
    ground->scatter_uids.push_back(2);
    root.loadDependencies(String(""));

    auto* replacement = new SceneNodeScatter();
    Reference<SceneNodeScatter> keep(replacement);
    replacement->setUID(2);
    ProtoObjectGroup g;
    g.prototype_object_uid = 6;
    replacement->proto_object_groups.push_back(g);
    Vector<SceneNodeRef> updates;
    updates.push_back(SceneNodeRef(replacement));
    root.updateNodes(updates); // frees the old scatter node

    ASSERT_EQ(ground->scatterNodes.size(), 1u);
    EXPECT_EQ(ground->scatterNodes[0], replacement);
    // No link pass has run since the update, so updateNodes itself must have set the target on the
    // new node.
    EXPECT_EQ(replacement->target_material_uid, 1u);
    // First comes the material node's own stored 2, then what the new scatter node lists:
    // prototype 6 from its group, and a UID that was left unset.
    EXPECT_EQ(toStd(ground->getReferencedUIDs()), (std::vector<SceneNodeUID>{2, 6, NO_UID}));
    EXPECT_NE(xmlOf(*ground, 0).find("<scatter_uids>\n\t\t<uid>2</uid>"), std::string::npos);
    root.loadDependencies(String(""));
    EXPECT_EQ(ground->scatterNodes.size(), 1u);
}

TEST(MaterialGraphTest, OffsetUIDsShiftsStoredUIDsOnly)
{
    SceneNodeRoot root;
    Reference<SceneNodeMaterial> base;
    addMaterial<DiffuseMaterial>(root, 2, "Base", &base);
    Reference<SceneNodeMaterial> node;
    auto* blend = addMaterial<BlendMaterial>(root, 3, "B", &node);
    // Neither this UID nor several others below names the right kind of node. That does not
    // matter, because offsetting changes numbers and looks nothing up.
    blend->a_mat_uid = 4;
    node->scatter_uids.push_back(3);
    // NO_UID marks an empty reference and has to survive the pass. In 32 bits, adding 100 to it
    // would wrap round to 99, which could be the UID of a real node.
    node->scatter_uids.push_back(NO_UID);
    auto* sum = addMaterial<SumMaterial>(root, 5, "Sum");
    sum->mat_uids.push_back(2);
    sum->mat_uids.push_back(NO_UID);
    sum->mat_nodes.push_back(Reference<SceneNodeMaterial>(base.getPointer()));
    auto* dt = addMaterial<DiffuseTransmitter>(root, 6, "T");
    dt->internal_medium_uid = 1;
    auto* sss = addMaterial<FastSSSMaterial>(root, 7, "F");
    sss->internal_medium_uid = 1;
    auto* specular_mat = addMaterial<SpecularMaterial>(root, 8, "S");
    specular_mat->internal_medium_uid = 1;
    auto* coat = addMaterial<CoatingMaterial>(root, 9, "C");
    coat->substrate_material_uid = 2;
    auto* thin = addMaterial<DoubleSidedThinMaterial>(root, 10, "D");
    thin->front_material_uid = 2;
    blend->b_node = base; // linked: the pass must not reach it through the blend

    SceneNodeOperation offset(SceneNodeOperation::OffsetUIDs);
    // Each set UID grows by 100, on the nodes and in the stored references alike: node 3 becomes
    // 103 and side a goes from 4 to 104. This way a reference and its target stay in step.
    offset.uidOffset = 100;
    root.processRecursive(offset);

    EXPECT_EQ(node->getUID(), 103u);
    EXPECT_EQ(toStd(node->scatter_uids), (std::vector<SceneNodeUID>{103, NO_UID}));
    EXPECT_EQ(blend->a_mat_uid, 104u);
    EXPECT_EQ(blend->b_mat_uid, NO_UID);
    // The component node reached through the blend and the sum is shifted once, by its own
    // visit from the root's list.
    EXPECT_EQ(base->getUID(), 102u);
    EXPECT_EQ(toStd(sum->mat_uids), (std::vector<SceneNodeUID>{102, NO_UID}));
    EXPECT_EQ(dt->internal_medium_uid, 101u);
    EXPECT_EQ(sss->internal_medium_uid, 101u);
    EXPECT_EQ(specular_mat->internal_medium_uid, 101u);
    EXPECT_EQ(coat->substrate_material_uid, 102u);
    EXPECT_EQ(thin->front_material_uid, 102u);
    EXPECT_EQ(thin->back_material_uid, NO_UID);
}

TEST(MaterialGraphTest, ReferencedUIDsAndLayerIndices)
{
    SceneNodeRoot root;
    Reference<SceneNodeMaterial> a, b;
    addMaterial<DiffuseMaterial>(root, 8, "A", &a)->layer = 3;
    addMaterial<DiffuseMaterial>(root, 9, "B", &b)->layer = 1;
    addMedium(root, 20, "Air");

    // This blend is in no node and no graph. Its fields are set by hand, with side a linked and
    // side b known only by UID, to show how each state counts.
    BlendMaterial blend;
    blend.layer = 7;
    blend.a_node = a;
    blend.b_mat_uid = 9;
    // A linked side gives the UID of its node, 8, and an unlinked side gives its stored 9.
    EXPECT_EQ(toStd(blend.getReferencedUIDs()), (std::vector<SceneNodeUID>{8, 9}));
    // The blend's own layer 7 does not count and the unlinked side adds nothing, so the layer 3 of
    // A is the answer.
    EXPECT_EQ(blend.getMaxLayerIndex(), 3u);
    blend.b_node = b;
    blend.a_node.setNull();
    EXPECT_EQ(blend.getMaxLayerIndex(), 1u);

    SpecularMaterial specular_mat;
    // A specular material lists its medium even when it is unset, whereas the fast SSS material
    // and the diffuse transmitter leave an unset medium out. Code that reads these lists has to
    // expect NO_UID in them.
    EXPECT_EQ(toStd(specular_mat.getReferencedUIDs()), (std::vector<SceneNodeUID>{NO_UID}));
    FastSSSMaterial sss;
    EXPECT_EQ(toStd(sss.getReferencedUIDs()), std::vector<SceneNodeUID>{});
    sss.internal_medium_uid = 20;
    EXPECT_EQ(toStd(sss.getReferencedUIDs()), (std::vector<SceneNodeUID>{20}));
    sss.medium_node = static_cast<SceneNodeMedium*>(root.findNode(20));
    sss.internal_medium_uid = 77; // the linked node wins
    EXPECT_EQ(toStd(sss.getReferencedUIDs()), (std::vector<SceneNodeUID>{20}));
    EXPECT_TRUE(sss.references(root.findNode(20)));

    EXPECT_EQ(DiffuseTransmitter().getReferencedUIDs().size(), 0u);

    SumMaterial sum;
    EXPECT_EQ(sum.getReferencedUIDs().size(), 0u);
    // With no linked component there is nothing to compare, and the result is 0.
    EXPECT_EQ(sum.getMaxLayerIndex(), 0u);
    sum.mat_nodes.push_back(b);
    // An empty slot between two linked ones must be skipped, not followed.
    sum.mat_nodes.push_back(Reference<SceneNodeMaterial>());
    sum.mat_nodes.push_back(a);
    sum.mat_uids.push_back(55); // unlinked entries contribute nothing
    // The order is that of the slots: B with 9, then A with 8.
    EXPECT_EQ(toStd(sum.getReferencedUIDs()), (std::vector<SceneNodeUID>{9, 8}));
    EXPECT_EQ(sum.getMaxLayerIndex(), 3u);

    // Compound components' own lists come first.
    Reference<SceneNodeMaterial> mix;
    auto* inner = addMaterial<BlendMaterial>(root, 30, "Mix", &mix);
    inner->a_node = a;
    inner->b_mat_uid = 44;
    CoatingMaterial coat;
    coat.substrate_node = mix;
    // The list of the substrate comes first, 8 for its linked side and 44 for its stored one, and
    // the UID 30 of the substrate node itself follows.
    EXPECT_EQ(toStd(coat.getReferencedUIDs()), (std::vector<SceneNodeUID>{8, 44, 30}));
    EXPECT_TRUE(coat.references(a.getPointer()));
    EXPECT_FALSE(coat.references(b.getPointer()));
    coat.layer = 2;
    // Node A, with layer 3, lies below this coating, yet the answer is 2: for layers a coating
    // reports its own and does not ask its substrate, although references() does follow it.
    EXPECT_EQ(coat.getMaxLayerIndex(), 2u);

    SunSkyMaterial sky;
    sky.sun_layer = 2;
    sky.sky_layer = 5;
    EXPECT_EQ(sky.getMaxLayerIndex(), 5u);
    sky.sun_layer = 0xFFFFFFFFu;
    // The larger of the two layers wins as a plain unsigned number, so 0xFFFFFFFF gets no special
    // treatment.
    EXPECT_EQ(sky.getMaxLayerIndex(), 0xFFFFFFFFu);
    ExitPortalMaterial portal;
    portal.layer = 9;
    // An exit portal reports 0 whatever its layer field holds.
    EXPECT_EQ(portal.getMaxLayerIndex(), 0u);
    // Only nodes in the root count. A with layer 3 is the highest there, since the sky, coating
    // and sum materials above were never added.
    EXPECT_EQ(root.computeMaxLayerIndex(), 3u);
}

TEST(MaterialGraphTest, DisplacementFollowsBlendsAndSumsOnly)
{
    Reference<SceneNodeMaterial> bumpy(new SceneNodeMaterial());
    // A new material node already holds a DiffuseMaterial, which is what makes this cast valid.
    static_cast<DiffuseMaterial&>(*bumpy->material).displacement = constDP(0.1);
    Reference<SceneNodeMaterial> flat(new SceneNodeMaterial());

    BlendMaterial blend;
    // With neither side linked the answer is false; no link is needed to ask.
    EXPECT_FALSE(blend.hasDisplacement());
    blend.a_node = flat;
    blend.b_node = bumpy;
    EXPECT_TRUE(blend.hasDisplacement());

    SumMaterial sum;
    sum.displacement = constDP(1); // the sum's own is not considered
    EXPECT_FALSE(sum.hasDisplacement());
    sum.mat_nodes.push_back(bumpy);
    EXPECT_TRUE(sum.hasDisplacement());

    CoatingMaterial coat;
    // The substrate has displacement, but the coating does not pass the question on to it.
    coat.substrate_node = bumpy;
    EXPECT_FALSE(coat.hasDisplacement());
    NullMaterial null_material;
    null_material.displacement = constDP(1);
    EXPECT_FALSE(null_material.hasDisplacement());
}

TEST(MaterialGraphTest, TexturePathsAreCountedPerUse)
{
    auto* d = new DiffuseMaterial();
    // This reference owns the material for the whole test, also while the component node below
    // shares it.
    Reference<Material> ref(d);
    auto* albedo = new TextureWavelengthDependentParam();
    albedo->texture = ApiTest::makeTexture("maps/a.png");
    d->albedo = Reference<WavelengthDependentParam>(albedo);
    auto* bump = new TextureDisplacementParam();
    bump->texture = ApiTest::makeTexture("maps/a.png");
    d->bump = Reference<DisplacementParam>(bump);
    d->emission = Reference<WavelengthDependentParam>(new ShaderWavelengthDependentParam(
        ApiTest::makeShaderInfo({}, {}, {ApiTest::makeTexture("maps/b.png")}, "x")));

    PathCountMap map;
    EXPECT_EQ(map.numBuckets(), 4u);
    d->collectTexturePaths(map);
    d->collectTexturePaths(map);
    EXPECT_EQ(map.size(), 2u);
    ASSERT_NE(map.find(String("maps/a.png")), nullptr);
    // The albedo and the bump both use a.png, which makes two uses per call and four after two
    // calls. The file b.png is used once per call.
    EXPECT_EQ(*map.find(String("maps/a.png")), 4);
    EXPECT_EQ(*map.find(String("maps/b.png")), 2);
    EXPECT_EQ(map.find(String("maps/c.png")), nullptr);

    // A compound material counts its own channels only; its components are asked through
    // their own nodes.
    BlendMaterial blend;
    Reference<SceneNodeMaterial> component(new SceneNodeMaterial());
    component->material = ref;
    blend.a_node = component;
    PathCountMap blend_map;
    blend.collectTexturePaths(blend_map);
    EXPECT_EQ(blend_map.size(), 0u);

    // The map grows as other path maps do and keeps every count.
    PathCountMap big;
    // The index operator creates a missing entry with count 0, so t0 gets an entry even though 0
    // is added to it. That is why the size below is 100 and not 99.
    for (int i = 0; i < 100; ++i)
        big[String("t" + std::to_string(i))] += i;
    EXPECT_EQ(big.size(), 100u);
    // Both steps come at nine entries per bucket: 4 * 9 = 36 and 8 * 9 = 72. At the same rate the
    // next would come at 144, beyond the 100 entries here.
    EXPECT_EQ(big.numBuckets(), 16u); // doubled at 36 and at 72 entries
    int32_t total = 0;
    big.forEach([&](const String&, int32_t c) { total += c; });
    // The sum 0 + 1 + ... + 99 is 4950, so a count lost or doubled while the table grew would
    // show.
    EXPECT_EQ(total, 4950);
}

TEST(MaterialGraphTest, MeasuredPathIsCollectedAndReplaced)
{
    SceneNodeMaterial node;
    auto* m = new MeasuredMaterial();
    node.material = Reference<Material>(m);
    SceneNodeOperation collect(SceneNodeOperation::CollectDependencies);
    // The path has not been set yet, and the material still reports one entry for it.
    node.process(collect);
    ASSERT_EQ(collect.dependencies.size(), 1u);
    EXPECT_EQ(collect.dependencies[0], String(""));

    m->path = "brdf/x.bin";
    SceneNodeOperation replace(SceneNodeOperation::ReplacePaths);
    EXPECT_EQ(errorOf([&] { node.process(replace); }),
              "While updating dependencies: Missing mapping for old path 'brdf/x.bin'.");
    // The same operation is used again once the mapping is there. A visit that threw must
    // therefore not be recorded as done, or the next call would skip the node and leave the old
    // path.
    replace.pathMap.insert(String("brdf/x.bin"), String("/cache/x.bin"));
    node.process(replace);
    EXPECT_EQ(m->path, String("/cache/x.bin"));
}

// A component reached from the root's list and again through compound materials has its
// paths replaced once: a second replacement would look up the new path.
TEST(MaterialGraphTest, SharedComponentPathsAreReplacedOncePerPass)
{
    SceneNodeRoot root;
    auto* leaf = addMaterial<DiffuseMaterial>(root, 1, "Wood");
    auto* albedo = new TextureWavelengthDependentParam();
    albedo->texture = ApiTest::makeTexture("maps/wood.png");
    leaf->albedo = Reference<WavelengthDependentParam>(albedo);
    auto* blend = addMaterial<BlendMaterial>(root, 2, "Mix");
    blend->a_mat_uid = blend->b_mat_uid = 1;
    auto* coat = addMaterial<CoatingMaterial>(root, 3, "Coat");
    // The coating sits on the blend, which gives the leaf a second level of indirect use besides
    // its own place in the root's list.
    coat->substrate_material_uid = 2;
    root.loadDependencies(String(""));

    SceneNodeOperation collect(SceneNodeOperation::CollectDependencies);
    root.processRecursive(collect);
    // One entry per use: the leaf itself, twice through the blend, twice more through the
    // coating's blend.
    EXPECT_EQ(collect.dependencies.size(), 5u);

    SceneNodeOperation replace(SceneNodeOperation::ReplacePaths);
    replace.pathMap.insert(String("maps/wood.png"), String("/cache/wood.png"));
    // The map knows only the old path. A second replacement of the leaf would look up
    // /cache/wood.png, find no mapping and throw.
    EXPECT_EQ(errorOf([&] { root.processRecursive(replace); }), "no exception");
    EXPECT_EQ(albedo->texture.path, String("/cache/wood.png"));
    // A fresh pass is a fresh start.
    SceneNodeOperation again(SceneNodeOperation::ReplacePaths);
    again.pathMap.insert(String("/cache/wood.png"), String("/other/wood.png"));
    root.processRecursive(again);
    EXPECT_EQ(albedo->texture.path, String("/other/wood.png"));
}

// Sixty levels of blends whose both sides are the next level: visiting every path through
// the graph would take 2^60 visits; linking visits each node once.
TEST(MaterialGraphTest, LinkingSharedComponentsStaysLinear)
{
    SceneNodeRoot root;
    // Sixty levels stay below the limit of one hundred nested nodes, so the depth check does not
    // step in here.
    const SceneNodeUID levels = 60;
    for (SceneNodeUID i = 1; i < levels; ++i)
    {
        auto* b = addMaterial<BlendMaterial>(root, i, "Level");
        b->a_mat_uid = b->b_mat_uid = i + 1;
    }
    addMaterial<DiffuseMaterial>(root, levels, "Bottom");
    root.loadDependencies(String(""));
    for (SceneNodeUID i = 1; i < levels; ++i)
        EXPECT_EQ(static_cast<BlendMaterial&>(*materialNode(root, i)->material).b_node->getUID(),
                  i + 1);
    // Another kind of pass must also get through this graph, where walking each path separately
    // would not finish in any useful time.
    SceneNodeOperation bounds(SceneNodeOperation::ComputeBounds);
    root.processRecursive(bounds);

    // The queries that follow references ask each shared component once.
    auto* bottom = static_cast<DiffuseMaterial*>(materialNode(root, levels)->material.getPointer());
    bottom->layer = 6;
    EXPECT_EQ(root.computeMaxLayerIndex(), 6u);
    EXPECT_EQ(materialNode(root, 1)->getMaxLayerIndex(), 6u);
    EXPECT_TRUE(root.referencesRecursive(materialNode(root, levels)));
    // This node is not in the graph, so the search cannot stop at a match and has to rule out
    // every level.
    Reference<SceneNodeMaterial> outsider(new SceneNodeMaterial());
    EXPECT_FALSE(materialNode(root, 1)->references(outsider.getPointer()));
    EXPECT_FALSE(materialNode(root, 1)->materialHasDisplacement());
    // The same question was answered with false just above. Results may be shared within one query
    // but must not be kept for the next, because the material can change in between.
    bottom->displacement = constDP(0.5);
    EXPECT_TRUE(materialNode(root, 1)->materialHasDisplacement()); // no stale answer
    bottom->layer = 2;
    EXPECT_EQ(materialNode(root, 1)->getMaxLayerIndex(), 2u);

    // A node that shares its UID with a later one is not taken for it.
    SceneNodeRoot dup;
    // Both blends carry UID 7. If visited nodes were remembered by UID alone, the second would
    // count as done and its sides would stay empty.
    auto* first = addMaterial<BlendMaterial>(dup, 7, "First");
    first->a_mat_uid = first->b_mat_uid = 8;
    auto* second = addMaterial<BlendMaterial>(dup, 7, "Second");
    second->a_mat_uid = second->b_mat_uid = 8;
    addMaterial<DiffuseMaterial>(dup, 8, "Leaf");
    dup.loadDependencies(String(""));
    EXPECT_TRUE(first->a_node.nonNull());
    EXPECT_TRUE(second->a_node.nonNull());
}

// A sum's weights are channels like any other: their files belong to the scene.
TEST(MaterialGraphTest, SumWeightsTakePartInPathOperations)
{
    SceneNodeMaterial node;
    auto* sum = new SumMaterial();
    node.material = Reference<Material>(sum);
    auto* w = new TextureDisplacementParam();
    w->texture = ApiTest::makeTexture("masks/w.png");
    sum->weights.push_back(Reference<DisplacementParam>(w));
    // The slot has a UID but no linked node. Collecting and replacing paths both work on the
    // weights without needing the component.
    sum->mat_nodes.resize(1);
    sum->mat_uids.push_back(3);
    SceneNodeOperation collect(SceneNodeOperation::CollectDependencies);
    node.process(collect);
    ASSERT_EQ(collect.dependencies.size(), 1u);
    EXPECT_EQ(collect.dependencies[0], String("masks/w.png"));
    SceneNodeOperation replace(SceneNodeOperation::ReplacePaths);
    replace.pathMap.insert(String("masks/w.png"), String("/dl/w.png"));
    node.process(replace);
    EXPECT_EQ(w->texture.path, String("/dl/w.png"));
    // The use is counted under the replaced path, and a texture used as a weight counts as a
    // scalar use.
    TextureUseMap uses;
    sum->countTextureUses(uses);
    EXPECT_EQ(uses[String("/dl/w.png")].scalar_uses, 1);
}

TEST(MaterialGraphTest, NodeNamesCloneAndEquality)
{
    SceneNodeMaterial node;
    EXPECT_EQ(node.getName(), String("Material"));
    // The node and its default material agree on a name from the start, and setName below keeps
    // them in step.
    EXPECT_EQ(node.material->name, String("Material"));
    EXPECT_EQ(node.material->getType(), Material::Diffuse);
    node.setName(String("Brick"));
    EXPECT_EQ(node.material->name, String("Brick"));
    EXPECT_EQ(xmlOf(node, 0,
                    []
                    {
                        XMLWriteOptions o;
                        o.writeUIDs = false;
                        return o;
                    }()),
              "<material>\n\t<name>Brick</name>\n\t<diffuse>\n\t</diffuse>\n</material>\n");

    // A copy holding a default material in place of this one would lose it.
    node.material = Reference<Material>(new SpecularMaterial());
    node.setName(String("Glass"));
    node.setUID(4);
    // The node now holds a specular material, and clone() answers with a null reference. Callers
    // have to check for that.
    EXPECT_TRUE(node.clone().isNull());

    // This node still holds its default diffuse material while the first holds a specular one, yet
    // they compare equal once UID and name agree. The name comparison respects case.
    SceneNodeMaterial other;
    other.setUID(4);
    other.setName(String("Glass"));
    EXPECT_TRUE(node.equals(&other));
    other.setName(String("glass"));
    EXPECT_FALSE(node.equals(&other));
}

TEST(MaterialGraphTest, ProcessVisitsSharedChannelsBeforeTheClassOwn)
{
    auto* d = new DiffuseMaterial();
    Reference<Material> ref(d);
    // Wraps a path in a wavelength-dependent texture parameter. Each channel gets its own file
    // name, so the collected list shows the order of the visits.
    auto texture = [](const char* path)
    {
        auto* p = new TextureWavelengthDependentParam();
        p->texture = ApiTest::makeTexture(path);
        return Reference<WavelengthDependentParam>(p);
    };
    auto* bump = new TextureDisplacementParam();
    bump->texture = ApiTest::makeTexture("bump.png");
    auto* normals = new TextureVec3Param();
    normals->texture = ApiTest::makeTexture("normals.png");
    d->albedo = texture("albedo.png");
    d->emission = texture("emission.png");
    d->base_emission = texture("base.png");
    d->bump = Reference<DisplacementParam>(bump);
    d->normal_map = Reference<Vec3Param>(normals);
    d->shared_shader_info = ApiTest::makeShaderInfo({}, {"inc.vsl"}, {}, "");
    SceneNodeMaterial node;
    node.material = ref;
    SceneNodeOperation collect(SceneNodeOperation::CollectDependencies);
    node.process(collect);
    std::vector<std::string> got;
    for (const String& p : collect.dependencies)
        got.push_back(p.toStdString());
    // Albedo is assigned first but comes last, because it belongs to the diffuse class itself.
    // Before it come the shared shader include, bump, base emission, emission and normal map, in
    // that order.
    EXPECT_EQ(got, (std::vector<std::string>{"inc.vsl", "bump.png", "base.png", "emission.png",
                                             "normals.png", "albedo.png"}));
}

} // namespace

// Every blend of the chain uses the next one on both sides, so the list of
// referenced UIDs, one entry per use, doubles at every level.
TEST(MaterialGraphTest, ReferencedUIDsOfDoublingChainAreRefusedNotExhausted)
{
    SceneNodeRoot root;
    Reference<SceneNodeMaterial> top;
    // This is below the depth limit of one hundred nodes, so the refusal below must come from the
    // size of the list.
    const int length = 60;
    for (int i = 0; i < length; ++i)
    {
        Reference<SceneNodeMaterial> n;
        if (i + 1 == length)
            addMaterial<DiffuseMaterial>(root, 100 + i, "End", &n);
        else
        {
            auto* b = addMaterial<BlendMaterial>(root, 100 + i, "Link", &n);
            // A blend lists its two components and the full list of each, so n blends above the
            // end give 2^(n+1) - 2 entries. With 19 that is 1048574, still within the limit; with
            // 20 it is 2097150, which is refused.
            b->a_mat_uid = b->b_mat_uid = 100 + i + 1;
        }
        if (i == 0)
            top = n;
    }
    SceneNodeOperation link(SceneNodeOperation::LinkReferences);
    // Processing the top node alone links the whole chain, since the pass goes on through each
    // blend's components.
    top->process(link);
    EXPECT_EQ(errorOf([&] { top->getReferencedUIDs(); }),
              "Too many material references below material 'Link' (more than 1048576).");
    // A node low in the chain still answers in full.
    EXPECT_EQ(materialNode(root, 100 + length - 3)->getReferencedUIDs().size(), 6u);
}
