/*
 * Packs scenes from a scratch folder into archives and checks the entries, the rewritten
 * references, the progress reports and what stays on disk after success or failure. The fixture
 * writes the referenced files, writeScene() puts a scene naming them at scene/car.vrs, and
 * packScene() turns it into an archive. The result is read with unzip, zipinfo and Python, so
 * other implementations judge its format, and one test also unpacks it with unpackArchive().
 * packError() serves the cases where packing must fail.
 */
#include "api/files/VestraScenePacker.h"

#include "api/host/ProgressListener.h"
#include "foundation/FileUtils.h"
#include "graphics/ImageMap.h"
#include "graphics/TIFFEncoder.h"
#include "tests/api/files/ZipFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Keeps the fractions in the order they are reported, so a test can check both the sequence and
// the number of reports.
class RecordingListener : public Vestra::ProgressListener
{
public:
    void progress(float fraction_done) override { fractions.push_back(fraction_done); }
    std::vector<float> fractions;
};

// Binary mode leaves the bytes as they are, so contents can be compared for equality. A file that
// can't be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // directory_iterator promises no order, so sorting is what makes two listings comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// A bare uncompressed 8x8 grey TIFF: header, nine tags, 64 bytes of one value.
std::string uncompressedTIFF()
{
    // The length is given because the literal contains zero bytes, at which the one-argument
    // constructor would stop.
    std::string t("II*\0\x08\0\0\0", 8);
    // Low byte first, to match the II marker; u32 writes two of these, low half first.
    auto u16 = [&](unsigned v) { t.push_back(char(v & 0xFF)), t.push_back(char(v >> 8)); };
    auto u32 = [&](unsigned v) { u16(v & 0xFFFF), u16(v >> 16); };
    // The pixels start after the 8-byte header, the 2-byte tag count, eight entries of 12 bytes
    // and the 4-byte link to a next directory: 8 + 2 + 96 + 4 = 110.
    const unsigned num_tags = 8, data_offset = 8 + 2 + num_tags * 12 + 4;
    u16(num_tags);
    const unsigned tags[][3] = {{256, 3, 8}, {257, 3, 8},           {258, 3, 8}, {259, 3, 1},
                                {262, 3, 1}, {273, 4, data_offset}, {278, 3, 8}, {279, 4, 64}};
    for (const auto& tag : tags)
    {
        u16(tag[0]), u16(tag[1]), u32(1);
        // The value field takes 4 bytes whatever the type. A type 3 value fills the first two and
        // is padded with two zeros; without the padding the entry would be 10 bytes instead of 12
        // and data_offset would point past the pixels' start.
        if (tag[1] == 3)
            u16(tag[2]), u16(0);
        else
            u32(tag[2]);
    }
    // A link of 0 says that no further directory follows.
    u32(0);
    t.append(64, char(90));
    return t;
}

// A scene folder:
//   scene/car.vrs         the scene, naming the files below
//   scene/tex/a.png       64 KiB of zeros (a .png is stored whatever its content)
//   scene/other/a.png     another file of the same name
//   scene/photo.jpeg      zeros again, stored
//   scene/plain.tif       uncompressed TIFF: deflated
//   scene/lzw.tif         LZW TIFF: stored
//   scene/mesh.bin        the mesh, deflated
//   scene/tëxture.png     a UTF-8 name
//   scene/inc.vrs         an included scene naming tex/a.png and its own inc_tex.png
//   outside/far.png       a texture outside the scene's folder
class VestraScenePackerPackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // create_directory doesn't make missing parents, so scene has to come before scene/tex and
        // scene/other.
        for (const char* d : {"scene", "scene/tex", "scene/other", "outside", "out"})
            std::filesystem::create_directory(dir.file(d));
        const std::string zeros(65536, '\0');
        dir.write("scene/tex/a.png", zeros);
        dir.write("scene/other/a.png", "other a");
        dir.write("scene/photo.jpeg", zeros);
        dir.write("scene/plain.tif", uncompressedTIFF());
        ImageMapUInt8 map(8, 8, 1);
        // The product is cut to its low byte, so 7 * 37 = 259 becomes 3 and the pixels vary
        // instead of rising evenly.
        for (unsigned i = 0; i < 64; ++i)
            map.getData()[i] = static_cast<unsigned char>(i * 37);
        TIFFEncoder::write(map, dir.file("scene/lzw.tif"));
        dir.write("scene/mesh.bin", zeros);
        // The second hex escape ends at the x of "xture", which is no hex digit. The two bytes are
        // the UTF-8 form of the accented letter.
        dir.write("scene/t\xc3\xabxture.png", "utf8");
        dir.write("scene/inc_tex.png", "inc");
        dir.write("outside/far.png", "far");
        dir.write("scene/inc.vrs", "<scene>\n"
                                   "  <material><texture><path>tex/a.png</path></texture>"
                                   "<bump_map><path>inc_tex.png</path></bump_map></material>\n"
                                   "</scene>\n");
    }

    // Each call overwrites the same scene/car.vrs, so a path returned earlier then names the new
    // content.
    std::string writeScene(const std::string& body)
    {
        return dir.write("scene/car.vrs", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<scene>\n" +
                                              body + "</scene>\n");
    }

    // Eight file references, two of them to tex/a.png, and two includes of inc.vrs. The path under
    // comment shows that a path element counts as a reference only inside certain parents.
    static std::string fullScene()
    {
        return "  <material><albedo_texture><path>tex/a.png</path></albedo_texture></material>\n"
               "  <material><texture><path>other/a.png</path></texture></material>\n"
               "  <material><bump_map><path>tex/a.png</path></bump_map></material>\n"
               "  <material><texture><path>photo.jpeg</path></texture></material>\n"
               "  <material><texture><path>plain.tif</path></texture></material>\n"
               "  <material><texture><path>lzw.tif</path></texture></material>\n"
               "  <material><texture><path>t\xc3\xabxture.png</path></texture></material>\n"
               "  <model><mesh_node><path>mesh.bin</path></mesh_node></model>\n"
               "  <include><pathname>inc.vrs</pathname></include>\n"
               "  <include><pathname>inc.vrs</pathname></include>\n"
               "  <comment><path>not/a/reference.png</path></comment>\n";
    }

    // The text of an entry, read by Python's zipfile.
    std::string entryText(const std::string& archive, const std::string& name)
    {
        // Single quotes protect the archive and entry names in the shell, so neither may contain
        // one. sys.stdout.write adds no newline, so the output is the entry's text alone.
        return ExternalTool::run("/usr/bin/python3 -c \"import sys, zipfile\n"
                                 "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])"
                                 ".decode('utf-8'))\" '" +
                                 archive + "' '" + name + "'")
            .output;
    }

    // Gives the text of the exception, or "(no exception)" when packing succeeds.
    std::string packError(const std::string& scene, const std::string& archive)
    {
        return errorOf<VestraScenePackerExcep>(
            [&] { VestraScenePacker::packScene(scene, archive, nullptr); });
    }

    ExternalTool::ScratchDir dir;
};

} // namespace

TEST_F(VestraScenePackerPackTest, EntriesNamesLevelsAndRewrittenReferences)
{
    const std::string scene = writeScene(fullScene());
    const std::string archive = dir.file("out/car_packed.pvrs");
    RecordingListener listener;
    const std::vector<std::string> missing =
        VestraScenePacker::packScene(scene, archive, &listener);
    EXPECT_EQ(missing, std::vector<std::string>{});

    // Files come in the order they are first named, each scene file after what it names, the
    // top-level scene last; a file named twice is added once, an included scene at every
    // include.
    const ExternalTool::Result entries = ExternalTool::run(
        "/usr/bin/python3 " VESTRA_SOURCE_DIR "/tests/api/files/zip_entries.py '" + archive + "'");
    // Stored and deflated entries both carry method 8; level0 is what tells them apart, with 1 for
    // stored. Entry names drop the folders, so other/a.png collides with a.png and becomes
    // PACKED_1_a.png, and the second inclusion of inc.vrs becomes PACKED_1_inc.vrs. The top scene
    // is named after the archive: car_packed.pvrs gives car_packed.vrs.
    EXPECT_EQ(entries.output, "a.png method=8 utf8=1 level0=1 bare=1\n"
                              "PACKED_1_a.png method=8 utf8=1 level0=1 bare=1\n"
                              "photo.jpeg method=8 utf8=1 level0=1 bare=1\n"
                              "plain.tif method=8 utf8=1 level0=0 bare=1\n"
                              "lzw.tif method=8 utf8=1 level0=1 bare=1\n"
                              "t\xc3\xabxture.png method=8 utf8=1 level0=1 bare=1\n"
                              "mesh.bin method=8 utf8=1 level0=0 bare=1\n"
                              "inc_tex.png method=8 utf8=1 level0=1 bare=1\n"
                              "inc.vrs method=8 utf8=1 level0=0 bare=1\n"
                              "PACKED_1_inc.vrs method=8 utf8=1 level0=0 bare=1\n"
                              "car_packed.vrs method=8 utf8=1 level0=0 bare=1\n");
    // unzip -t decompresses the entries and checks their CRCs without writing files.
    EXPECT_EQ(ExternalTool::run("unzip -tq '" + archive + "' >/dev/null 2>&1").exit_status, 0);
    const ExternalTool::Result info = ExternalTool::run("zipinfo -v '" + archive + "' 2>&1");
    EXPECT_EQ(info.exit_status, 0);
    EXPECT_NE(info.output.find("file system or operating system of origin:      Unix"),
              std::string::npos);

    const std::string top = entryText(archive, "car_packed.vrs");
    // xmllint fails on text that isn't well-formed, which the substring searches below wouldn't
    // notice.
    EXPECT_EQ(ExternalTool::run("echo '" + top + "' | xmllint --noout - 2>&1").exit_status, 0);
    // The closing tags tell two references to one file apart: the albedo texture and the bump map
    // both have to point at a.png. The last string is the path under comment, which must stay
    // untouched.
    for (const char* rewritten :
         {"<path>a.png</path>\n\t\t</albedo_texture>", "<path>PACKED_1_a.png</path>",
          "<path>a.png</path>\n\t\t</bump_map>", "<path>mesh.bin</path>",
          "<pathname>inc.vrs</pathname>", "<pathname>PACKED_1_inc.vrs</pathname>",
          "<path>not/a/reference.png</path>"})
        EXPECT_NE(top.find(rewritten), std::string::npos) << rewritten << "\n" << top;
    // The second inclusion is rewritten as well, and its texture points at the single entry
    // inc_tex.png instead of a second copy.
    EXPECT_NE(entryText(archive, "PACKED_1_inc.vrs").find("<path>inc_tex.png</path>"),
              std::string::npos);

    // Twelve references in all: eight here, two in each inclusion.
    ASSERT_EQ(listener.fractions.size(), 13u);
    // A report of 0 opens the sequence and one follows per reference, which gives 1 + 12 = 13.
    // Repeated references to a file count, while the include elements themselves don't.
    EXPECT_EQ(listener.fractions.front(), 0.f);
    for (size_t i = 1; i < listener.fractions.size(); ++i)
        EXPECT_FLOAT_EQ(listener.fractions[i], float(i) / 12.f);

    // Only the archive is left in its folder: no working file, no temporary archive.
    EXPECT_EQ(namesIn(dir.file("out")), std::vector<std::string>{"car_packed.pvrs"});

    // And it unpacks into a folder whose scene names files that are there.
    const std::string folder = VestraScenePacker::unpackArchive(archive, dir.file("out"));
    // The renamed entry must hold the second file's bytes, not those of the a.png it collided
    // with.
    EXPECT_EQ(readFile(folder + "/PACKED_1_a.png"), "other a");
    EXPECT_EQ(readFile(folder + "/a.png").size(), 65536u);
}

TEST_F(VestraScenePackerPackTest, MissingTextureIsListedAndMissingMeshStopsPacking)
{
    const std::string scene =
        writeScene("  <material><texture><path>tex/gone.png</path></texture></material>\n"
                   "  <material><texture><path>tex/gone.png</path></texture></material>\n"
                   "  <material><texture><path>tex/a.png</path></texture></material>\n");
    const std::string archive = dir.file("out/m.pvrs");
    const std::string gone = dir.file("scene/tex/gone.png");
    // The missing texture is named twice but listed once, and packing goes on without it.
    EXPECT_EQ(VestraScenePacker::packScene(scene, archive, nullptr),
              std::vector<std::string>{"File was missing or could not be read: '" + gone +
                                       "': Failed to open file '" + gone + "'"});
    const std::string top = entryText(archive, "m.vrs");
    // The reference is reduced to its bare name even though the archive has no such entry.
    EXPECT_NE(top.find("<path>gone.png</path>"), std::string::npos) << top;
    EXPECT_EQ(ExternalTool::run("/usr/bin/python3 " VESTRA_SOURCE_DIR
                                "/tests/api/files/zip_entries.py '" +
                                archive + "' | cut -d' ' -f1")
                  .output,
              "a.png\nm.vrs\n");

    // A failed pack leaves the earlier archive as it was and no file of its own behind.
    const std::string kept = readFile(archive);
    // Overwrites scene/car.vrs, so the variable scene now names a scene whose mesh is missing. The
    // good texture comes first, so the failure comes after a file has already been handled.
    writeScene("  <material><texture><path>tex/a.png</path></texture></material>\n"
               "  <model><mesh_node><path>gone.vrmesh</path></mesh_node></model>\n");
    const std::string mesh = dir.file("scene/gone.vrmesh");
    EXPECT_EQ(packError(scene, archive), "FileUtilsExcep: Failed to open file '" + mesh + "'");
    EXPECT_EQ(readFile(archive), kept);
    EXPECT_EQ(namesIn(dir.file("out")), std::vector<std::string>{"m.pvrs"});

    // Nor is a new archive made when there was none.
    EXPECT_EQ(packError(scene, dir.file("out/new.pvrs")),
              "FileUtilsExcep: Failed to open file '" + mesh + "'");
    EXPECT_EQ(namesIn(dir.file("out")), std::vector<std::string>{"m.pvrs"});
}

TEST_F(VestraScenePackerPackTest, RefusedScenes)
{
    // x and y include each other, so following the includes from x leads back to x.
    dir.write("scene/x.vrs", "<scene><include><pathname>y.vrs</pathname></include></scene>");
    dir.write("scene/y.vrs", "<scene><include><pathname>x.vrs</pathname></include></scene>");
    // The leading ./ makes the spelling differ from the path given to packScene(), so comparing
    // the two as plain text wouldn't find the cycle.
    dir.write("scene/self.vrs",
              "<scene><include><pathname>./self.vrs</pathname></include></scene>");
    std::filesystem::create_directory(dir.file("scene/q"));
    dir.write("scene/q/PACKED_1_a.png", "clash");
    dir.write("scene/broken.vrs", "<scene><unclosed></scene>");
    dir.write("scene/inc_broken.vrs",
              "<scene><include><pathname>broken.vrs</pathname></include></scene>");

    const std::string archive = dir.file("out/r.pvrs");
    EXPECT_EQ(packError(dir.file("scene/x.vrs"), archive),
              "Scene file '" + dir.file("scene/x.vrs") + "' includes itself.");
    EXPECT_EQ(packError(dir.file("scene/self.vrs"), archive),
              "Scene file '" + dir.file("scene/./self.vrs") + "' includes itself.");
    // tex/a.png takes the name a.png and other/a.png becomes PACKED_1_a.png. The third file
    // already bears that name, and packing stops instead of renaming it.
    writeScene("  <material><texture><path>tex/a.png</path></texture></material>\n"
               "  <material><texture><path>other/a.png</path></texture></material>\n"
               "  <material><texture><path>q/PACKED_1_a.png</path></texture></material>\n");
    EXPECT_EQ(packError(dir.file("scene/car.vrs"), archive),
              "Two files would have the entry name 'PACKED_1_a.png' in the archive.");
    // The top-level entry's name is claimed like any other.
    dir.write("scene/q/r.vrs", "a texture that happens to end in .vrs");
    // The archive r.pvrs gives its top scene the entry name r.vrs, which the texture q/r.vrs has
    // taken by then, since the top scene is added last.
    writeScene("  <material><texture><path>q/r.vrs</path></texture></material>\n");
    EXPECT_EQ(packError(dir.file("scene/car.vrs"), dir.file("out/r.pvrs")),
              "Two files would have the entry name 'r.vrs' in the archive.");
    // XML errors pass through with the document's own message.
    const std::string xml_error = packError(dir.file("scene/inc_broken.vrs"), archive);
    // Looks for the file name only, since the rest of the text is the XML reader's own.
    EXPECT_NE(xml_error.find("broken.vrs"), std::string::npos) << xml_error;
    // The scene file doesn't exist. The wording is left open; the test asks only that packing
    // fails.
    EXPECT_EQ(packError(dir.file("scene/none.vrs"), archive).find("(no exception)"),
              std::string::npos);
    // The scene still names q/r.vrs, but the top entry would now be x.vrs, so nothing clashes and
    // the missing folder is the cause.
    EXPECT_EQ(packError(dir.file("scene/car.vrs"), dir.file("no/such/dir/x.pvrs")),
              "Failed to create zip file at '" + dir.file("no/such/dir/x.pvrs") + "'.");
    // Covers all the refusals above at once: none may leave an archive or a working file in the
    // out folder.
    EXPECT_EQ(namesIn(dir.file("out")), std::vector<std::string>{});
}

TEST_F(VestraScenePackerPackTest, WorkingFileNeverReplacesAUserFile)
{
    // Packing into the scene's own folder, which holds a file of the working file's old name.
    dir.write("scene/scene_vrs_temp.vrs", "the user's own file");
    writeScene("  <include><pathname>inc.vrs</pathname></include>\n");
    // Listed after writeScene(), which creates car.vrs, so the new archive is the only difference
    // allowed afterwards.
    const std::vector<std::string> before = namesIn(dir.file("scene"));
    VestraScenePacker::packScene(dir.file("scene/car.vrs"), dir.file("scene/car.pvrs"), nullptr);
    EXPECT_EQ(readFile(dir.file("scene/scene_vrs_temp.vrs")), "the user's own file");
    std::vector<std::string> after = namesIn(dir.file("scene"));
    after.erase(std::find(after.begin(), after.end(), "car.pvrs"));
    EXPECT_EQ(after, before);
}

TEST_F(VestraScenePackerPackTest, FilesOutsideTheScenesFolderAreReported)
{
    // Through this link, linked/far.png looks as if it lay in the scene's folder; only resolving
    // the link shows that it doesn't.
    std::filesystem::create_symlink(dir.file("outside"), dir.file("scene/linked"));
    writeScene("  <material><texture><path>tex/a.png</path></texture></material>\n"
               "  <material><texture><path>" +
               dir.file("outside/far.png") +
               "</path></texture></material>\n"
               "  <material><texture><path>../outside/far.png</path></texture></material>\n"
               "  <material><texture><path>linked/far.png</path></texture></material>\n"
               "  <material><texture><path>../outside/gone.png</path></texture></material>\n"
               "  <include><pathname>../outside/o.vrs</pathname></include>\n");
    dir.write("outside/o.vrs", "<scene/>");
    std::vector<std::string> outside;
    std::vector<std::string> missing;
    // Lying outside the folder is reported through the last argument and is no reason to refuse
    // the scene, so no exception is expected.
    EXPECT_EQ(errorOf<VestraScenePackerExcep>(
                  [&]
                  {
                      missing = VestraScenePacker::packScene(dir.file("scene/car.vrs"),
                                                             dir.file("out/packed.pvrs"), nullptr,
                                                             &outside);
                  }),
              "(no exception)");
    // gone.png is both outside and missing, and it shows up in the missing list only.
    EXPECT_EQ(missing.size(), 1u);
    // There is one entry per spelling, so far.png appears three times. A relative reference is
    // joined to the scene's folder with its .. left in, and an absolute one stays as it is.
    // tex/a.png lies inside and doesn't appear.
    EXPECT_EQ(outside, (std::vector<std::string>{
                           dir.file("outside/far.png"), dir.file("scene/../outside/far.png"),
                           dir.file("scene/linked/far.png"), dir.file("scene/../outside/o.vrs")}));
}

TEST_F(VestraScenePackerPackTest, RenderQueuesAndScenesWithoutReferences)
{
    dir.write("scene/s1.vrs", "<scene><material><texture><path>tex/a.png</path></texture>"
                              "</material></scene>");
    dir.write("scene/s2.vrs", "<scene/>");
    // A queue names its scenes through scene_path, and the packer must follow these as it follows
    // includes in a scene.
    dir.write("scene/jobs.vrq", "<queue><item><scene_path>s1.vrs</scene_path></item>"
                                "<item><scene_path>s2.vrs</scene_path></item></queue>");
    RecordingListener listener;
    VestraScenePacker::packScene(dir.file("scene/jobs.vrq"), dir.file("out/x.pvrq"), &listener);
    // Each scene follows the files it names and the queue comes last. The queue takes the
    // archive's name, with .pvrq giving .vrq.
    EXPECT_EQ(ExternalTool::run("/usr/bin/python3 " VESTRA_SOURCE_DIR
                                "/tests/api/files/zip_entries.py '" +
                                dir.file("out/x.pvrq") + "' | cut -d' ' -f1")
                  .output,
              "a.png\ns1.vrs\ns2.vrs\nx.vrq\n");
    const std::string queue = entryText(dir.file("out/x.pvrq"), "x.vrq");
    EXPECT_NE(queue.find("<scene_path>s2.vrs</scene_path>"), std::string::npos) << queue;
    // a.png is the one reference that counts, so the reports are 0 and 1/1; the two scene_path
    // elements add nothing.
    EXPECT_EQ(listener.fractions, (std::vector<float>{0.f, 1.f}));

    RecordingListener none;
    VestraScenePacker::packScene(dir.file("scene/s2.vrs"), dir.file("out/y.pvrs"), &none);
    // Without references the opening 0 is the only report, so a listener can't count on a final 1.
    EXPECT_EQ(none.fractions, std::vector<float>{0.f});
}

TEST_F(VestraScenePackerPackTest, MeshFilesAreStoredWhenTheirHeaderSaysCompressed)
{
    // Builds four marker bytes, three 32-bit numbers with the low byte first (version, compressed,
    // 0) and 65536 zeros. The zeros would shrink well, so when such a file is stored, the header
    // must have decided it.
    auto header = [](uint32_t version, uint32_t compressed)
    {
        std::string h("oCS\0", 4);
        for (uint32_t v : {version, compressed, 0u})
            for (int b = 0; b < 4; ++b)
                h.push_back(char((v >> (8 * b)) & 0xFF));
        return h + std::string(65536, '\0');
    };
    // Only c.vrmesh is to be stored. The others each differ from it in one point and are deflated:
    // u has compressed 0, old has version 3, and bad has its marker pushed back by four bytes.
    dir.write("scene/c.vrmesh", header(4, 1));
    dir.write("scene/u.vrmesh", header(4, 0));
    dir.write("scene/old.vrmesh", header(3, 1));
    dir.write("scene/bad.vrmesh", "xxxx" + header(4, 1));
    writeScene("  <model><mesh_node><path>c.vrmesh</path></mesh_node></model>\n"
               "  <model><mesh_node><path>u.vrmesh</path></mesh_node></model>\n"
               "  <model><mesh_node><path>old.vrmesh</path></mesh_node></model>\n"
               "  <model><mesh_node><path>bad.vrmesh</path></mesh_node></model>\n");
    const std::string archive = dir.file("out/meshes.pvrs");
    VestraScenePacker::packScene(dir.file("scene/car.vrs"), archive, nullptr);
    // cut keeps the first and fourth fields of a line, the name and level0.
    EXPECT_EQ(ExternalTool::run("/usr/bin/python3 " VESTRA_SOURCE_DIR
                                "/tests/api/files/zip_entries.py '" +
                                archive + "' | cut -d' ' -f1,4")
                  .output,
              "c.vrmesh level0=1\nu.vrmesh level0=0\nold.vrmesh level0=0\nbad.vrmesh level0=0\n"
              "meshes.vrs level0=0\n");
}
