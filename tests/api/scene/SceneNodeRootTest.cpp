/*
 * Exercises the scene root as the owner and index of a scene: handing out and finding UIDs,
 * replacing nodes in place, collecting changed nodes, searching by name, locking and saving. The
 * tests build a root on the stack, give it nodes and check its public members directly, so bucket
 * counts, error texts and XML whitespace are pinned exactly. Failures are compared as text through
 * messageOf. The save tests also judge the result from outside, with xmllint and a Python script,
 * and check that a failed save leaves the older file as it was.
 */
#include "api/host/BufferOStream.h"
#include "api/host/Lock.h"
#include "api/host/OFStream.h"
#include "api/host/ProgressListener.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/host/VestraException.h"
#include "tests/api/scene/TestNode.h"
#include "foundation/FileUtils.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using ApiTest::makeNode;
using ApiTest::TestNode;
using Vestra::SceneNodeRef;
using Vestra::SceneNodeRoot;
using Vestra::SceneNodeType;
using Vestra::String;

// Turns the outcome of a call into text, so one comparison covers both whether it threw and what
// it said. A call that does not throw yields "no exception" and shows up as a mismatch. Exceptions
// of other types pass through and fail the test.
std::string messageOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const Vestra::VestraException& e)
    {
        return e.what();
    }
    return "no exception";
}

TEST(SceneNodeRootTest, NewRoot)
{
    SceneNodeRoot root;
    EXPECT_EQ(root.getUID(), 0u);
    EXPECT_EQ(root.getName().toStdString(), "Scene");
    EXPECT_EQ(root.nodes.size(), 0u);
    EXPECT_EQ(root.getNextUID(), 1u);
    // The root answers to UID 0 although nodes is empty, which is why numbering of added nodes
    // starts at 1.
    EXPECT_EQ(root.findNode(0), &root);
    EXPECT_EQ(root.findNode(1), nullptr);
    EXPECT_EQ(root.getRoot(), &root);
    EXPECT_TRUE(root.clone().isNull());
    EXPECT_TRUE(root.getTonemapping().isNull());
}

// A node without a UID takes the next free one, and a node that brings its own can only push that
// counter up. Here a and b get 1 and 2, c brings 10 and moves the counter to 11, d takes 11, and e
// with 5 lies below the counter, which stays at 12.
TEST(SceneNodeRootTest, UIDRules)
{
    SceneNodeRoot root;
    SceneNodeRef a(makeNode()), b(makeNode()), c(makeNode()), d(makeNode()), e(makeNode());
    root.addNode(a);
    root.addNode(b);
    EXPECT_EQ(a->getUID(), 1u);
    EXPECT_EQ(b->getUID(), 2u);
    c->setUID(10);
    root.addNode(c);
    root.addNode(d);
    EXPECT_EQ(d->getUID(), 11u);
    e->setUID(5);
    root.addNode(e);
    EXPECT_EQ(root.getNextUID(), 12u);
    EXPECT_EQ(a->getParent(), &root);
    EXPECT_EQ(root.numChildren(), 5u);
    EXPECT_EQ(root.findNode(5), e.getPointer());
}

TEST(SceneNodeRootTest, DuplicateUIDsKeepBothAndTheLaterWinsLookups)
{
    SceneNodeRoot root;
    SceneNodeRef a(makeNode()), b(makeNode());
    a->setUID(3);
    b->setUID(3);
    root.addNode(a);
    root.addNode(b);
    // Both nodes stay in the list, but UID 3 now leads to b, so a can no longer be reached by
    // lookup.
    EXPECT_EQ(root.nodes.size(), 2u);
    EXPECT_EQ(root.findNode(3), b.getPointer());
}

// UID 0 belongs to the root and 0xFFFFFFFF is NO_UID, the mark of a node without a number. Neither
// may be given out, or a lookup could no longer tell these cases apart.
TEST(SceneNodeRootTest, RefusesUIDsThatWouldWrapIntoTheSentinels)
{
    SceneNodeRoot root;
    SceneNodeRef zero(makeNode());
    zero->setUID(0);
    EXPECT_EQ(messageOf([&] { root.addNode(zero); }), "Node UID 0 is reserved for the scene root.");
    EXPECT_EQ(messageOf([&] { root.setNextUID(0); }), "Node UID 0 is reserved for the scene root.");
    EXPECT_EQ(root.nodes.size(), 0u);

    SceneNodeRef last(makeNode());
    // 0xFFFFFFFE is the highest usable UID. Once it is taken the counter stands on NO_UID, so the
    // next node that needs a number is refused.
    last->setUID(0xFFFFFFFEu);
    root.addNode(last);
    EXPECT_EQ(root.getNextUID(), 0xFFFFFFFFu);
    SceneNodeRef fresh(makeNode());
    EXPECT_EQ(messageOf([&] { root.addNode(fresh); }), "No more node UIDs are available.");
    // A refused node is left as it was: still without a UID and not in the list.
    EXPECT_EQ(fresh->getUID(), Vestra::NO_UID);
    EXPECT_EQ(root.nodes.size(), 1u);
    EXPECT_EQ(root.findNode(0), &root);

    // NO_UID passes through unchanged, since an unset reference must stay unset. 0xFFFFFFFD + 1
    // just reaches the last usable UID, while 0xFFFFFFFE + 1 would turn into NO_UID and 0xFFFFFFFE
    // + 3 would wrap round to 1, so both of those throw.
    EXPECT_EQ(Vestra::offsetUID(0xFFFFFFFFu, 5), 0xFFFFFFFFu);
    EXPECT_EQ(Vestra::offsetUID(7, 100), 107u);
    EXPECT_EQ(Vestra::offsetUID(0xFFFFFFFDu, 1), 0xFFFFFFFEu);
    EXPECT_EQ(messageOf([] { Vestra::offsetUID(0xFFFFFFFEu, 1); }),
              "UID 4294967294 offset by 1 is out of range.");
    EXPECT_EQ(messageOf([] { Vestra::offsetUID(0xFFFFFFFEu, 3); }),
              "UID 4294967294 offset by 3 is out of range.");
}

TEST(SceneNodeRootTest, UIDMapGrowsAndFindsEveryNode)
{
    SceneNodeRoot root;
    // The map still has 4 buckets after 35 nodes and doubles with the 36th. After 72 nodes it has
    // doubled again, to 16. This fits a limit of nine nodes per bucket: 4 * 9 = 36 and 8 * 9 = 72.
    for (int i = 0; i < 35; ++i)
        root.addNode(SceneNodeRef(makeNode()));
    EXPECT_EQ(root.uidMap.numBuckets(), 4u);
    root.addNode(SceneNodeRef(makeNode()));
    EXPECT_EQ(root.uidMap.numBuckets(), 8u);
    for (int i = 36; i < 72; ++i)
        root.addNode(SceneNodeRef(makeNode()));
    EXPECT_EQ(root.uidMap.numBuckets(), 16u);
    // The nodes came without UIDs and were numbered in order, so the node with UID id sits at
    // index id - 1. Checking them all shows that no entry was lost when the map grew.
    for (Vestra::SceneNodeUID id = 1; id <= 72; ++id)
        ASSERT_EQ(root.findNode(id), root.nodes[id - 1].getPointer());
}

TEST(SceneNodeRootTest, LookupsByKind)
{
    SceneNodeRoot root;
    SceneNodeRef mesh(makeNode(SceneNodeType::Mesh));
    SceneNodeRef mat(makeNode(SceneNodeType::Material));
    SceneNodeRef med(makeNode(SceneNodeType::Medium));
    root.addNode(mesh);
    root.addNode(mat);
    root.addNode(med);
    EXPECT_EQ(root.getMaterialByUID(2), mat.getPointer());
    EXPECT_EQ(root.getMediumByUID(3), med.getPointer());
    // These lookups throw instead of returning null, with different texts for a UID that is absent
    // and for a node of the wrong kind. UID 0 finds the root and then fails on its kind.
    EXPECT_EQ(messageOf([&] { root.getMaterialByUID(7); }), "Failed to find node with UID 7");
    EXPECT_EQ(messageOf([&] { root.getMaterialByUID(1); }),
              "Node with UID 1 was not a material node.");
    EXPECT_EQ(messageOf([&] { root.getMediumByUID(0); }), "Node with UID 0 was not a medium node.");

    SceneNodeRef t1(new Vestra::SceneNodeTonemapping(1.0));
    SceneNodeRef t2(new Vestra::SceneNodeTonemapping(2.0));
    root.addNode(t1);
    root.addNode(t2);
    // With several tone mapping nodes in the scene, the one added first is used.
    EXPECT_EQ(root.getTonemapping(), t1);
    EXPECT_TRUE(root.getCamera().isNull());
    EXPECT_EQ(root.findRenderSettings(), nullptr);
}

// The four old nodes get UIDs 1 to 4. In the update, v3 carries UID 3 and takes over the slot at
// index 2, while fresh has no UID and is appended with the next one, 5.
TEST(SceneNodeRootTest, UpdateNodesReplacesInPlaceAndAppendsNewOnes)
{
    SceneNodeRoot root;
    std::vector<TestNode*> old;
    for (int i = 0; i < 4; ++i)
    {
        old.push_back(makeNode(SceneNodeType::Mesh, "old"));
        root.addNode(SceneNodeRef(old.back()));
    }
    old[0]->target = SceneNodeRef(old[2]); // node 1 refers to node 3

    TestNode* v3 = makeNode(SceneNodeType::Mesh, "new 3");
    v3->setUID(3);
    TestNode* fresh = makeNode(SceneNodeType::Mesh, "fresh");
    // Keeps the replaced node alive. The update drops the root's reference and re-points the one
    // in old[0], so without this the check of old[2]'s parent below would read freed memory.
    SceneNodeRef keep_old3(old[2]);

    Vestra::Vector<SceneNodeRef> updates;
    updates.push_back(SceneNodeRef(v3));
    updates.push_back(SceneNodeRef(fresh));
    root.updateNodes(updates);

    ASSERT_EQ(root.nodes.size(), 5u);
    EXPECT_EQ(root.nodes[2].getPointer(), v3);
    EXPECT_EQ(root.findNode(3), v3);
    EXPECT_EQ(v3->getParent(), &root);
    EXPECT_EQ(old[2]->getParent(), nullptr); // the old version no longer hangs here
    EXPECT_EQ(old[0]->target.getPointer(), v3);
    // The surviving nodes and the replacement itself are each told once about the update, but the
    // appended node is not.
    for (int i : {0, 1, 3})
        EXPECT_EQ(old[i]->update_count, 1);
    EXPECT_EQ(v3->update_count, 1);
    EXPECT_EQ(fresh->update_count, 0);
    EXPECT_EQ(root.nodes[4].getPointer(), fresh);
    EXPECT_EQ(fresh->getUID(), 5u);
    EXPECT_EQ(root.numChildren(), 5u);
    // Appending can move the storage behind nodes, so the root's stored start of its child range
    // has to follow it.
    EXPECT_EQ(root.children_begin, root.nodes.begin());

    // A new version that carries the root's UID is ignored.
    Vestra::Vector<SceneNodeRef> bogus;
    TestNode* r = makeNode();
    r->setUID(0);
    bogus.push_back(SceneNodeRef(r));
    root.updateNodes(bogus);
    EXPECT_EQ(root.nodes.size(), 5u);
}

TEST(SceneNodeRootTest, DirtyFlagsRegisterWithTheRoot)
{
    SceneNodeRoot root;
    SceneNodeRef a(makeNode()), b(makeNode());
    root.addNode(a);
    root.addNode(b);

    // Two calls on the same node count as two changes but list the node only once. The flags are
    // now 0x21, so 0x20 is present and 0x10 is not.
    a->setDirtyFlags(1);
    a->setDirtyFlags(a->getDirtyFlags() | 0x20);
    EXPECT_EQ(root.changeCount, 2u);
    EXPECT_EQ(root.changedNodes.size(), 1u);
    EXPECT_TRUE(a->hasDirtyFlags(0x20));
    EXPECT_FALSE(a->hasDirtyFlags(0x10));

    b->setDirtyFlags(0); // clearing registers nothing
    EXPECT_EQ(root.changedNodes.size(), 1u);
    a->setDirtyFlags(0); // and never unregisters
    EXPECT_EQ(root.changedNodes.size(), 1u);
    EXPECT_EQ(root.changeCount, 2u);

    // These two calls take changeCount from 2 to 4. Clearing resets the flags of the listed nodes
    // and empties the list, but the count keeps running, so it still reads 4 afterwards.
    a->setDirtyFlags(0x21);
    b->setDirtyFlags(0x201);
    root.clearDirtyFlags();
    EXPECT_EQ(a->getDirtyFlags(), 0u);
    EXPECT_EQ(b->getDirtyFlags(), 0u);
    EXPECT_EQ(root.changedNodes.size(), 0u);
    EXPECT_EQ(root.changeCount, 4u);

    // A detached node keeps its flags and tells nobody, also after being added.
    SceneNodeRef detached(makeNode());
    detached->setDirtyFlags(1);
    root.addNode(detached);
    EXPECT_EQ(detached->getDirtyFlags(), 1u);
    EXPECT_EQ(root.changedNodes.size(), 0u);

    // A clone of a registered node is detached: it keeps the flags, unregistered.
    SceneNodeRef c = a->clone();
    a->setDirtyFlags(4);
    // Taken while a has flag 4, so the copy carries it as well. The count goes from 4 to 5 for the
    // change to a alone; copying adds nothing.
    SceneNodeRef c2 = a->clone();
    EXPECT_EQ(c2->getDirtyFlags(), 4u);
    EXPECT_EQ(root.changeCount, 5u);
}

TEST(SceneNodeRootTest, FindNodesByName)
{
    SceneNodeRoot root;
    // Odd indices are meshes, type code 4, and even ones models, type code 5, so there are 35 of
    // each. Index 3 is a mesh and becomes the teapot with UID 4.
    for (int i = 0; i < 70; ++i)
        root.addNode(SceneNodeRef(makeNode(i % 2 ? SceneNodeType::Mesh : SceneNodeType::Model,
                                           i == 3 ? "Big Teapot" : "box")));
    Vestra::Vector<int32_t> meshes;
    meshes.push_back(4);

    Vestra::Vector<Vestra::SceneNode*> found;
    // An empty search text matches every name, which leaves the type list as the only filter.
    // Results come in scene order, so the first hit is the node at index 1.
    root.findNodesByName(String(""), found, meshes);
    EXPECT_EQ(found.size(), 35u);
    EXPECT_EQ(found[0], root.nodes[1].getPointer());

    Vestra::Vector<int32_t> both;
    both.push_back(4);
    both.push_back(5);
    Vestra::Vector<Vestra::SceneNode*> limited;
    root.findNodesByName(String(""), limited, both);
    // All 70 nodes match here, but a search stops at 64 results.
    EXPECT_EQ(limited.size(), 64u);

    Vestra::Vector<Vestra::SceneNode*> teapot;
    // Node names are compared in lower case while the search text is taken as given. So "teap"
    // finds "Big Teapot" and "Teap" below finds nothing; callers have to pass lower case.
    root.findNodesByName(String("teap"), teapot, meshes);
    ASSERT_EQ(teapot.size(), 1u);
    EXPECT_EQ(teapot[0]->getUID(), 4u);

    Vestra::Vector<Vestra::SceneNode*> none;
    root.findNodesByName(String("Teap"), none, meshes);
    // An empty type list matches no node at all; it does not stand for all types.
    root.findNodesByName(String(""), none, Vestra::Vector<int32_t>());
    EXPECT_EQ(none.size(), 0u);

    // The root itself matches when its type is asked for.
    Vestra::Vector<int32_t> roots;
    roots.push_back(0);
    Vestra::Vector<Vestra::SceneNode*> r;
    root.findNodesByName(String("sce"), r, roots);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], &root);
}

TEST(SceneNodeRootTest, LoadDependenciesRunsBothPassesOverEveryNode)
{
    SceneNodeRoot root;
    TestNode* n = makeNode();
    root.addNode(SceneNodeRef(n));
    EXPECT_FALSE(root.areDependenciesLoaded());
    root.loadDependencies(String("/scenes/a.vrs"));
    EXPECT_TRUE(root.areDependenciesLoaded());
    // Operation 3 has to reach the node before operation 0, and each runs once. The extra
    // parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(n->visited_ops, (std::vector<int32_t>{3, 0}));
}

TEST(SceneNodeRootTest, WriteXMLSeparatesNodesByOneEmptyLine)
{
    SceneNodeRoot root;
    Vestra::XMLWriteOptions options;
    Vestra::BufferOStream empty;
    // Without nodes only the two scene tags are written, with no empty line between them.
    root.writeXML(empty, 0, options);
    EXPECT_EQ(empty.getStdString(), "<scene>\n</scene>\n");

    root.addNode(SceneNodeRef(makeNode(SceneNodeType::Mesh, "a")));
    root.addNode(SceneNodeRef(makeNode(SceneNodeType::Mesh, "b")));
    Vestra::BufferOStream two;
    root.writeXML(two, 0, options);
    // The empty line stands between nodes, not after each one, so there is none before the closing
    // tag.
    EXPECT_EQ(two.getStdString(), "<scene>\n"
                                  "\t<test>\n\t\t<uid>1</uid>\n\t\t<name>a</name>\n\t</test>\n"
                                  "\n"
                                  "\t<test>\n\t\t<uid>2</uid>\n\t\t<name>b</name>\n\t</test>\n"
                                  "</scene>\n");
}

// Keeps the reported fractions in order, so the steps between them can be checked once the save is
// over.
class RecordingListener : public Vestra::ProgressListener
{
public:
    void progress(float f) override { fractions.push_back(f); }
    std::vector<float> fractions;
};

TEST(SceneNodeRootTest, ProgressStepsJustAboveOnePercentAndNeverOne)
{
    ExternalTool::ScratchDir dir;
    SceneNodeRoot root;
    // Each of the 1000 nodes is worth 0.001. A report is due when more than 0.01 has passed since
    // the last one, which makes a step of 0.011; the upper limit of 0.0111 leaves room only for
    // rounding.
    for (int i = 0; i < 1000; ++i)
        root.addNode(SceneNodeRef(makeNode()));
    RecordingListener listener;
    root.writeSceneFile(String(dir.file("p.vrs")), false, &listener);
    ASSERT_FALSE(listener.fractions.empty());
    float last = 0;
    for (float f : listener.fractions)
    {
        EXPECT_GT(f - last, 0.01f);
        EXPECT_LE(f - last, 0.0111f);
        EXPECT_LT(f, 1.0f);
        last = f;
    }
    EXPECT_GT(last, 0.98f);
}

// The four kinds written as a scene file, judged by xmllint and lxml.
TEST(SceneFileTest, FourToneMappingKindsReadBackByLxml)
{
    ExternalTool::ScratchDir dir;
    SceneNodeRoot root;
    // The constructor arguments choose the kind: one number gives linear, three numbers reinhard,
    // and a path with two numbers camera.
    root.addNode(SceneNodeRef(new Vestra::SceneNodeTonemapping(2.5)));
    root.addNode(SceneNodeRef(new Vestra::SceneNodeTonemapping(4.0, 1.5, 6.25)));
    root.addNode(
        SceneNodeRef(new Vestra::SceneNodeTonemapping(String("data/crf/x y.txt"), 100.0, -0.5)));
    auto* filmic = new Vestra::SceneNodeTonemapping(0.1);
    // The filmic kind is chosen by setting the type on a node built like a linear one, whose
    // number 0.1 then serves as the filmic scale.
    filmic->tone_mapper_type = Vestra::SceneNodeTonemapping::ToneMapperType::Filmic;
    // Leading spaces, markup characters, quotes and "]]>", which XML does not allow unescaped in
    // text, must all come back unchanged from the parser.
    filmic->setName(String("  spaced <name> & \"more\" ]]>"));
    root.addNode(SceneNodeRef(filmic));

    const std::string path = dir.file("t.vrs");
    RecordingListener listener;
    root.writeSceneFile(String(path), false, &listener);
    // The scene is written to a temporary name next to the target and moved into place at the end,
    // so nothing may be left under that name.
    EXPECT_FALSE(FileUtils::fileExists(path + "_temp"));

    const auto bytes = ExternalTool::readBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    EXPECT_EQ(decl.size(), 38u);
    // The declaration fills 38 characters and the line break is the 39th, so the root element
    // starts on the second line.
    EXPECT_EQ(text.substr(0, 39), decl + "\n");

    EXPECT_EQ(ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status, 0);

    // The raw string hands quotes and backslashes to Python unchanged. The script drops the
    // declaration and requires each line to have as many tabs as elements are open: a closing tag
    // lowers the depth before the comparison, an opening one raises it after. Empty lines may only
    // occur at depth 1, and four nodes have three gaps. Then lxml prints one line per node.
    const std::string script = dir.write("check.py", R"PY(
import sys
from lxml import etree
path = sys.argv[1]
raw = open(path, 'rb').read().decode('utf-8')
lines = raw.split('\n')
assert lines[-1] == ''
lines = lines[1:-1]
# Depth of every line from the element structure, compared with its tabs.
depth = 0
blank = 0
for l in lines:
    if l == '':
        blank += 1
        assert depth == 1, 'empty line inside an element'
        continue
    tabs = len(l) - len(l.lstrip('\t'))
    body = l[tabs:]
    if body.startswith('</'):
        depth -= 1
        assert tabs == depth, l
    elif body.endswith('>') and '</' not in body and not body.endswith('/>'):
        assert tabs == depth, l
        depth += 1
    else:
        assert tabs == depth, l
assert depth == 0
assert blank == 3, blank
root = etree.parse(path).getroot()
assert root.tag == 'scene'
for t in root:
    kind = [c for c in t if c.tag not in ('uid', 'name')]
    print(t.tag, t.findtext('uid'), repr(t.findtext('name')), kind[0].tag,
          ' '.join(c.tag + '=' + c.text for c in kind[0]))
)PY");
    const auto r = ExternalTool::run("/usr/bin/python3 '" + script + "' '" + path + "' 2>&1");
    EXPECT_EQ(r.exit_status, 0) << r.output;
    // Whole numbers are written without a fraction, so 4.0 reads back as 4. Python's repr puts the
    // last name in single quotes because it contains double ones.
    EXPECT_EQ(r.output,
              "tonemapping 1 'Tone Mapping' linear scale=2.5\n"
              "tonemapping 2 'Tone Mapping' reinhard pre_scale=4 post_scale=1.5 burn=6.25\n"
              "tonemapping 3 'Tone Mapping' camera response_function_path=data/crf/x y.txt "
              "film_iso=100 ev_adjust=-0.5\n"
              "tonemapping 4 '  spaced <name> & \"more\" ]]>' filmic scale=0.1\n");
}

TEST(SceneFileTest, UnwritablePathThrowsWithTheCause)
{
    SceneNodeRoot root;
    // The message names the path the caller asked for, not the temporary one, followed by the
    // system's reason.
    EXPECT_EQ(
        messageOf([&] { root.writeSceneFile(String("/nonexistent_dir/s.vrs"), false, nullptr); }),
        "Could not open '/nonexistent_dir/s.vrs' for writing: No such file or directory");
}

TEST(SceneFileTest, FailedSaveKeepsThePreviousFile)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("keep.vrs");
    dir.write("keep.vrs", "previous scene");

    // A node whose writer fails half way.
    class FailingNode : public TestNode
    {
    public:
        void writeXML(Vestra::OStream& stream, uint32_t depth,
                      Vestra::XMLWriteOptions& options) const override
        {
            // The node's full text goes out before the throw, so the temporary file already has
            // content when the save is abandoned.
            TestNode::writeXML(stream, depth, options);
            throw Vestra::VestraException("Mesh 'm' could not be written.");
        }
    };
    SceneNodeRoot root;
    root.addNode(SceneNodeRef(new Vestra::SceneNodeTonemapping(1.0)));
    root.addNode(SceneNodeRef(new FailingNode()));
    EXPECT_EQ(messageOf([&] { root.writeSceneFile(String(path), false, nullptr); }),
              "Mesh 'm' could not be written.");
    // The error keeps its own text, the old file is untouched and the temporary file is gone.
    const auto bytes = ExternalTool::readBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "previous scene");
    EXPECT_FALSE(FileUtils::fileExists(path + "_temp"));

    // Any other exception is reported without detail.
    class ThrowingNode : public TestNode
    {
    public:
        void writeXML(Vestra::OStream&, uint32_t, Vestra::XMLWriteOptions&) const override
        {
            // An int has no message to pass on, so the save must turn it into a VestraException
            // with a fixed text; messageOf would not catch the int itself.
            throw 42;
        }
    };
    SceneNodeRoot root2;
    root2.addNode(SceneNodeRef(new ThrowingNode()));
    EXPECT_EQ(messageOf([&] { root2.writeSceneFile(String(path), false, nullptr); }),
              "An unhandled error has occured.");
    const auto again = ExternalTool::readBytes(path);
    EXPECT_EQ(std::string(again.begin(), again.end()), "previous scene");

    // A read-only directory: the temporary file cannot be created, the old file survives.
    if (geteuid() != 0) // root ignores directory permissions
    {
        // Mode 0500 allows listing and entering the directory but not creating files in it. The
        // check in between is an EXPECT, which does not leave the test on failure, so the rights
        // are restored in either case.
        chmod(dir.path().c_str(), 0500);
        SceneNodeRoot root3;
        EXPECT_EQ(messageOf([&] { root3.writeSceneFile(String(path), false, nullptr); }),
                  "Could not open '" + path + "' for writing: Permission denied");
        chmod(dir.path().c_str(), 0700);
    }
}

TEST(SceneFileTest, FullDeviceReportsTheWriteError)
{
    // /dev/full accepts the open but fails every write; the move is never reached.
    SceneNodeRoot root;
    for (int i = 0; i < 2000; ++i)
        root.addNode(SceneNodeRef(new Vestra::SceneNodeTonemapping(1.0)));
    // The stream is opened directly because a save would write to the path with "_temp" appended
    // and never touch the device.
    Vestra::OFStream s(String("/dev/full"));
    Vestra::XMLWriteOptions options;
    EXPECT_EQ(messageOf(
                  [&]
                  {
                      root.writeXML(s, 0, options);
                      // Closing is part of the checked call, so an error that appears only when
                      // remaining output is flushed is caught too.
                      s.close();
                  }),
              "Failed to write to file '/dev/full': No space left on device");
}

TEST(SceneNodeRootTest, MutexIsRecursiveAndExcludesOtherThreads)
{
    SceneNodeRoot root;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    // The second lock on the same thread would hang if the mutex were not
                    // recursive. The counter is a plain long, so a total of 4 * 2000 = 8000 relies
                    // on the lock keeping the other threads out.
                    Vestra::Lock outer(root.getMutex());
                    Vestra::Lock inner(root.getMutex());
                    EXPECT_EQ(&inner.getMutex(), &root.getMutex());
                    ++counter;
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 8000);
}

} // namespace
