/*
 * Checks how mesh nodes move between memory and disk. Writing a node stores its mesh in a file
 * named by a content hash and puts that path in the XML; loading turns paths back into meshes that
 * nodes share. The tests work in scratch directories and judge results from outside, by listing
 * files, comparing modification times, reading the XML and counting opens through inotify, which
 * ties them to Linux. The scene path and directory decide where mesh files go, so the write
 * options and the operation that collects dependencies must be given the same ones to name the
 * same files. The last test calls the mesh loader directly, without a node.
 */
#include "api/host/BufferOStream.h"
#include "api/scene/Mesh.h"
#include "api/files/MeshCache.h"
#include "api/files/MeshFile.h"
#include "api/files/MeshLoading.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace Vestra;

namespace
{

// Moving the second vertex by x changes the content, and with it the hash and the file name. For
// positive x it is also the largest x of the bounding box, which the loading tests use to see the
// scale.
Reference<Mesh> triangleMesh(float x = 1.0f)
{
    Reference<Mesh> m(new Mesh());
    m->addVertex(Vec3f(0, 0, 0));
    m->addVertex(Vec3f(x, 0, 0));
    m->addVertex(Vec3f(0, 1, 0));
    const uint32_t v[3] = {0, 1, 2}, uv[3] = {0, 0, 0};
    m->addTriangle(v, uv, 0);
    m->endOfModel();
    return m;
}

// The mesh may be a null reference, which gives a node with no data.
Reference<SceneNodeMesh> meshNode(const Reference<Mesh>& mesh, SceneNodeUID id = NO_UID)
{
    Reference<SceneNodeMesh> n(new SceneNodeMesh());
    n->mesh = mesh;
    n->setUID(id);
    return n;
}

// File name a mesh gets when no different content already holds it; on a clash the writer puts a
// suffix such as _1 before the extension. The cast settles which to_string overload is used,
// whatever integer type the hash has.
std::string hashName(const Mesh& m)
{
    return "mesh_" + std::to_string((unsigned long long)MeshFile::computeMeshHash(m)) + ".vrmesh";
}

// Has effects beyond the returned text: when the options carry a scene path, writing the node also
// stores its mesh on disk.
std::string writeNode(const SceneNode& node, XMLWriteOptions& options)
{
    BufferOStream s;
    node.writeXML(s, 0, options);
    return s.getText().toStdString();
}

// Lists directories as well as files, relative to dir. Sorting is needed because directory
// iteration has no specified order.
std::vector<std::string> filesBelow(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the nanoseconds, so that a rewrite within the same second can still be noticed.
struct timespec modTime(const std::string& p)
{
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_mtim;
}

// Runs the body with the working directory set to dir, restoring it afterwards.
template <class F> void inDirectory(const std::string& dir, F body)
{
    // The working directory belongs to the whole process, so leaving it changed would affect every
    // later relative path. The fatal checks return before the body runs if the directory cannot be
    // read or entered.
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    try
    {
        // A fatal gtest check inside the body returns only from the body, so the directory is
        // restored on that route too and the calling test carries on.
        body();
    }
    catch (...)
    {
        EXPECT_EQ(chdir(old), 0);
        throw;
    }
    EXPECT_EQ(chdir(old), 0);
}

// Counts the opens of each file in a folder, as the kernel reports them.
class OpenCounter
{
public:
    // Only opens made after the watch is added are reported, so create the counter just before the
    // code being measured. The non-blocking flag lets counts() stop at an empty queue instead of
    // waiting for more events.
    explicit OpenCounter(const std::string& dir)
    {
        fd = inotify_init1(IN_NONBLOCK);
        EXPECT_GE(fd, 0);
        EXPECT_GE(inotify_add_watch(fd, dir.c_str(), IN_OPEN), 0);
    }
    ~OpenCounter() { close(fd); }

    // Empties the queue as it reads, so a second call would count only the opens made since the
    // first.
    std::map<std::string, int> counts()
    {
        std::map<std::string, int> out;
        // Events are read in place through a cast pointer, so the buffer needs the alignment of
        // inotify_event.
        alignas(inotify_event) char buf[1 << 16];
        for (;;)
        {
            const ssize_t n = read(fd, buf, sizeof(buf));
            // An empty queue makes a non-blocking read return -1, which is the normal way out of
            // the loop.
            if (n <= 0)
                break;
            for (char* p = buf; p < buf + n;)
            {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
                // An event for the watched directory itself carries no name and has a length of
                // zero, so it is left out.
                if (e->len > 0)
                    ++out[e->name];
                // Records vary in size: the name follows the fixed part, and len includes its
                // padding, so this step lands on the start of the next record.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return out;
    }

private:
    int fd;
};

// Takes nine floats per triangle, x, y and z for three corners. Each record has 12 bytes of
// normal, 36 of corners and 2 of attributes, after an 80-byte header and a 4-byte count, so one
// triangle makes 80 + 4 + 50 = 134 bytes. Numbers are copied in the machine's byte order, which
// matches the format on little-endian hosts.
std::string binarySTL(const std::vector<float>& tri_coords)
{
    std::string s(80, ' ');
    s.replace(0, 5, "solid"); // a binary file whose header starts like an ascii one
    const uint32_t n = (uint32_t)(tri_coords.size() / 9);
    s.append(reinterpret_cast<const char*>(&n), 4);
    for (uint32_t t = 0; t < n; ++t)
    {
        const float normal[3] = {0, 0, 1};
        s.append(reinterpret_cast<const char*>(normal), 12);
        s.append(reinterpret_cast<const char*>(&tri_coords[9 * t]), 36);
        s.append(2, '\0');
    }
    return s;
}

} // namespace

TEST(SceneNodeMeshTest, NewNodeWritesItsElementAndOneFile)
{
    ExternalTool::ScratchDir dir;
    Reference<Mesh> mesh = triangleMesh();
    Reference<SceneNodeMesh> node = meshNode(mesh);
    XMLWriteOptions options;
    options.path = String(dir.file("s.vrs"));
    options.directory = String(dir.path());
    const std::string name = hashName(*mesh);
    // 4294967295 is how a node without a UID is written. The three settings appear because a new
    // node's values for them differ from what the format assumes when the element is absent.
    const std::string expected = "<mesh>\n"
                                 "\t<uid>4294967295</uid>\n"
                                 "\t<name>Mesh</name>\n"
                                 "\t<normal_smoothing>false</normal_smoothing>\n"
                                 "\t<subdivide_pixel_threshold>4</subdivide_pixel_threshold>\n"
                                 "\t<view_dependent_subdivision>true</view_dependent_subdivision>\n"
                                 "\t<external>\n"
                                 "\t\t<path>" +
                                 dir.file("s_meshes/" + name) +
                                 "</path>\n"
                                 "\t</external>\n"
                                 "</mesh>\n";
    EXPECT_EQ(writeNode(*node, options), expected);
    EXPECT_EQ(filesBelow(dir.path()), (std::vector<std::string>{"s_meshes", "s_meshes/" + name}));
    Mesh back;
    // Reading the file back and comparing hashes shows that the content was stored, not merely
    // that a file of that name exists.
    MeshFile::readVrmesh(String(dir.file("s_meshes/" + name)), back);
    EXPECT_EQ(MeshFile::computeMeshHash(back), MeshFile::computeMeshHash(*mesh));

    // Settings that differ from the format's defaults, in the fixed order; a NaN differs.
    node->normal_smoothing = true;
    node->max_num_subdivisions = 3;
    node->num_smoothings = 0;
    node->subdivide_pixel_threshold = 0;
    node->subdivision_smoothing = false;
    node->subdivide_curvature_threshold = 0.25;
    node->view_dependent_subdivision = false;
    node->displacement_error_threshold = std::nan("");
    node->scale = 0.001;
    node->setName("a<b");
    node->setUID(7);
    // normal_smoothing and view_dependent_subdivision, both written for the new node, are absent
    // here because true and false are the format's defaults for them. The name is escaped, and the
    // path is unchanged because settings are not part of the mesh hash.
    EXPECT_EQ(writeNode(*node, options),
              "<mesh>\n"
              "\t<uid>7</uid>\n"
              "\t<name>a&lt;b</name>\n"
              "\t<max_num_subdivisions>3</max_num_subdivisions>\n"
              "\t<num_smoothings>0</num_smoothings>\n"
              "\t<subdivision_smoothing>false</subdivision_smoothing>\n"
              "\t<subdivide_curvature_threshold>0.25</subdivide_curvature_threshold>\n"
              "\t<displacement_error_threshold>NaN</displacement_error_threshold>\n"
              "\t<scale>0.001</scale>\n"
              "\t<external>\n"
              "\t\t<path>" +
                  dir.file("s_meshes/" + name) +
                  "</path>\n"
                  "\t</external>\n"
                  "</mesh>\n");
}

TEST(SceneNodeMeshTest, SavingAScene)
{
    ExternalTool::ScratchDir dir;
    Reference<Mesh> shared = triangleMesh();
    SceneNodeRoot root;
    // Both nodes hold the same mesh, so they lead to one content name and a single file.
    root.addNode(SceneNodeRef(meshNode(shared).getPointer()));
    root.addNode(SceneNodeRef(meshNode(shared).getPointer()));
    const std::string scene = dir.file("s.vrs");
    root.writeSceneFile(String(scene), false, nullptr);
    const std::string first = "s_meshes/" + hashName(*shared);
    EXPECT_EQ(filesBelow(dir.path()), (std::vector<std::string>{"s.vrs", "s_meshes", first}));

    // A second save reads the file to check it but does not rewrite it.
    const struct timespec before = modTime(dir.file(first));
    // Leaves 20 ms between the saves, so that a rewrite would get a visibly later time even if
    // file times advance in coarse steps.
    usleep(20000);
    root.writeSceneFile(String(scene), false, nullptr);
    const struct timespec after = modTime(dir.file(first));
    EXPECT_EQ(before.tv_sec, after.tv_sec);
    EXPECT_EQ(before.tv_nsec, after.tv_nsec);

    // A node given a mesh with one vertex changed adds a second file.
    Reference<Mesh> changed = triangleMesh(2.0f);
    root.addNode(SceneNodeRef(meshNode(changed).getPointer()));
    root.writeSceneFile(String(scene), false, nullptr);
    const std::string second = "s_meshes/" + hashName(*changed);
    EXPECT_NE(first, second);
    std::vector<std::string> expected{"s.vrs", "s_meshes", first, second};
    // Which hash name sorts first is not known beforehand, so the expected list is ordered the
    // same way as the result of filesBelow.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesBelow(dir.path()), expected);
}

TEST(SceneNodeMeshTest, MeshDirectoryBesideTheScene)
{
    ExternalTool::ScratchDir dir;
    Reference<Mesh> mesh = triangleMesh();
    const std::string name = hashName(*mesh);

    // A relative scene path: one mesh directory beside the scene, named relative to it, so
    // that loading the scene back finds the file.
    inDirectory(
        dir.path(),
        [&]
        {
            std::filesystem::create_directory("scenes");
            SceneNodeRoot root;
            root.addNode(SceneNodeRef(meshNode(mesh).getPointer()));
            root.writeSceneFile(String("scenes/a.vrs"), false, nullptr);
            std::string text;
            FileUtils::readEntireFile("scenes/a.vrs", text);
            // The written path is relative to the scene's folder, not to the working directory:
            // the file lies at scenes/a_meshes/ but is named a_meshes/.
            EXPECT_NE(text.find("<path>a_meshes/" + name + "</path>"), std::string::npos) << text;

            // This node has only a path. The scene path passed to loadDependencies supplies the
            // folder to resolve it against; the working directory itself has no a_meshes, so
            // looking there would find nothing.
            Reference<SceneNodeMesh> reader(new SceneNodeMesh());
            reader->path = String("a_meshes/" + name);
            SceneNodeRoot loaded;
            loaded.addNode(SceneNodeRef(reader.getPointer()));
            loaded.loadDependencies(String("scenes/a.vrs"));
            ASSERT_TRUE(reader->mesh.nonNull());
            EXPECT_EQ(MeshFile::computeMeshHash(*reader->mesh), MeshFile::computeMeshHash(*mesh));
        });
    EXPECT_EQ(filesBelow(dir.path()),
              (std::vector<std::string>{"scenes", "scenes/a.vrs", "scenes/a_meshes",
                                        "scenes/a_meshes/" + name}));

    // An absolute scene path gives an absolute written path, whatever absolutePaths says.
    for (bool absolute : {false, true})
    {
        XMLWriteOptions options;
        options.path = String(dir.file("abs.vrs"));
        options.directory = String(dir.path());
        options.absolutePaths = absolute;
        EXPECT_NE(writeNode(*meshNode(mesh), options)
                      .find("<path>" + dir.file("abs_meshes/" + name) + "</path>"),
                  std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("abs_meshes/" + name)));

    // A given mesh directory is used whatever the scene path.
    XMLWriteOptions options;
    options.path = String(dir.file("other.vrs"));
    options.directory = String(dir.path());
    options.meshDirectory = String(dir.file("chosen"));
    EXPECT_NE(
        writeNode(*meshNode(mesh), options).find("<path>" + dir.file("chosen/" + name) + "</path>"),
        std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.file("chosen/" + name)));
    // The given directory replaces the default one, which must not be created as well.
    EXPECT_FALSE(std::filesystem::exists(dir.file("other_meshes")));

    // Directory, scene path and expected mesh directory. Only the last extension is dropped, so
    // a.b.vrs gives a.b_meshes. A relative result is expressed from the given directory:
    // scenes/a.vrs seen from scenes becomes a_meshes, while an absolute scene path stays absolute.
    // An empty scene path leaves just the suffix.
    const struct
    {
        const char* directory;
        const char* path;
        const char* result;
    } defaults[] = {
        {"", "", "_meshes"},
        {"", "a.vrs", "a_meshes"},
        {"", "scenes/a.vrs", "scenes/a_meshes"},
        {"scenes", "scenes/a.vrs", "a_meshes"},
        {"/x/scenes", "/x/scenes/a.b.vrs", "/x/scenes/a.b_meshes"},
    };
    for (const auto& c : defaults)
        EXPECT_EQ(getDefaultMeshDirectory(String(c.directory), String(c.path)), String(c.result))
            << c.path;
}

TEST(SceneNodeMeshTest, SerialisingForAMessageWritesNoFiles)
{
    ExternalTool::ScratchDir dir;
    Reference<Mesh> mesh = triangleMesh();
    // Run inside the scratch directory so that a file written to a relative path would land there
    // and be caught by the check at the end.
    inDirectory(
        dir.path(),
        [&]
        {
            Reference<SceneNodeMesh> node = meshNode(mesh);
            // With no scene path the element still names a file, using the default directory for
            // an empty path, but the mesh is not stored there.
            const std::string text = node->writeXMLString().toStdString();
            EXPECT_NE(text.find("<path>_meshes/" + hashName(*mesh) + "</path>"), std::string::npos)
                << text;
            XMLWriteOptions empty;
            // Default options have no scene path either. The text is ignored, since what matters
            // is that no file appears.
            writeNode(*node, empty);
        });
    EXPECT_TRUE(filesBelow(dir.path()).empty());
}

TEST(SceneNodeMeshTest, ExistingFilesAreCheckedBeforeTheyAreTrusted)
{
    ExternalTool::ScratchDir dir;
    XMLWriteOptions options;
    options.path = String(dir.file("s.vrs"));
    options.directory = String(dir.path());

    // A damaged file under the content name (an interrupted save) is replaced.
    Reference<Mesh> mesh = triangleMesh();
    std::filesystem::create_directory(dir.file("s_meshes"));
    const std::string file = dir.file("s_meshes/" + hashName(*mesh));
    // The explicit length keeps the zero bytes; built from the pointer alone, the string would end
    // at the first one.
    dir.write("s_meshes/" + hashName(*mesh), std::string("oCS\0\4\0\0\0", 8));
    writeNode(*meshNode(mesh), options);
    Mesh back;
    MeshFile::readVrmesh(String(file), back);
    EXPECT_EQ(back.verts.size(), 3u);

    // Material names are hashed without lengths, so these two meshes share a content name.
    // The second must not be saved as a reference to the first one's file.
    Reference<Mesh> ab_c = triangleMesh();
    ab_c->addMaterialUsed("ab");
    ab_c->addMaterialUsed("c");
    Reference<Mesh> a_bc = triangleMesh();
    a_bc->addMaterialUsed("a");
    a_bc->addMaterialUsed("bc");
    // Run together, "ab", "c" and "a", "bc" both read "abc". The check is fatal because everything
    // below needs the two names to clash.
    ASSERT_EQ(hashName(*ab_c), hashName(*a_bc));
    // The order of these two writes decides the names: the first mesh takes the plain name, and
    // the second finds it held by different content and moves on to _1.
    const std::string x1 = writeNode(*meshNode(ab_c), options);
    const std::string x2 = writeNode(*meshNode(a_bc), options);
    // Cuts off the 7 characters of ".vrmesh", leaving the stem to which a suffix is added.
    const std::string base = hashName(*ab_c).substr(0, hashName(*ab_c).size() - 7);
    EXPECT_NE(x1.find("s_meshes/" + base + ".vrmesh</path>"), std::string::npos) << x1;
    EXPECT_NE(x2.find("s_meshes/" + base + "_1.vrmesh</path>"), std::string::npos) << x2;
    for (const auto& [written, mesh_in] : {std::make_pair(x1, ab_c), std::make_pair(x2, a_bc)})
    {
        // 6 is the length of "<path>", so this is where the file name starts in the XML.
        const size_t at = written.find("<path>") + 6;
        Mesh loaded;
        MeshFile::readVrmesh(String(written.substr(at, written.find("</path>") - at)), loaded);
        ASSERT_EQ(loaded.used_materials.size(), 2u);
        EXPECT_EQ(loaded.used_materials[0], mesh_in->used_materials[0]);
    }
    // Saving both again finds each in its own file and writes nothing new.
    EXPECT_EQ(writeNode(*meshNode(a_bc), options), x2);
    EXPECT_EQ(writeNode(*meshNode(ab_c), options), x1);
    // The plain triangle from the start of the test and the two meshes with clashing names.
    EXPECT_EQ(filesBelow(dir.file("s_meshes")).size(), 3u);

    // CollectDependencies without kept paths names exactly the files the write used.
    SceneNodeOperation op(SceneNodeOperation::CollectDependencies);
    op.keepMeshPaths = false;
    op.path = options.path;
    op.directory = options.directory;
    // Hashing alone would name the file of the other mesh, so collecting has to tell the clashing
    // contents apart just as writing does.
    meshNode(a_bc)->process(op);
    ASSERT_EQ(op.dependencies.size(), 1u);
    EXPECT_EQ(op.dependencies[0], String(dir.file("s_meshes/" + base + "_1.vrmesh")));
}

TEST(SceneNodeMeshTest, WriteFailuresCloseTheElement)
{
    ExternalTool::ScratchDir dir;
    XMLWriteOptions options;
    options.path = String(dir.file("s.vrs"));
    options.directory = String(dir.path());
    // The parent folder "no" does not exist, so creating this directory fails and the write
    // throws.
    options.meshDirectory = String(dir.file("no/such"));
    // Declared outside the try block because the partial output is examined after the exception:
    // the element must be closed even then.
    BufferOStream s;
    // Stays empty if nothing is thrown, and the comparison below then fails, so a missing
    // exception is noticed too.
    std::string message;
    try
    {
        meshNode(triangleMesh())->writeXML(s, 1, options);
    }
    catch (const VestraException& e)
    {
        message = e.what();
    }
    // Searching backwards from position 0 tests for a prefix. The text after it comes from the
    // system and is not pinned.
    EXPECT_EQ(message.rfind("Failed to create directory '" + dir.file("no/such") + "': ", 0), 0u)
        << message;
    const std::string text = s.getText().toStdString();
    // The last 9 characters are one tab for depth 1, the closing tag and the newline.
    EXPECT_EQ(text.substr(text.size() - 9), "\t</mesh>\n");

    // A node without mesh data keeps the path it was loaded from, or refuses to be written.
    Reference<SceneNodeMesh> unloaded(new SceneNodeMesh());
    unloaded->path = String("meshes/x.obj");
    // New options without the mesh directory that cannot be created, so the failure above plays no
    // part in the checks that follow.
    XMLWriteOptions plain;
    plain.path = options.path;
    plain.directory = options.directory;
    EXPECT_NE(writeNode(*unloaded, plain).find("<path>meshes/x.obj</path>"), std::string::npos);
    Reference<SceneNodeMesh> empty(new SceneNodeMesh());
    message.clear();
    try
    {
        writeNode(*empty, plain);
    }
    catch (const VestraException& e)
    {
        message = e.what();
    }
    EXPECT_EQ(message, "Mesh node 'Mesh' has no mesh data.");
}

TEST(SceneNodeMeshTest, LoadDependenciesReadsEachFileOncePerScale)
{
    ExternalTool::ScratchDir dir;
    std::filesystem::create_directory(dir.file("m"));
    for (int f = 0; f < 10; ++f)
        dir.write("m/part" + std::to_string(f) + ".obj",
                  "v 0 0 0\nv " + std::to_string(f + 1) + " 0 0\nv 0 1 0\nf 1 2 3\n");

    SceneNodeRoot root;
    std::vector<Reference<SceneNodeMesh>> nodes;
    for (int i = 0; i < 1000; ++i)
    {
        Reference<SceneNodeMesh> n(new SceneNodeMesh());
        // The file repeats every 10 nodes and the scale every 20, so there are 20 different pairs.
        // Nodes 3 and 13 both name part3.obj but ask for scales 1 and 2.
        n->path = String("m/part" + std::to_string(i % 10) + ".obj");
        n->scale = (i % 20) < 10 ? 1.0 : 2.0;
        nodes.push_back(n);
        root.addNode(SceneNodeRef(n.getPointer()));
    }
    // Created after the files were written, so the opens made by the setup are not counted.
    OpenCounter counter(dir.file("m"));
    root.loadDependencies(String(dir.file("s.vrs")));

    std::map<std::string, int> expected;
    for (int f = 0; f < 10; ++f)
        expected["part" + std::to_string(f) + ".obj"] = 2; // once for scale 1, once for scale 2
    EXPECT_EQ(counter.counts(), expected);

    std::set<const Mesh*> distinct;
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_TRUE(nodes[i]->mesh.nonNull());
        distinct.insert(nodes[i]->mesh.getPointer());
        // Compares addresses, not contents: nodes that are 20 apart must share one mesh object
        // instead of holding equal copies.
        EXPECT_EQ(nodes[i]->mesh.getPointer(), nodes[i % 20]->mesh.getPointer());
    }
    EXPECT_EQ(distinct.size(), 20u);
    // part3.obj is 3 + 1 = 4 wide, so it measures 4 at scale 1 and 8 at scale 2.
    EXPECT_EQ(nodes[3]->mesh->getAABB().max.x, 4.0f);
    EXPECT_EQ(nodes[13]->mesh->getAABB().max.x, 8.0f);
}

TEST(SceneNodeMeshTest, LoadFailuresLeaveNoMesh)
{
    ExternalTool::ScratchDir dir;
    dir.write("bad.vrmesh", std::string("oCX\0\4\0\0\0", 8));
    const struct
    {
        const char* path;
        std::string message;
    } cases[] = {
        {"bad.vrmesh",
         "Error while reading mesh '" + dir.file("bad.vrmesh") + ": Invalid magic number."},
        {"missing.vrmesh", "Failed to open file '" + dir.file("missing.vrmesh") + "'"},
        {"model.xyz", "Unsupported mesh format 'xyz'."},
    };
    for (const auto& c : cases)
    {
        Reference<SceneNodeMesh> node(new SceneNodeMesh());
        node->path = String(c.path);
        for (int pass = 0; pass < 2; ++pass) // a second pass tries again, and fails the same way
        {
            // A new operation for each pass, so nothing the first attempt left in its cache can
            // influence the second.
            SceneNodeOperation op(SceneNodeOperation::LoadDependencies);
            op.directory = String(dir.path());
            std::string message;
            try
            {
                node->process(op);
            }
            catch (const VestraException& e)
            {
                message = e.what();
            }
            EXPECT_EQ(message, c.message);
            EXPECT_TRUE(node->mesh.isNull());
            // The cache exists after the pass but has no entry, so a failed load is not kept as a
            // result. The check is fatal because the next line dereferences the pointer.
            ASSERT_TRUE(op.meshCache != nullptr);
            EXPECT_EQ(op.meshCache->size(), 0u);
        }
    }

    // A node that holds a mesh ignores the pass.
    Reference<Mesh> held = triangleMesh();
    Reference<SceneNodeMesh> node = meshNode(held);
    // No such file exists, so an attempt to load it would throw. The pointer comparison below then
    // shows that the held mesh was not replaced.
    node->path = String("missing.vrmesh");
    SceneNodeOperation op(SceneNodeOperation::LoadDependencies);
    op.directory = String(dir.path());
    node->process(op);
    EXPECT_EQ(node->mesh.getPointer(), held.getPointer());
}

TEST(SceneNodeMeshTest, OtherOperationsAndNodeIdentity)
{
    Reference<SceneNodeMesh> inline_node = meshNode(triangleMesh(), 5);
    SceneNodeOperation collect(SceneNodeOperation::CollectDependencies);
    inline_node->process(collect);
    ASSERT_EQ(collect.dependencies.size(), 1u);
    // With its default settings the operation reports the path a node holds. This node got its
    // mesh directly and has no path, so its entry is empty, not left out.
    EXPECT_TRUE(collect.dependencies[0].empty());

    Reference<SceneNodeMesh> node(new SceneNodeMesh());
    node->path = String("old.obj");
    SceneNodeOperation replace(SceneNodeOperation::ReplacePaths);
    replace.pathMap.insert(String("old.obj"), String("new.obj"));
    node->process(replace);
    EXPECT_EQ(node->path, String("new.obj"));
    std::string message;
    try
    {
        // The map knows only old.obj. This node's path is empty and has no mapping, which is an
        // error and not a reason to skip the node.
        inline_node->process(replace);
    }
    catch (const VestraException& e)
    {
        message = e.what();
    }
    EXPECT_EQ(message.rfind("While updating dependencies: Missing mapping for old path ''", 0), 0u)
        << message;

    SceneNodeOperation offset(SceneNodeOperation::OffsetUIDs);
    offset.uidOffset = 10;
    inline_node->process(offset);
    node->process(offset); // no UID: stays without one
    EXPECT_EQ(inline_node->getUID(), 15u);
    EXPECT_EQ(node->getUID(), NO_UID);

    // Cloning a mesh node gives a null reference, so code that clones nodes of any type has to
    // check the result.
    EXPECT_TRUE(inline_node->clone().isNull());
    // UID 15 matches the shifted node. The twin has no mesh and a different subdivision count and
    // scale, yet counts as equal until its name changes, so equality of mesh nodes says nothing
    // about their geometry or these settings.
    Reference<SceneNodeMesh> twin = meshNode(Reference<Mesh>(), 15);
    twin->max_num_subdivisions = 9;
    twin->scale = 3;
    EXPECT_TRUE(inline_node->equals(twin.getPointer()));
    twin->setName("Other");
    EXPECT_FALSE(inline_node->equals(twin.getPointer()));
    EXPECT_EQ(inline_node->getType(), SceneNodeType::Mesh);
    EXPECT_EQ(inline_node->getReferencedUIDs().size(), 0u);
}

TEST(MeshLoadingTest, ChoosesTheReaderByExtension)
{
    ExternalTool::ScratchDir dir;
    Reference<Mesh> mesh = triangleMesh(3.0f);
    // The extensions here are in mixed case, so choosing a reader must not depend on case.
    MeshFile::writeVrmesh(dir.file("model.VrMesh"), *mesh);
    dir.write("Model.STL", binarySTL({0, 0, 0, 3, 0, 0, 0, 1, 0}));
    dir.write(
        "shape.Ply",
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 0\n3 0 0\n0 1 0\n3 0 1 2\n");
    dir.write("Model.OBJ", "v 0 0 0\nv 3 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 4\n");
    dir.write("bad.vrmesh", std::string("oCX\0\4\0\0\0", 8));

    // Scale applies to imported files only.
    Mesh a;
    // The mesh was written with a width of 3 and keeps it despite the scale of 2; the imported
    // files below have the same width and come out at 6.
    MeshFile::loadMesh(dir.file("model.VrMesh"), a, 2.0f);
    EXPECT_EQ(a.getAABB().max.x, 3.0f);
    Mesh b;
    MeshFile::loadMesh(dir.file("Model.STL"), b, 2.0f);
    EXPECT_EQ(b.getAABB().max.x, 6.0f);
    EXPECT_EQ(b.triangles.size(), 1u);
    Mesh c;
    MeshFile::loadMesh(dir.file("Model.OBJ"), c, 2.0f);
    EXPECT_EQ(c.getAABB().max.x, 6.0f);
    // The single face has four corners. Either form is accepted, one quad or a split into
    // triangles.
    EXPECT_FALSE(c.triangles.empty() && c.quads.empty());
    Mesh d;
    MeshFile::loadMesh(dir.file("shape.Ply"), d, 2.0f);
    EXPECT_EQ(d.getAABB().max.x, 6.0f);
    EXPECT_EQ(d.triangles.size(), 1u);

    // Backslashes are opened as slashes; the message names the path as given.
    std::string back_path = dir.file("bad.vrmesh");
    // Every separator is turned round, not just the last. The expected error is about the file's
    // content, so it proves the file was found and opened.
    for (char& c : back_path)
        if (c == '/')
            c = '\\';
    // The extension is the text after the last dot, in lower case, so x.3DS is reported as 3ds,
    // while a name with no dot or a trailing one gives an empty extension. Those three files are
    // never created, so the format is refused before a missing file could be reported.
    const struct
    {
        std::string path;
        std::string message;
    } cases[] = {
        {back_path, "Error while reading mesh '" + back_path + ": Invalid magic number."},
        {dir.file("noext"), "Unsupported mesh format ''."},
        {dir.file("dot."), "Unsupported mesh format ''."},
        {dir.file("x.3DS"), "Unsupported mesh format '3ds'."},
    };
    for (const auto& c : cases)
    {
        Mesh m;
        std::string got;
        try
        {
            // Called directly, the loader's failures are caught as Exception; the tests that load
            // through a node catch VestraException.
            MeshFile::loadMesh(c.path, m, 1.0f);
        }
        catch (const Exception& e)
        {
            got = e.what();
        }
        EXPECT_EQ(got, c.message);
    }
}
