// Live edits of a GPU render applied to the scene record: in place or by a full rebuild, with the
// program table, the console lines and the errors file.
#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/OpenCLMaterialRecords.h"
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/camera/Aperture.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/opencl/OpenCLProgramHandle.h"
#include "renderer/opencl/OpenCLProgramTable.h"
#include "renderer/world/World.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/gpu/MaterialCodeTestSupport.h"

#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/FileUtils.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace matcodetest;

namespace
{

// ---- Live updates ----

// A world with a camera of one key frame and a uniform background, its scene graph (a material
// node per material, the camera, the background and a metadata node) and the GPU record built
// from it, with a generic and a specialised program per material type in the program table.
class LiveUpdate : public MaterialCodeTest
{
public:
    // All the setting up is done here and not in `SetUp`, so a fixture constructed by hand inside
    // a test is ready as well.
    LiveUpdate() : tasks(1)
    {
        scene.world = &world;
        SobolTestSupport::ensureLoaded();
        // A single key frame gives a camera without motion, which the key frame range test relies
        // on.
        TransformPath::KeyFrameArray frames;
        frames.resize(1);
        frames[0] = TransformPath::KeyFrame(0.0, Vec4f(0, -5, 0, 0), Vec4f(0, 0, 0, 1));
        world.setCamera(new ThinLensCamera(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), false,
                                           new CircularAperture(RefPtr<Map2D>(), tasks), 0.001, 5,
                                           0.036, 0.024, 0.036, 0.024, 0.05, 0.01, "", 0, 0, false,
                                           false));
        world.setEnvEmitter(new IsotropicEnvEmitter(new UniformSpectrum(1.f), 0));
        // The record keeps the class of the uniform background. Edits that change this class are
        // expected to cause a rebuild, edits that keep it are not.
        scene.env_emitter_flags = classifyEnvEmitter(world.env_emitter.getPointer());
        // The materials come first in the visiting order.
        red_node = add(new Vestra::SceneNodeMaterial(), "red");
        blue_node = add(new Vestra::SceneNodeMaterial(), "blue");
        camera_node = add(new Vestra::SceneNodeCamera());
        background_node = add(new Vestra::SceneNodeBackgroundSettings());
        metadata_node = add(new Vestra::SceneNodeMetaData());
        // A material carries the UID of its scene node, and `material_entries` is keyed by that
        // UID, which ties a changed node to its data block.
        red = diffuse(0.25f, (int32_t)red_node->getUID());
        blue = diffuse(0.75f, (int32_t)blue_node->getUID());
        // Three slots in the order red, blue, red: two data blocks, one program name and three
        // references.
        objects = {meshObject({red, blue}), meshObject({red})};
        // The fixtures share their generated sources, as a record's rebuilds do.
        static std::map<std::string, std::string> shared_sources;
        // The map is copied in before the build and copied back right after it. Sources that a
        // test adds later stay in that test's record, so they cannot hide a miss in the next
        // fixture.
        scene.program_sources = shared_sources;
        rebuild(objects);
        shared_sources = scene.program_sources;
        // The table has to have its size before programs are stored, as they are set by the type's
        // index.
        table.resize(scene.numMaterialTypes());
        for (const RefPtr<MaterialKernelInfo>& info : scene.material_types)
        {
            table.setGenericProgram(info->index, platform,
                                    new OpenCLProgramHandle(info->name, nullptr),
                                    info->has_transmittance_kernel != 0);
            table.setSpecialisedProgram(info->index, platform,
                                        new OpenCLProgramHandle(info->name, nullptr));
        }
        // Both snapshots come after the build, so the comparisons in the tests show what the
        // update alone has done.
        data_before = scene.material_data.buf;
        sources_before = scene.program_sources.size();
    }

    // The order of the calls is the order in which nodes are added to the root. The name matters
    // for error reports, which quote it, as in "material 'red'".
    Vestra::SceneNodeRef add(Vestra::SceneNode* node, const std::string& name = "")
    {
        const Vestra::SceneNodeRef ref(node);
        if (!name.empty())
            node->setName(name);
        root.addNode(ref);
        return ref;
    }

    // Marks the nodes changed (and nothing else) and runs the live update.
    bool update(const std::vector<Vestra::SceneNodeRef>& changed, uint32_t flags = 0)
    {
        // Emptying the list drops whatever building the graph left in it. Clearing a node's flags
        // before setting them leaves it with flag 1 and no older ones.
        root.changedNodes.clear();
        for (const Vestra::SceneNodeRef& node : changed)
        {
            node->clearDirtyFlags();
            node->setDirtyFlags(1);
        }
        // True means that the record was rebuilt in full and the program table emptied; false
        // means that the record was edited or left alone. The flags end up in
        // `camera_update_flags`.
        return updateOpenCLSceneData(scene, log, root, objects, table, flags);
    }

    // The material of the node, replacing the old one in every slot it held.
    void replace(const RefPtr<Material>& old_material, const RefPtr<Material>& new_material)
    {
        // New objects are made and the old ones stay untouched. Slots are matched by pointer and
        // keep their order, so red in slots 0 and 2 is replaced in both. The members `red` and
        // `blue` still hold the old materials afterwards.
        std::vector<RefPtr<Object>> updated;
        for (const RefPtr<Object>& o : objects)
        {
            std::vector<RefPtr<Material>> materials;
            for (size_t k = 0; k < o->getNumMaterials(); ++k)
                materials.push_back(o->getMaterials()[k].getPointer() == old_material.getPointer()
                                        ? new_material
                                        : o->getMaterials()[k]);
            updated.push_back(meshObject(materials));
        }
        objects = updated;
    }

    // A name that the table does not hold gives false, so the answer is also false after a rebuild
    // has emptied the table.
    bool specialisedValid(const std::string& name)
    {
        for (size_t k = 0; k < table.getNumMaterials(); ++k)
            if (table.getProgramName((int)k) == name)
                return table.findSpecialisedProgram(platform, name)->isValid();
        return false;
    }

    // Counts the sources generated since the constructor finished. The difference is unsigned: a
    // map that shrank would give a huge number and fail the checks too.
    size_t sourceMisses() const { return scene.program_sources.size() - sources_before; }

    // A UID without an entry throws from `at()`, which fails the test instead of reading a wrong
    // block.
    std::string blockHex(int32_t uid)
    {
        const OpenCLMaterialEntry& e = scene.material_entries.at((uint32_t)uid);
        return GPUSceneTest::hex(scene.material_data.buf.data() + e.data_offset, e.data_size);
    }

    // The record is written into a fresh scene, so the expected bytes do not depend on what the
    // tested scene went through.
    static std::string recordHex(const Material& m)
    {
        OpenCLSceneData fresh(nullptr, nullptr, "", "", "");
        BufferOutStream out;
        writeOpenCLMaterialRecord(fresh, m, out);
        return GPUSceneTest::hex(out.buf.data(), out.buf.size());
    }

    // A made-up id that is not null. It serves as a key for the program table and must not be
    // handed to an OpenCL driver.
    cl_platform_id platform = reinterpret_cast<cl_platform_id>(uintptr_t(1));
    TaskManager tasks;
    World world;
    Vestra::SceneNodeRoot root;
    Vestra::SceneNodeRef camera_node, background_node, metadata_node, red_node, blue_node;
    RefPtr<Material> red, blue;
    std::vector<RefPtr<Object>> objects;
    OpenCLProgramTable table;
    std::vector<unsigned char> data_before;
    size_t sources_before = 0;
};

// The edited material has the same UID, program name and block size as the old one, so its bytes
// can be overwritten where they are and blue's block does not move.
TEST_F(LiveUpdate, AColourEditIsAppliedInPlace)
{
    const RefPtr<Material> redder = diffuse(0.9f, red->materialUID);
    replace(red, redder);
    EXPECT_FALSE(update({red_node}, 5));
    EXPECT_EQ(scene.camera_update_flags, 5u);
    // Red is used first, so its block starts the data.
    EXPECT_EQ(scene.material_entries.at(red->materialUID).data_offset, 0);
    EXPECT_EQ(blockHex(red->materialUID), recordHex(*redder));
    // Shows that the edit really changes the bytes; otherwise the check before it would also hold
    // for an update that did nothing.
    EXPECT_NE(blockHex(red->materialUID), recordHex(*red));
    EXPECT_EQ(blockHex(blue->materialUID), recordHex(*blue));
    EXPECT_EQ(scene.material_data.buf.size(), data_before.size());
    // The tracer falls back to the generic program until the next specialised build.
    EXPECT_FALSE(specialisedValid("diffuse"));
    EXPECT_TRUE(table.findGenericProgram(platform, "diffuse")->isValid());
    EXPECT_EQ(table.getNumMaterials(), 1u);
    EXPECT_EQ(sourceMisses(), 0u);
    EXPECT_EQ(refs(scene).size(), 3u);
}

// Red keeps its UID but now needs another program. Red's slot is visited first, so phong becomes
// type 0 and diffuse moves from 0 to 1, which also changes the kernel index of the unedited blue.
TEST_F(LiveUpdate, ANewProgramNameRebuildsEverything)
{
    // Regenerated: the new name's generic source only.
    replace(red, phong(red->materialUID));
    EXPECT_TRUE(update({red_node}));
    // The old programs were stored by type index, and those indices have changed, so none of them
    // may stay.
    EXPECT_EQ(table.getNumMaterials(), 0u);
    ASSERT_EQ(scene.numMaterialTypes(), 2u);
    EXPECT_EQ(scene.material_types[0]->name, "phong");
    EXPECT_EQ(scene.material_types[1]->name, "diffuse");
    EXPECT_EQ(scene.material_entries.at(blue->materialUID).kernel_index, 1);
    // Diffuse's generic source is found among the kept ones, which leaves one new source.
    EXPECT_EQ(sourceMisses(), 1u);
    EXPECT_EQ(refs(scene).size(), 3u);
    EXPECT_EQ(refs(scene)[1].kernel, 1);
}

// Each row makes an edit on a new fixture and states whether it rebuilds, whether the material
// bytes stay equal and how many sources are generated.
TEST_F(LiveUpdate, EachChangeGetsItsAnswer)
{
    BufferedPrintOutput sky_log;
    struct Row
    {
        const char* what;
        // Makes the edit and returns the nodes to mark as changed; the update itself runs
        // afterwards.
        std::function<std::vector<Vestra::SceneNodeRef>(LiveUpdate&)> edit;
        bool rebuild;
        bool in_place; // the material data is as before
        size_t misses;
    };
    // A rebuild and changed material data are separate answers. Going from uniform to sky rebuilds
    // although the bytes come out the same, since the class of the background goes into the
    // program options. A new uniform colour keeps the class and rebuilds nothing.
    const Row rows[] = {
        {"uniform to sky",
         [&](LiveUpdate& t)
         {
             t.world.setEnvEmitter(new SkyLight(0.3, 0.2, 0.9, false, true, sky_log, 0, 2.0, 0));
             return std::vector<Vestra::SceneNodeRef>{t.background_node};
         },
         true, true, 0},
        {"uniform colour only",
         [](LiveUpdate& t)
         {
             t.world.setEnvEmitter(new IsotropicEnvEmitter(new UniformSpectrum(2.f), 0));
             return std::vector<Vestra::SceneNodeRef>{t.background_node};
         },
         false, true, 0},
        {"unrelated node",
         [](LiveUpdate& t) { return std::vector<Vestra::SceneNodeRef>{t.metadata_node}; }, false,
         true, 0},
        {"a material node no object uses",
         [](LiveUpdate& t)
         { return std::vector<Vestra::SceneNodeRef>{t.add(new Vestra::SceneNodeMaterial())}; },
         false, true, 0},
        {"a grown block",
         [](LiveUpdate& t)
         {
             // The probe writes 4 bytes more and also declares them, so the block is valid but no
             // longer fits its old place. No source is missed, so the type was already known.
             t.replace(t.blue,
                       withUID(new ProbeMaterial(diffuse(0.75f, -1), 4, 4), t.blue->materialUID));
             return std::vector<Vestra::SceneNodeRef>{t.blue_node};
         },
         true, false, 0},
        {"a colour edit with a background that became a sky",
         [&](LiveUpdate& t)
         {
             // The colour edit alone could be made in place; the new background forces the
             // rebuild, which must still pick up the new colour.
             t.replace(t.red, diffuse(0.9f, t.red->materialUID));
             t.world.setEnvEmitter(new SkyLight(0.3, 0.2, 0.9, false, true, sky_log, 0, 2.0, 0));
             return std::vector<Vestra::SceneNodeRef>{t.red_node, t.background_node};
         },
         true, false, 0},
    };
    // Each row on a scene of its own.
    struct Fresh : LiveUpdate
    {
        // The gtest base class leaves `TestBody` pure virtual, so the fixture cannot be
        // constructed by hand without this override.
        void TestBody() override {}
    };
    for (const Row& row : rows)
    {
        // A new fixture for each row keeps one row's edit from reaching the next.
        Fresh t;
        const std::vector<Vestra::SceneNodeRef> changed = row.edit(t);
        EXPECT_EQ(t.update(changed), row.rebuild) << row.what;
        EXPECT_EQ(t.table.getNumMaterials(), row.rebuild ? 0u : 1u) << row.what;
        EXPECT_EQ(t.scene.material_data.buf == t.data_before, row.in_place) << row.what;
        EXPECT_EQ(t.sourceMisses(), row.misses) << row.what;
        // `env_changed` is expected whenever the background node was marked, whether or not its
        // class changed or a rebuild followed.
        bool background = false;
        for (const Vestra::SceneNodeRef& node : changed)
            background = background || node.getPointer() == t.background_node.getPointer();
        EXPECT_EQ(t.scene.env_changed, background ? 1 : 0) << row.what;
    }
}

TEST_F(LiveUpdate, ACameraWithoutMotionHasNoKeyFrameRange)
{
    // Stale values from an earlier camera: the update has to reset them, not just leave zeros
    // alone.
    scene.camera_key_frame_start = 3;
    scene.num_camera_key_frames = 2;
    EXPECT_FALSE(update({camera_node}));
    EXPECT_EQ(scene.camera_key_frame_start, 0);
    EXPECT_EQ(scene.num_camera_key_frames, 0);
    EXPECT_EQ(scene.material_data.buf, data_before);
}

// The existing blocks keep their offsets and the new one starts where the old data ended. Unlike
// an edit of an existing material, this leaves the specialised program valid.
TEST_F(LiveUpdate, ANewMaterialOfAKnownNameIsAppended)
{
    const Vestra::SceneNodeRef green_node = add(new Vestra::SceneNodeMaterial(), "green");
    const RefPtr<Material> green = diffuse(0.5f, (int32_t)green_node->getUID());
    objects.push_back(meshObject({green}));
    EXPECT_FALSE(update({green_node}));
    const OpenCLMaterialEntry& e = scene.material_entries.at(green->materialUID);
    EXPECT_EQ(e.data_offset, (int32_t)data_before.size());
    EXPECT_EQ(e.kernel_index, 0);
    EXPECT_EQ(blockHex(green->materialUID), recordHex(*green));
    ASSERT_EQ(refs(scene).size(), 4u);
    // The new object is last, so its reference is the fourth and points at the appended block.
    EXPECT_EQ(refs(scene)[3].data_offset, e.data_offset);
    EXPECT_EQ(sourceMisses(), 0u);
    EXPECT_TRUE(specialisedValid("diffuse"));
}

// A texture alone is no reason for a rebuild: it gets one more unit and the update answers false.
TEST_F(LiveUpdate, ANewTextureGetsAUnit)
{
    const Vestra::SceneNodeRef node = add(new Vestra::SceneNodeMaterial(), "wood");
    objects.push_back(meshObject({texturedDiffuse((int32_t)node->getUID())}));
    const size_t units = scene.texture_units.size();
    testing::internal::CaptureStdout();
    const bool answer = update({node});
    // Ends the capture before any check runs, so that failure messages reach the real console.
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(answer);
    EXPECT_EQ(scene.texture_units.size(), units + 1);
    EXPECT_NE(console.find("Adding new texture unit.\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("Doing full rebuild..."), std::string::npos) << console;
}

// Here the type comes with an added node and object while the old materials stay as they are; a
// type the table has no program for is enough to rebuild.
TEST_F(LiveUpdate, ANewMaterialTypeAsksForAFullRebuild)
{
    const Vestra::SceneNodeRef node = add(new Vestra::SceneNodeMaterial(), "shiny");
    objects.push_back(meshObject({phong((int32_t)node->getUID())}));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(update({node}));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Doing full rebuild...\n"), std::string::npos) << console;
    EXPECT_EQ(table.getNumMaterials(), 0u);
    EXPECT_EQ(scene.numMaterialTypes(), 2u);
}

TEST_F(LiveUpdate, AFailedEditLeavesTheDataAsItWas)
{
    // A block of the right kernel but the wrong size, whose writing registered a texture:
    // refused before anything is copied, the texture taken back.
    const size_t textures = scene.textured_emissions.size();
    // The probe writes 4 extra bytes and declares none: 116 written against 112 declared.
    replace(red, withUID(new ProbeMaterial(texturedDiffuse(-1), 4, 0), red->materialUID));
    EXPECT_EQ(errorOf([&] { update({red_node}); }),
              "Error while processing material 'red' (UID " + std::to_string(red->materialUID) +
                  "): \nOpenCL rendering: material 'probe' wrote 116 bytes of GPU data where its "
                  "size is 112.");
    EXPECT_EQ(scene.material_data.buf, data_before);
    EXPECT_EQ(scene.textured_emissions.size(), textures);
    // The refused edit must not invalidate the program either, since the old data still belongs to
    // it.
    EXPECT_TRUE(specialisedValid("diffuse"));
}

TEST_F(LiveUpdate, ALanguageErrorIsWrittenToTheErrorsFile)
{
    const Vestra::SceneNodeRef node = add(new Vestra::SceneNodeMaterial(), "broken");
    objects.push_back(meshObject(
        {withUID(new ProbeMaterial(diffuse(0.5f, -1), 0, 0, true), (int32_t)node->getUID())}));
    // The file already has content, so the final comparison shows that the message replaces it and
    // is not appended.
    FileUtils::writeEntireFile(logs.path() + "/errors.txt", "an older error\n");
    testing::internal::CaptureStdout();
    const std::string error = errorOf([&] { update({node}); });
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string message = "Unknown function 'frobnicate(float)'.";
    EXPECT_EQ(error, message);
    EXPECT_NE(console.find("Error while JITTing materials: " + message), std::string::npos);
    // Guards the call to `back()`, which is undefined on an empty list.
    ASSERT_FALSE(log.msgs.empty());
    EXPECT_EQ(log.msgs.back(), "Error while JITTing materials: " + message);
    std::string written;
    FileUtils::readEntireFile(logs.path() + "/errors.txt", written);
    EXPECT_EQ(written, message);
    // The material type the failed material introduced is gone again.
    EXPECT_EQ(scene.numMaterialTypes(), 1u);
    EXPECT_EQ(scene.material_kernel_infos.count("probe_failing"), 0u);
    // The entries are red and blue again; the failed material has left none behind.
    EXPECT_EQ(scene.material_entries.size(), 2u);
}

} // namespace
