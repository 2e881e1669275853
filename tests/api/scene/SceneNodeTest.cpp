/*
 * Tests the behaviour shared by scene nodes (type names, root lookup, deep comparison), the
 * operation object passed to them, the mesh cache, and the tone mapping node. TestNode stands in
 * where a test needs a node whose references or layer it can set freely. One test runs Python to
 * compute a reference hash independently of the C++ code. The tone mapping tests compare complete
 * XML text and then cover equality, cloning, UID shifts and a stream that fails midway.
 */
#include "api/host/BufferOStream.h"
#include "api/files/MeshCache.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/host/VestraException.h"
#include "tests/api/scene/TestNode.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{

using ApiTest::makeNode;
using ApiTest::TestNode;
using Vestra::SceneNodeRef;
using Vestra::SceneNodeTonemapping;
using Vestra::SceneNodeType;
using Vestra::String;
using ToneMapperType = SceneNodeTonemapping::ToneMapperType;

// Codes are passed as plain integers, so values past the known types and negative ones must give
// the fallback name and not index outside a table.
TEST(SceneNodeTest, TypeNames)
{
    const struct
    {
        int32_t code;
        const char* name;
    } cases[] = {
        {0, "Root"},           {5, "Object"},        {8, "Tone Mapping"},  {9, "Rectangle Light"},
        {15, "Section Plane"}, {16, "Unknown type"}, {17, "Unknown type"}, {-1, "Unknown type"}};
    for (const auto& c : cases)
        EXPECT_EQ(Vestra::SceneNode::typeName(c.code).toStdString(), c.name) << c.code;
}

TEST(SceneNodeTest, GetRootFollowsParentsToARootOnly)
{
    TestNode top(SceneNodeType::Model);
    TestNode child;
    child.setParent(&top);
    // The parent chain ends at a Model node. A topmost node that is not a root does not count, so
    // the answer is null.
    EXPECT_EQ(child.getRoot(), nullptr);

    Vestra::SceneNodeRoot root;
    top.setParent(&root);
    EXPECT_EQ(child.getRoot(), &root);
    // The root is declared last and so destroyed first. Detaching top here keeps it from holding a
    // pointer to a dead parent during its own destruction.
    top.setParent(nullptr);
}

TEST(SceneNodeTest, DeepEqualsComparesChildRanges)
{
    Vestra::SceneNodeRoot a, b;
    EXPECT_TRUE(a.deepEquals(&b));
    for (int i = 0; i < 2; ++i)
        a.addNode(SceneNodeRef(makeNode()));
    for (int i = 0; i < 3; ++i)
        b.addNode(SceneNodeRef(makeNode()));
    // Two children against three must be unequal, even though the first two pairs match. One more
    // child in a evens the counts.
    EXPECT_FALSE(a.deepEquals(&b));
    a.addNode(SceneNodeRef(makeNode()));
    EXPECT_TRUE(a.deepEquals(&b));
    EXPECT_EQ(a.computeMaxLayerIndex(), 0u);
    // 0x80000000 would be negative as a signed value and lose against the other children's 0, so
    // this also checks that layers are compared unsigned.
    static_cast<TestNode*>(a.nodes[1].getPointer())->layer = 0x80000000u;
    EXPECT_EQ(a.computeMaxLayerIndex(), 0x80000000u);
    EXPECT_FALSE(a.referencesRecursive(a.nodes[0].getPointer()));
    // The link sits on a child, not on the root itself, so the search has to visit the children to
    // find it.
    static_cast<TestNode*>(a.nodes[2].getPointer())->target = a.nodes[0];
    EXPECT_TRUE(a.referencesRecursive(a.nodes[0].getPointer()));
}

TEST(SceneNodeOperationTest, StartsEmptyAndIsMadeByCreateOperation)
{
    TestNode n;
    Vestra::SceneNodeOperation* op = n.createOperation(Vestra::SceneNodeOperation::ReplacePaths,
                                                       String("/s/a.vrs"), String("/s"));
    EXPECT_EQ(op->opCode, 2);
    EXPECT_EQ(op->path.toStdString(), "/s/a.vrs");
    EXPECT_EQ(op->directory.toStdString(), "/s");
    EXPECT_TRUE(op->meshDirectory.empty());
    EXPECT_TRUE(op->keepMeshPaths);
    EXPECT_EQ(op->visitedUIDs.numBuckets(), 4u);
    EXPECT_EQ(op->pathMap.numBuckets(), 4u);
    // An empty box is inverted, min at +infinity and max at -infinity, so that the first point
    // added sets both ends.
    EXPECT_EQ(op->bounds.min[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(op->bounds.max[2], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(op->meshCache, nullptr);
    EXPECT_EQ(op->traversalDepth, 0);
    // Operations from createOperation are handed back to destroyOperation, which must also accept
    // null.
    n.destroyOperation(op);
    n.destroyOperation(nullptr);
}

// The FNV-1a of bytes above 0x7F widens them as signed values; Python computes the reference.
TEST(SceneNodeOperationTest, GetNewPathHashesSignedBytes)
{
    // Three bytes here are above 0x7F. The script subtracts 256 from such a byte and masks it to
    // 64 bits: 0xC3 becomes -61, or 0xFFFFFFFFFFFFFFC3, before the XOR.
    const std::string high = "/tex/caf\xC3\xA9\xFF.png";
    const auto r = ExternalTool::run("/usr/bin/python3 -c \"h=0xcbf29ce484222325\n"
                                     "for b in bytes.fromhex('" +
                                     [&]
                                     {
                                         // Passing the path as hex digits keeps its raw bytes away
                                         // from the shell and from Python's text decoding.
                                         std::string hex;
                                         // Two digits and the terminating zero.
                                         char buf[3];
                                         // The bytes must be read as unsigned: a negative char
                                         // would print as ffffffc3, and the small buffer would
                                         // keep just ff.
                                         for (unsigned char c : high)
                                         {
                                             std::snprintf(buf, sizeof(buf), "%02x", c);
                                             hex += buf;
                                         }
                                         return hex;
                                     }() +
                                     "'):\n h=((h ^ ((b - 256 if b > 127 else b) & "
                                     "0xFFFFFFFFFFFFFFFF)) * 0x100000001b3) % 2**64\n"
                                     "print(h)\"");
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(std::to_string(Vestra::hashPath(String(high))) + "\n", r.output);

    Vestra::SceneNodeOperation op(Vestra::SceneNodeOperation::ReplacePaths);
    for (int i = 0; i < 100; ++i)
        op.pathMap.insert(String("p" + std::to_string(i)), String("q" + std::to_string(i)));
    op.pathMap.insert(String(high), String("/local/x.png"));
    // 101 entries in 16 buckets means that some buckets hold several, so a lookup has to compare
    // the paths themselves and not stop at the bucket.
    EXPECT_EQ(op.pathMap.numBuckets(), 16u);
    EXPECT_EQ(Vestra::SceneNodeOperation::getNewPath(op.pathMap, String(high)).toStdString(),
              "/local/x.png");
    EXPECT_EQ(Vestra::SceneNodeOperation::getNewPath(op.pathMap, String("p42")).toStdString(),
              "q42");
    // A path without a mapping must throw and name the path, not return an empty string. FAIL is
    // reached only if the call returns.
    try
    {
        Vestra::SceneNodeOperation::getNewPath(op.pathMap, String("/missing.png"));
        FAIL();
    }
    catch (const Vestra::VestraException& e)
    {
        EXPECT_EQ(e.what(),
                  "While updating dependencies: Missing mapping for old path '/missing.png'.");
    }
}

// Stands in for a mesh: the cache needs a reference-counted object, and id tells which one a
// lookup returned.
class FakeMesh : public Vestra::ThreadSafeRefCounted
{
public:
    int id = 0;
};

TEST(MeshCacheTest, FindsByPathAndScaleAndGrows)
{
    Vestra::MeshCache cache;
    std::vector<Vestra::Reference<FakeMesh>> meshes;
    // The loop makes 50 paths at two scales, 100 different keys. Mesh 7 and mesh 57 share /m/7.obj
    // and differ only in scale, 1.0 against 2.0.
    for (int i = 0; i < 100; ++i)
    {
        meshes.push_back(Vestra::Reference<FakeMesh>(new FakeMesh()));
        meshes.back()->id = i;
        cache.insert(String("/m/" + std::to_string(i % 50) + ".obj"), i < 50 ? 1.0 : 2.0,
                     meshes.back());
    }
    EXPECT_EQ(cache.size(), 100u);
    EXPECT_EQ(cache.findMesh<FakeMesh>(String("/m/7.obj"), 1.0)->id, 7);
    EXPECT_EQ(cache.findMesh<FakeMesh>(String("/m/7.obj"), 2.0)->id, 57);
    EXPECT_EQ(cache.findMesh<FakeMesh>(String("/m/7.obj"), 3.0), nullptr);
    // The length is given explicitly because the text is a single zero byte. Looking up the marker
    // must not return an unused slot as if it were a hit.
    EXPECT_EQ(cache.find(String("\0", 1), -1.0), nullptr); // the empty-slot marker
    // One reference is held by the vector and one by the cache; the lookups above must leave no
    // extra ones behind.
    EXPECT_EQ(meshes[3]->getRefCount(), 2);
}

// Equal scales are one key whatever their bytes: both zeros find the one entry.
TEST(MeshCacheTest, SignedZeroScalesAreOneKey)
{
    Vestra::MeshCache cache;
    for (int i = 0; i < 3000; ++i) // a table large enough that the two hashes part
        cache.insert(String("/m/" + std::to_string(i) + ".obj"), 1.0,
                     Vestra::Reference<FakeMesh>(new FakeMesh()));
    Vestra::Reference<FakeMesh> m(new FakeMesh());
    m->id = 99;
    // -0.0 == 0.0 is true, but their sign bits differ, so a hash over the raw bytes would send
    // them to different places.
    cache.insert(String("/z.obj"), -0.0, m);
    ASSERT_NE(cache.findMesh<FakeMesh>(String("/z.obj"), 0.0), nullptr);
    EXPECT_EQ(cache.findMesh<FakeMesh>(String("/z.obj"), 0.0)->id, 99);
    // Inserting under the other zero must meet the existing entry: 3000 fillers plus one make
    // 3001, not 3002.
    cache.insert(String("/z.obj"), 0.0, m);
    EXPECT_EQ(cache.size(), 3001u);
}

TEST(SceneNodeTonemappingTest, DefaultNodeText)
{
    SceneNodeTonemapping t(1.0);
    t.setUID(7);
    Vestra::BufferOStream s;
    Vestra::XMLWriteOptions options;
    t.writeXML(s, 1, options);
    EXPECT_EQ(s.getStdString(), "\t<tonemapping>\n"
                                "\t\t<uid>7</uid>\n"
                                "\t\t<name>Tone Mapping</name>\n"
                                "\t\t<linear>\n"
                                "\t\t\t<scale>1</scale>\n"
                                "\t\t</linear>\n"
                                "\t</tonemapping>\n");
    // The response function path has a default even in the linear kind, which does not write it.
    EXPECT_EQ(t.response_function_path.size(), 42u);
}

TEST(SceneNodeTonemappingTest, KindsAndTheirElements)
{
    const std::string head =
        "<tonemapping>\n\t<uid>4294967295</uid>\n\t<name>Tone Mapping</name>\n";
    const std::string tail = "</tonemapping>\n";
    // The constructors pick the kind: one number gives linear, three give reinhard, and a path
    // with two numbers gives camera. Filmic is set through the type field and uses the same scale.
    SceneNodeTonemapping filmic(0.25);
    filmic.tone_mapper_type = ToneMapperType::Filmic;
    SceneNodeTonemapping back_to_linear(0.25);
    SceneNodeTonemapping reinhard(2.0, 3.0, 1e-9);
    SceneNodeTonemapping camera(String("data/camera_response_functions/a b.txt"), 400.0, -1.5);
    SceneNodeTonemapping odd(1.0);
    // A type code outside the known kinds must write no kind element, but still give a complete
    // tonemapping element with UID and name.
    odd.tone_mapper_type = static_cast<ToneMapperType>(999);
    SceneNodeTonemapping odd2(1.0);
    odd2.tone_mapper_type = static_cast<ToneMapperType>(1004);

    const struct
    {
        const SceneNodeTonemapping* node;
        std::string body;
    } cases[] = {
        {&filmic, "\t<filmic>\n\t\t<scale>0.25</scale>\n\t</filmic>\n"},
        {&back_to_linear, "\t<linear>\n\t\t<scale>0.25</scale>\n\t</linear>\n"},
        {&reinhard, "\t<reinhard>\n\t\t<pre_scale>2</pre_scale>\n\t\t<post_scale>3</post_scale>\n"
                    "\t\t<burn>1e-9</burn>\n\t</reinhard>\n"},
        {&camera, "\t<camera>\n\t\t<response_function_path>data/camera_response_functions/a "
                  "b.txt</response_function_path>\n\t\t<film_iso>400</film_iso>\n"
                  "\t\t<ev_adjust>-1.5</ev_adjust>\n\t</camera>\n"},
        {&odd, ""},
        {&odd2, ""},
    };
    Vestra::XMLWriteOptions absolute;
    absolute.absolutePaths = true; // never applied to the response function path
    absolute.directory = "/scenes";
    for (const auto& c : cases)
    {
        Vestra::BufferOStream s;
        c.node->writeXML(s, 0, absolute);
        EXPECT_EQ(s.getStdString(), head + c.body + tail);
    }
}

TEST(SceneNodeTonemappingTest, EqualityCloneAndOperations)
{
    SceneNodeTonemapping a(1.0), b(1.0);
    EXPECT_TRUE(a.equals(&b));
    b.burn = 7.0; // a field the linear kind does not use still counts
    EXPECT_FALSE(a.equals(&b));

    // Same name but another node type: equality must compare types before it looks at tone mapping
    // fields.
    TestNode other(SceneNodeType::Mesh, "Tone Mapping");
    EXPECT_FALSE(a.equals(&other));

    a.setUID(7);
    a.tone_mapper_type = ToneMapperType::Camera;
    a.film_iso = 800;
    // Dirty flags are copied by clone along with the UID and the camera settings.
    a.setDirtyFlags(1);
    SceneNodeRef c = a.clone();
    EXPECT_TRUE(a.equals(c.getPointer()));
    EXPECT_EQ(c->getDirtyFlags(), 1u);
    EXPECT_EQ(c->writeXMLString(), a.writeXMLString());

    a.scale = std::nan("");
    // NaN differs from itself, so a node with a NaN scale is unequal even to its own fresh clone.
    SceneNodeRef nan_clone = a.clone();
    EXPECT_FALSE(a.equals(nan_clone.getPointer()));

    Vestra::SceneNodeOperation offset(Vestra::SceneNodeOperation::OffsetUIDs);
    offset.uidOffset = 100;
    a.process(offset);
    EXPECT_EQ(a.getUID(), 107u);
    // NO_UID must stay as it is. Shifted by 100 it would wrap around to 99 and pass for a real
    // UID.
    SceneNodeTonemapping none(1.0);
    none.process(offset);
    EXPECT_EQ(none.getUID(), Vestra::NO_UID);

    for (int code = 0; code <= 4; ++code)
    {
        // The node is now of the camera kind and has a response function path, yet none of these
        // codes may list a dependency.
        Vestra::SceneNodeOperation op(code);
        op.uidOffset = 100;
        a.process(op);
        EXPECT_EQ(a.getUID(), 107u);
        EXPECT_TRUE(op.dependencies.empty());
    }
}

// A stream failure passes out after the close tag has been written.
TEST(SceneNodeTonemappingTest, StreamFailureStillClosesTheElement)
{
    class FailingStream : public Vestra::OStream
    {
    public:
        Vestra::OStream& write(const String& text) override
        {
            ++writes;
            // The test is for exactly the fourth write, so later ones work again and the close tag
            // can get through. The three before it produce the open tag, UID and name; the fourth
            // belongs to the linear element and is lost.
            if (writes == 4)
                throw Vestra::VestraException("disk full");
            out += text.toStdString();
            return *this;
        }
        Vestra::OStream& write(double) override { return *this; }
        int writes = 0;
        std::string out;
    };
    FailingStream s;
    SceneNodeTonemapping t(1.0);
    Vestra::XMLWriteOptions options;
    EXPECT_THROW(t.writeXML(s, 0, options), Vestra::VestraException);
    EXPECT_EQ(s.out, "<tonemapping>\n\t<uid>4294967295</uid>\n\t<name>Tone Mapping</name>\n"
                     "</tonemapping>\n");
}

} // namespace
