/*
 * Tests how the scene parser turns a mesh element into a mesh node, and how it reads vectors from
 * text. The fixture parses XML text into an element, hands it to parseMesh with a scratch
 * directory as the base for relative paths, and the tests inspect the resulting node, its mesh and
 * the parser's name map. One parser serves a whole test, so loaded meshes and registered names
 * carry over from one parse to the next. An inotify watch on the scratch directory shows when mesh
 * files are really opened, and pointer comparison shows when a loaded mesh is shared. Errors are
 * checked by their exact text.
 */
#include "api/scene/Mesh.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"
#include "tests/api/parser/SceneParserElementFixture.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>

namespace
{

using Vestra::Mesh;
using Vestra::Reference;
using Vestra::SceneNodeMesh;
using Vestra::SceneNodeRef;
using Vestra::SceneParser;
using Vestra::String;

// Counts the files opened in one directory while it lives.
class OpenWatch
{
public:
    explicit OpenWatch(const std::string& dir)
    {
        // Non-blocking, so that read in drain returns -1 once the queue is empty; a blocking
        // descriptor would hang the test there.
        fd = inotify_init1(IN_NONBLOCK);
        EXPECT_GE(fd, 0);
        // A watch on a directory reports opens of the entries in it, with the entry's name in the
        // event. It sees only opens made after this call, so construct the watch before the parse
        // to be observed.
        EXPECT_GE(inotify_add_watch(fd, dir.c_str(), IN_OPEN), 0);
    }
    // Closing the inotify descriptor also removes its watch.
    ~OpenWatch() { close(fd); }
    // A copy would close the same descriptor a second time.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The kernel merges an open into an unread identical one, so callers drain between opens
    // of the same file.
    void drain()
    {
        // The bytes are read in place as inotify_event records, hence the alignment. The buffer
        // must hold at least one event with the longest file name, or read fails with an error.
        alignas(inotify_event) char buf[1 << 14];
        for (;;)
        {
            const ssize_t n = read(fd, buf, sizeof(buf));
            // An empty queue gives -1 here, and so does a real read error; both end the loop
            // without being reported.
            if (n <= 0)
                break;
            // One read can deliver several events packed back to back.
            for (char* p = buf; p < buf + n;)
            {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
                // An event without a name concerns the directory itself and is not counted. The
                // name is null-terminated, so it can serve directly as a string key.
                if (e->len > 0)
                    ++seen[e->name];
                // Records vary in size: len covers the name with its padding, so the next header
                // starts right after it.
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

    std::map<std::string, int> counts()
    {
        // Collects what is still queued first. The totals run from construction on and are not
        // reset by a call.
        drain();
        return seen;
    }

private:
    int fd;
    std::map<std::string, int> seen;
};

// Parses one element text with the parser; the document lives as long as the fixture.
class SceneParserMeshesTest : public SceneParserElementFixture
{
protected:
    // An exception from parseMesh is not caught here, so it fails the calling test; use failure()
    // where one is expected.
    Reference<SceneNodeMesh> mesh(const std::string& text)
    {
        return parser.parseMesh(element(text), String(dir.path())).downcast<SceneNodeMesh>();
    }

    // Returns the text of the SceneParserExcep that parseMesh throws, or "no exception" if it
    // succeeds. Other exception types pass through and fail the test.
    std::string failure(const std::string& text)
    {
        // Stays outside the try block, so only errors of parseMesh itself become the result.
        pugi::xml_node e = element(text);
        try
        {
            parser.parseMesh(e, String(dir.path()));
        }
        catch (const SceneParserExcep& x)
        {
            return x.what();
        }
        return "no exception";
    }

    // GoogleTest builds a new fixture object for each test, so each test works with its own
    // ScratchDir object.
    ExternalTool::ScratchDir dir;
};

// A right triangle with legs of length 1, so the upper corner of its bounding box reads back the
// applied scale: scale 2 gives max.x = 2. OBJ counts vertices from 1.
const char* const kTriangleOBJ = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

std::string externalMesh(const std::string& name, const std::string& path, double scale)
{
    // The blanks around the path are deliberate input: the node's path is later expected to be
    // plain "tri.obj", so the parser has to trim them.
    return "<mesh><name>" + name + "</name><scale>" + std::to_string(scale) +
           "</scale><external><path> " + path + " </path></external></mesh>";
}

TEST_F(SceneParserMeshesTest, ExternalFilesAreReadOncePerPathAndScale)
{
    dir.write("tri.obj", kTriangleOBJ);
    OpenWatch watch(dir.path());
    const Reference<SceneNodeMesh> a = mesh(externalMesh("a", "tri.obj", 1.0));
    watch.drain();
    const Reference<SceneNodeMesh> b = mesh(externalMesh("b", "tri.obj", 1.0));
    watch.drain();
    const Reference<SceneNodeMesh> c = mesh(externalMesh("c", "tri.obj", 2.0));
    watch.drain();
    // The same file by another spelling of its path is another key.
    const Reference<SceneNodeMesh> d = mesh(externalMesh("d", "./tri.obj", 1.0));

    // The meshes a, c and d each open the file, while b reuses the mesh of a, which makes 3. Both
    // spellings of the path are reported under the same entry name.
    EXPECT_EQ(watch.counts(), (std::map<std::string, int>{{"tri.obj", 3}}));
    // Stops the test on a null mesh, because the lines below dereference these pointers.
    ASSERT_TRUE(a->mesh.nonNull() && b->mesh.nonNull() && c->mesh.nonNull() && d->mesh.nonNull());
    EXPECT_EQ(a->mesh.getPointer(), b->mesh.getPointer());
    EXPECT_NE(a->mesh.getPointer(), c->mesh.getPointer());
    EXPECT_NE(a->mesh.getPointer(), d->mesh.getPointer());
    EXPECT_EQ(a->mesh->getAABB().max.x, 1.0f);
    EXPECT_EQ(c->mesh->getAABB().max.x, 2.0f);
    // The scale went into the loaded positions; the node's own scale stays 1.
    EXPECT_EQ(c->scale, 1.0);
    EXPECT_EQ(a->path.toStdString(), "tri.obj");
    // A mesh without a uid element gets the largest 32-bit unsigned value, 2^32 - 1.
    EXPECT_EQ(a->getUID(), 4294967295u);
    // The map refers to the very node that parseMesh returned, not to a copy.
    EXPECT_EQ(parser.mesh_name_map.find(String("c"))->value.getPointer(), c.getPointer());
}

TEST_F(SceneParserMeshesTest, WithoutLoadingNoFileIsOpenedAndLoadDependenciesLinksLater)
{
    dir.write("tri.obj", kTriangleOBJ);
    // Has to be cleared before the first parse, since parseMesh is where the files would otherwise
    // be loaded.
    parser.loadExternalMeshes = false;
    Vestra::SceneNodeRootRef root(new Vestra::SceneNodeRoot());
    std::vector<Reference<SceneNodeMesh>> nodes;
    {
        // The inner scope ends this watch before loadDependencies runs; the later watch starts
        // with empty counts.
        OpenWatch watch(dir.path());
        for (double scale : {1.0, 1.0, 2.0})
            nodes.push_back(mesh(externalMesh("m", "tri.obj", scale)));
        // A missing file is not looked for either.
        nodes.push_back(mesh(externalMesh("gone", "missing.obj", 3.0)));
        EXPECT_TRUE(watch.counts().empty());
    }
    for (const auto& n : nodes)
        EXPECT_TRUE(n->mesh.isNull());
    // While nothing is loaded the node keeps the scale from the XML, because there are no
    // positions yet to apply it to.
    EXPECT_EQ(nodes[2]->scale, 2.0);
    EXPECT_EQ(nodes[3]->path.toStdString(), "missing.obj");

    // Adds only the three nodes that use tri.obj. The node with missing.obj stays out of the root,
    // so its absent file plays no part in the loading below.
    for (int i = 0; i < 3; ++i)
        root->addNode(SceneNodeRef(nodes[i]));
    OpenWatch watch(dir.path());
    // Takes the path of a scene file, where parseMesh takes the directory itself; "tri.obj" is
    // still found beside it.
    root->loadDependencies(String(dir.file("scene.vrs")));
    // Back-to-back opens within one pass reach the watch as one event; the sharing below
    // shows the one load per scale.
    EXPECT_EQ(watch.counts().count("tri.obj"), 1u);
    ASSERT_TRUE(nodes[0]->mesh.nonNull() && nodes[2]->mesh.nonNull());
    EXPECT_NE(nodes[0]->mesh.getPointer(), nodes[2]->mesh.getPointer());
    // Equal path and scale give one shared mesh here as well, as they do when parseMesh loads
    // directly.
    EXPECT_EQ(nodes[0]->mesh.getPointer(), nodes[1]->mesh.getPointer());
    EXPECT_EQ(nodes[2]->mesh->getAABB().max.y, 2.0f);
}

TEST_F(SceneParserMeshesTest, SettingsDefaultsAndValues)
{
    dir.write("tri.obj", kTriangleOBJ);
    // Gives none of the settings, so the checks below pin the defaults.
    const Reference<SceneNodeMesh> d = mesh(externalMesh("d", "tri.obj", 1.0));
    EXPECT_TRUE(d->normal_smoothing);
    EXPECT_EQ(d->max_num_subdivisions, 0);
    EXPECT_EQ(d->num_smoothings, 2);
    EXPECT_EQ(d->subdivide_pixel_threshold, 0.0);
    EXPECT_TRUE(d->subdivision_smoothing);
    EXPECT_EQ(d->subdivide_curvature_threshold, 0.0);
    EXPECT_FALSE(d->view_dependent_subdivision);
    EXPECT_EQ(d->displacement_error_threshold, 0.0);

    // Each setting has a value that differs from its default, so an ignored element would show.
    // The fractions are powers of two and compare exactly.
    const Reference<SceneNodeMesh> s =
        mesh("<mesh><uid>17</uid><name>s</name><normal_smoothing>false</normal_smoothing>"
             "<max_num_subdivisions>3</max_num_subdivisions><num_smoothings>5</num_smoothings>"
             "<subdivide_pixel_threshold>0.5</subdivide_pixel_threshold>"
             "<subdivision_smoothing>false</subdivision_smoothing>"
             "<subdivide_curvature_threshold>0.25</subdivide_curvature_threshold>"
             "<view_dependent_subdivision>true</view_dependent_subdivision>"
             "<displacement_error_threshold>0.125</displacement_error_threshold>"
             "<external><path>tri.obj</path></external></mesh>");
    EXPECT_EQ(s->getUID(), 17u);
    EXPECT_EQ(s->getName().toStdString(), "s");
    EXPECT_FALSE(s->normal_smoothing);
    EXPECT_EQ(s->max_num_subdivisions, 3);
    EXPECT_EQ(s->num_smoothings, 5);
    EXPECT_EQ(s->subdivide_pixel_threshold, 0.5);
    EXPECT_FALSE(s->subdivision_smoothing);
    EXPECT_EQ(s->subdivide_curvature_threshold, 0.25);
    EXPECT_TRUE(s->view_dependent_subdivision);
    EXPECT_EQ(s->displacement_error_threshold, 0.125);
}

// The element holds all three mesh sources, with embedded_2 ahead of embedded in the document, and
// three different scales.
TEST_F(SceneParserMeshesTest, EmbeddedWinsAndOnlyTheMeshScaleCounts)
{
    dir.write("tri.obj", kTriangleOBJ);
    OpenWatch watch(dir.path());
    const Reference<SceneNodeMesh> m =
        mesh("<mesh><name>e</name><scale>3</scale>"
             "<embedded_2><scale>7</scale><v p='0 0 0'/><v p='1 0 0'/><v p='0 1 0'/><v p='1 1 0'/>"
             "<t v='0 1 2' m='0'/></embedded_2>"
             "<embedded><scale>5</scale><triangle_set><material_name>red</material_name>"
             "<tri>0 1 2</tri></triangle_set>"
             "<vertex pos='0 0 0' uv1='0.5 0.25'/><vertex pos='2 0 0'/><vertex pos='0 1 0'/>"
             "</embedded><external><path>tri.obj</path></external></mesh>");
    // The external path is not even opened when an embedded mesh is present.
    EXPECT_TRUE(watch.counts().empty());
    ASSERT_TRUE(m->mesh.nonNull());
    // Three vertices identify the source as embedded, since embedded_2 has four.
    const Mesh& g = *m->mesh;
    // All vertices come before the triangle set that stands first in the document.
    EXPECT_EQ(g.verts.size(), 3u);
    EXPECT_EQ(g.triangles.size(), 1u);
    // The largest x is 2 and the mesh's scale is 3, giving 6. The 5 inside embedded would give 10,
    // or 30 if both were multiplied.
    EXPECT_EQ(g.getAABB().max.x, 6.0f);
    // Only uv1 is given, yet set 0 counts too, so there are 2 sets and 3 vertices * 2 sets = 6
    // pairs. A pair sits at vertex * 2 + set: index 1 is vertex 0 in set 1, index 2 is vertex 1 in
    // set 0.
    EXPECT_EQ(g.num_uv_mappings, 2u);
    ASSERT_EQ(g.uv_pairs.size(), 6u);
    EXPECT_EQ(g.uv_pairs[1].x, 0.5f);
    EXPECT_EQ(g.uv_pairs[2].x, 0.0f); // a vertex without UVs adds (0, 0) for each set
    ASSERT_EQ(g.used_materials.size(), 1u);
    EXPECT_EQ(g.used_materials[0].toStdString(), "red");
    EXPECT_EQ(m->scale, 1.0);
}

TEST_F(SceneParserMeshesTest, EmbeddedTriangleSetsShareMaterialIndices)
{
    const Reference<SceneNodeMesh> m =
        mesh("<mesh><name>e</name><embedded>"
             "<vertex pos='0 0 0'/><vertex pos='1 0 0'/><vertex pos='0 1 0'/>"
             "<vertex pos='1 1 0'/>"
             "<triangle_set><material_name>a</material_name><tri>0 1 2</tri></triangle_set>"
             "<triangle_set><material_name>b</material_name><tri>1 3 2</tri></triangle_set>"
             "<triangle_set><material_name>a</material_name><tri>0 1 3</tri></triangle_set>"
             "</embedded></mesh>");
    const Mesh& g = *m->mesh;
    ASSERT_EQ(g.triangles.size(), 3u);
    // Indices are given by material name in order of first use: a gets 0, b gets 1, and the third
    // set finds a again and reuses 0.
    EXPECT_EQ(g.triangles[0].mat_index, 0u);
    EXPECT_EQ(g.triangles[1].mat_index, 1u);
    EXPECT_EQ(g.triangles[2].mat_index, 0u);
    EXPECT_EQ(g.used_materials.size(), 2u);
}

TEST_F(SceneParserMeshesTest, Embedded2FollowsDocumentOrder)
{
    // Uses failure() for a parse that should succeed, so an error would appear as text in the
    // comparison. The node is then fetched through the name map.
    EXPECT_EQ(
        failure("<mesh><name>e</name><scale>2</scale><embedded_2>"
                "<used_material_name>x</used_material_name><expose_uv_set/>"
                "<v p='0 0 0'/><v p='1 0 0'/><v p='0 1 0'/><v p='1 1 0'/>"
                "<uvs uv0='0.5 0.5' uv1='1 1'/><uvs uv0='0.25 0'/>"
                "<t v='0 1 2' m='0'/><q v='0 1 3 2' uv='0 1 1 0' m='0'/></embedded_2></mesh>"),
        "no exception");
    const Reference<SceneNodeMesh> m = parser.mesh_name_map.find(String("e"))->value;
    ASSERT_TRUE(m.nonNull() && m->mesh.nonNull());
    const Mesh& g = *m->mesh;
    EXPECT_EQ(g.verts.size(), 4u);
    EXPECT_EQ(g.getAABB().max.x, 2.0f);
    // Two uvs elements with two sets each give 4 pairs, stored element by element: index 2 is the
    // second element's uv0, index 3 its uv1.
    ASSERT_EQ(g.uv_pairs.size(), 4u);
    // A set a "uvs" element does not name keeps the previous element's value.
    EXPECT_EQ(g.uv_pairs[3].x, 1.0f);
    EXPECT_EQ(g.uv_pairs[2].x, 0.25f);
    ASSERT_EQ(g.triangles.size(), 1u);
    // The triangle has no uv attribute, and its UV indices are then 0.
    EXPECT_EQ(g.triangles[0].uv_indices[2], 0u);
    ASSERT_EQ(g.quads.size(), 1u);
    EXPECT_EQ(g.quads[0].uv_indices[1], 1u);
}

TEST_F(SceneParserMeshesTest, FailureMessages)
{
    // The file exists, so the last case fails because of its extension and not because of a
    // missing file.
    dir.write("bad.xyz", "x");
    // Three valid vertices keep indices 0 to 2 in range, so each row that uses them fails for the
    // reason it names.
    const std::string verts = "<v p='0 0 0'/><v p='1 0 0'/><v p='0 1 0'/>";
    const struct
    {
        std::string xml;
        std::string message; // followed by a space and the context of `context_of`
        // Names the child element whose context ends the message. An empty string stands for the
        // mesh element itself, and nullptr means that no context follows.
        const char* context_of;
    } cases[] = {
        {"<mesh><name>n</name></mesh>",
         "Mesh not created. (missing 'embedded', 'embedded_2' or 'external' element)", ""},
        {"<mesh><name>n</name><embedded><vertex normal='0 0 1'/></embedded></mesh>",
         "VestraModelParserExcep: Vertex element was missing 'pos' attribute.", "embedded"},
        {"<mesh><name>n</name><embedded><vertex pos='0,0,0'/></embedded></mesh>",
         "VestraModelParserExcep: Syntax error while parsing real 3-vector from '0,0,0'",
         "embedded"},
        {"<mesh><name>n</name><embedded><triangle_set><tri/></triangle_set></embedded></mesh>",
         "VestraModelParserExcep: Found 'tri' element with no text child.", "embedded"},
        {"<mesh><name>n</name><embedded><triangle_set><tri>1 x</tri></triangle_set>"
         "</embedded></mesh>",
         "VestraModelParserExcep: syntax error while parsing 'tri' element.", "embedded"},
        {"<mesh><name>n</name><embedded_2>" + verts + "<t v='0 1' m='0'/></embedded_2></mesh>",
         "VestraModelParser2Excep: syntax error while parsing vertex indices", "embedded_2"},
        {"<mesh><name>n</name><embedded_2>" + verts + "<t v='0 1 2 0' m='0'/></embedded_2></mesh>",
         "VestraModelParser2Excep: syntax error while parsing vertex indices", "embedded_2"},
        {"<mesh><name>n</name><embedded_2>" + verts +
             "<t v='0 1 2' uv='0' m='0'/></embedded_2></mesh>",
         "VestraModelParser2Excep: syntax error while parsing uv indices", "embedded_2"},
        {"<mesh><name>n</name><embedded_2>" + verts + "<t v='0 1 2' m='a'/></embedded_2></mesh>",
         "VestraModelParser2Excep: syntax error while parsing material index ('m')", "embedded_2"},
        {"<mesh><name>n</name><embedded_2>" + verts +
             "<t v='0 1 2' x='1' m='0'/></embedded_2></mesh>",
         "VestraModelParser2Excep: Unexpected element 'x' while parsing triangle.", "embedded_2"},
        {"<mesh><name>n</name><embedded_2>" + verts + "<t m='0'/></embedded_2></mesh>",
         "VestraModelParser2Excep: Triangle element was missing 'v' attribute.", "embedded_2"},
        {"<mesh><name>n</name><embedded_2>" + verts + "<q v='0 1 2 0'/></embedded_2></mesh>",
         "VestraModelParser2Excep: Quad element was missing 'm' attribute.", "embedded_2"},
        {"<mesh><name>n</name><embedded_2><v n='0 0 1'/></embedded_2></mesh>",
         "VestraModelParser2Excep: Vertex element was missing 'pos' attribute.", "embedded_2"},
        {"<mesh><name>n</name><embedded_2><v p='0 0 0' q='1'/></embedded_2></mesh>",
         "VestraModelParser2Excep: Unexpected attribute 'q' while parsing vertex.", "embedded_2"},
        {"<mesh><name>n</name><embedded_2><w/></embedded_2></mesh>",
         "VestraModelParser2Excep: Unexpected element 'w'.", "embedded_2"},
        {"<mesh><name>n</name><embedded_2><v p='0 0 0' n='nan 0 1'/></embedded_2></mesh>",
         "Syntax error while parsing real 3-vector from 'nan 0 1'", nullptr},
        {"<mesh><name>n</name><external><path>bad.xyz</path></external></mesh>",
         "Unsupported mesh format 'xyz'.", "external"},
    };
    for (const auto& c : cases)
    {
        // The same element supplies the expected context and is then parsed.
        pugi::xml_node e = element(c.xml);
        std::string expected = c.message;
        // Tests for nullptr before looking at the first character, which tells the empty string
        // from a child's name.
        if (c.context_of != nullptr)
            expected += " " + ctx(*c.context_of ? e.child(c.context_of) : e);
        std::string got;
        try
        {
            parser.parseMesh(e, String(dir.path()));
            got = "no exception";
        }
        catch (const SceneParserExcep& x)
        {
            got = x.what();
        }
        EXPECT_EQ(got, expected) << c.xml;
    }
    // No failed mesh reached the name map.
    EXPECT_TRUE(parser.mesh_name_map.find(String("n")) == parser.mesh_name_map.end());
}

TEST_F(SceneParserMeshesTest, IndexOutOfRangeIsTheMeshCheck)
{
    // 4000000000 still fits in 32 unsigned bits, so the index is read without a syntax error and
    // the failure comes from the later check against the single vertex.
    const std::string m = failure("<mesh><name>n</name><embedded_2><v p='0 0 0'/>"
                                  "<t v='0 1 4000000000' m='0'/></embedded_2></mesh>");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(m.rfind("Error while loading mesh: ", 0), 0u) << m;
}

// A repeated name is no error: the second parse yields its own node, but the map entry is not
// overwritten.
TEST_F(SceneParserMeshesTest, TheFirstMeshOfANameStaysInTheMap)
{
    const std::string body =
        "<embedded_2><v p='0 0 0'/><v p='1 0 0'/><v p='0 1 0'/><t v='0 1 2' m='0'/>"
        "</embedded_2>";
    const Reference<SceneNodeMesh> first = mesh("<mesh><name>same</name>" + body + "</mesh>");
    const Reference<SceneNodeMesh> second = mesh("<mesh><name>same</name>" + body + "</mesh>");
    EXPECT_NE(first.getPointer(), second.getPointer());
    EXPECT_EQ(parser.mesh_name_map.find(String("same"))->value.getPointer(), first.getPointer());
}

TEST(SceneParserVectorTextTest, Readers)
{
    // Each text goes through both readers, which accept only the exact number of components: "1 2
    // 3" fails as a Vec2 and "1 2" fails as a Vec3. A sign may start the next number without a
    // blank, so "1-2" is 1 and -2, and an f suffix is allowed.
    const struct
    {
        const char* text;
        bool vec2_ok;
        bool vec3_ok;
        // Compared only for a reader that should succeed; the third value is unused for Vec2.
        float expected[3];
    } cases[] = {
        {"1 2", true, false, {1, 2, 0}},
        {" 1\t2\r\n", true, false, {1, 2, 0}},
        {"1-2", true, false, {1, -2, 0}},
        {"1 2 3", false, true, {1, 2, 3}},
        {"1f 2F 3f", false, true, {1, 2, 3}},
        {"1,2", false, false, {}},
        {"1 2 3 x", false, false, {}},
        {"nan 1", false, false, {}},
        {"", false, false, {}},
    };
    for (const auto& c : cases)
    {
        float out[3] = {0, 0, 0};
        std::string got2 = "ok";
        try
        {
            SceneParser::parseVec2FromText(c.text, out);
        }
        catch (const SceneParserExcep& e)
        {
            got2 = e.what();
        }
        // The Vec2 message is fixed, whereas the Vec3 message below quotes the rejected text.
        EXPECT_EQ(got2, c.vec2_ok ? "ok" : "syntax error while parsing Vec2") << c.text;
        if (c.vec2_ok)
        {
            EXPECT_TRUE(out[0] == c.expected[0] && out[1] == c.expected[1]) << c.text;
        }

        std::string got3 = "ok";
        try
        {
            SceneParser::parseVec3FromText(c.text, out);
        }
        catch (const SceneParserExcep& e)
        {
            got3 = e.what();
        }
        EXPECT_EQ(got3, c.vec3_ok ? std::string("ok")
                                  : "Syntax error while parsing real 3-vector from '" +
                                        std::string(c.text) + "'")
            << c.text;
        if (c.vec3_ok)
        {
            EXPECT_TRUE(out[0] == c.expected[0] && out[1] == c.expected[1] &&
                        out[2] == c.expected[2])
                << c.text;
        }
    }
}

} // namespace
