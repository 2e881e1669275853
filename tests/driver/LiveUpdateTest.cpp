// Edits of a built scene graph applied to the driver's world in place, without render threads.

#include "tests/driver/DriverRig.h"

#include "renderer/camera/Camera.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/Material.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"
#include "api/host/Lock.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/ApertureShape.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

using driverrig::cornellBoxText;
using driverrig::replaced;
using driverrig::Rig;
using driverrig::withNodes;

namespace
{

const char* const kNoMerging = "<merging>false</merging>";

std::string boxWithSettings(const std::string& extra)
{
    return replaced(cornellBoxText(), "<width>256</width>", "<width>256</width>" + extra);
}

// Every (object, slot) whose material has the UID.
std::vector<const Material*> materialsWithUID(const World& world, int32_t uid)
{
    std::vector<const Material*> out;
    for (const RefPtr<Object>& o : world.objects)
        for (size_t i = 0; i < o->getNumMaterials(); ++i)
            if (o->getMaterials()[i].nonNull() && o->getMaterial(i).materialUID == uid)
                out.push_back(o->getMaterials()[i].getPointer());
    return out;
}

Object* objectOfModel(const World& world, int32_t uid)
{
    for (const RefPtr<Object>& o : world.objects)
        if (o->source_node_uid == uid)
            return o.getPointer();
    return nullptr;
}

template <class T> T* nodeOf(Rig& rig, Vestra::SceneNodeUID uid)
{
    return static_cast<T*>(rig.root->findNode(uid));
}

// Sets the albedo of a diffuse material node and marks it changed, as the node editors do.
void setAlbedo(Rig& rig, Vestra::SceneNodeUID uid, double r, double g, double b)
{
    Vestra::Lock lock(rig.root->getMutex());
    auto* node = nodeOf<Vestra::SceneNodeMaterial>(rig, uid);
    auto* diffuse = static_cast<Vestra::DiffuseMaterial*>(node->material.getPointer());
    diffuse->albedo = new Vestra::ConstantWavelengthDependentParam(
        Vestra::Reference<Vestra::Spectrum>(new Vestra::RGBSpectrum(r, g, b, 1.0)));
    node->setDirtyFlags(0x1);
}

int32_t apply(Rig& rig, bool restart_timer = true)
{
    const int32_t flags = rig.driver->applyChangedNodes(*rig.root, restart_timer);
    Vestra::Lock lock(rig.root->getMutex());
    rig.root->clearDirtyFlags();
    return flags;
}

std::string applyError(Rig& rig)
{
    try
    {
        rig.driver->applyChangedNodes(*rig.root, true);
    }
    catch (const VestraDriverExcep& e)
    {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

// A wall's colour: the same world and objects, one new material in every slot of that UID,
// and a blend that uses the wall rebuilt with it. Other materials stay.
TEST(LiveUpdateTest, MaterialEditReplacesEverySlotOfItsUIDInPlace)
{
    const std::string blend =
        "<material><uid>106</uid><name>mix</name><blend><blend><constant>0.5</constant></blend>"
        "<a_mat_uid>101</a_mat_uid><b_mat_uid>102</b_mat_uid></blend></material>"
        "<sphere><uid>401</uid><material_uid>106</material_uid><center>0 1 0</center>"
        "<radius>0.2</radius></sphere>";
    for (const bool merging : {true, false})
    {
        SCOPED_TRACE(merging ? "merging" : "no merging");
        ExternalTool::ScratchDir dir;
        Rig rig(withNodes(boxWithSettings(merging ? "" : kNoMerging), blend), dir.path());
        ASSERT_EQ(rig.run(), "");
        World* world = rig.driver->getWorld();
        const std::vector<Object*> objects_before = [&]
        {
            std::vector<Object*> v;
            for (const RefPtr<Object>& o : world->objects)
                v.push_back(o.getPointer());
            return v;
        }();
        const std::vector<const Material*> wall_before = materialsWithUID(*world, 102);
        const std::vector<const Material*> white_before = materialsWithUID(*world, 101);
        const std::vector<const Material*> blend_before = materialsWithUID(*world, 106);
        ASSERT_FALSE(wall_before.empty());
        ASSERT_FALSE(blend_before.empty());

        setAlbedo(rig, 102, 0.1, 0.2, 0.9);
        // More than a parameter that the built material can take in place: it is built again.
        {
            Vestra::Lock lock(rig.root->getMutex());
            nodeOf<Vestra::SceneNodeMaterial>(rig, 102)->material->emission_sampling_factor = 2;
        }
        EXPECT_EQ(apply(rig), 0);

        EXPECT_EQ(rig.driver->getWorld(), world);
        std::vector<Object*> objects_after;
        for (const RefPtr<Object>& o : world->objects)
            objects_after.push_back(o.getPointer());
        EXPECT_EQ(objects_after, objects_before);

        const std::vector<const Material*> wall_after = materialsWithUID(*world, 102);
        ASSERT_EQ(wall_after.size(), wall_before.size());
        for (const Material* m : wall_after)
        {
            EXPECT_EQ(m, wall_after[0]);
            EXPECT_NE(m, wall_before[0]);
        }
        EXPECT_EQ(materialsWithUID(*world, 101), white_before);
        const std::vector<const Material*> blend_after = materialsWithUID(*world, 106);
        ASSERT_EQ(blend_after.size(), blend_before.size());
        EXPECT_NE(blend_after[0], blend_before[0]);
        EXPECT_TRUE(world->hasLights());
    }
}

// An edit of the albedo alone goes into the built material in place: the wall's material and the
// blend that holds it stay, both with the new albedo, and nothing is built again.
TEST(LiveUpdateTest, AnAlbedoEditGoesIntoTheBuiltMaterial)
{
    const std::string blend =
        "<material><uid>106</uid><name>mix</name><blend><blend><constant>0.5</constant></blend>"
        "<a_mat_uid>101</a_mat_uid><b_mat_uid>102</b_mat_uid></blend></material>"
        "<sphere><uid>401</uid><material_uid>106</material_uid><center>0 1 0</center>"
        "<radius>0.2</radius></sphere>";
    ExternalTool::ScratchDir dir;
    Rig rig(withNodes(boxWithSettings(""), blend), dir.path());
    ASSERT_EQ(rig.run(), "");
    World* world = rig.driver->getWorld();
    const std::vector<const Material*> wall_before = materialsWithUID(*world, 102);
    const std::vector<const Material*> blend_before = materialsWithUID(*world, 106);
    ASSERT_FALSE(wall_before.empty());
    ASSERT_EQ(blend_before.size(), 1u);
    ASSERT_EQ(wall_before[0]->typeCode, (uint32_t)Material::DiffuseType);
    const RefPtr<SpectrumMatParameter> red = static_cast<const Diffuse*>(wall_before[0])->albedo;

    setAlbedo(rig, 102, 0.1, 0.2, 0.9);
    EXPECT_EQ(apply(rig), 0);

    EXPECT_EQ(rig.driver->getWorld(), world);
    EXPECT_EQ(materialsWithUID(*world, 102), wall_before);
    EXPECT_EQ(materialsWithUID(*world, 106), blend_before);
    const SpectrumMatParameter* blue =
        static_cast<const Diffuse*>(wall_before[0])->albedo.getPointer();
    EXPECT_NE(blue, red.getPointer());
    EXPECT_EQ(blue->identifier, red->identifier);
    EXPECT_GT(blue->luminance(), 0.f);
    // The blend's child is the same material, so it shows the new albedo too.
    const BlendMaterial& mix = static_cast<const BlendMaterial&>(*blend_before[0]);
    EXPECT_EQ(mix.b.getPointer(), wall_before[0]);
}

TEST(LiveUpdateTest, ExitPortalWithoutBackgroundIsRefusedAndTheMutexReleased)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    ASSERT_EQ(rig.run(), "");
    const std::vector<const Material*> before = materialsWithUID(*rig.driver->getWorld(), 102);
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* node = nodeOf<Vestra::SceneNodeMaterial>(rig, 102);
        Vestra::Reference<Vestra::Material> portal(new Vestra::ExitPortalMaterial());
        portal->name = node->material->name;
        node->material = portal;
        node->setDirtyFlags(0x1);
    }
    EXPECT_EQ(applyError(rig),
              "Can not use exit portals without defining a background material. (constant, "
              "sun/sky, environment map)");
    EXPECT_EQ(materialsWithUID(*rig.driver->getWorld(), 102), before);
    // The failed pass left the graph's changed set as it was, for the owner to decide on.
    EXPECT_EQ(rig.root->changedNodes.size(), 1u);
}

// Model edits with merging off: slot materials by reference (the last one repeats), the scale
// floor, invisibility; a mesh edit alone changes nothing.
TEST(LiveUpdateTest, ModelEditsUpdateTheirObject)
{
    ExternalTool::ScratchDir dir;
    Rig rig(boxWithSettings(kNoMerging), dir.path());
    ASSERT_EQ(rig.run(), "");
    World* world = rig.driver->getWorld();
    Object* box = objectOfModel(*world, 301);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->getNumMaterials(), 3u);

    // One reference for three slots: all three take it.
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* model = nodeOf<Vestra::SceneNodeModel>(rig, 301);
        Vestra::Vector<Vestra::SceneNodeRef> refs;
        refs.push_back(rig.root->findNode(103));
        model->setMaterials(refs);
        model->setDirtyFlags(0x1);
    }
    EXPECT_EQ(apply(rig), 0);
    ASSERT_EQ(objectOfModel(*world, 301), box);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(box->getMaterial(i).materialUID, 103) << i;

    // Scales at most 1e-5 in size become 1e-6; others are used as they are.
    struct ScaleCase
    {
        double scale;
        float expected;
    };
    for (const ScaleCase& c :
         {ScaleCase{0.0, 1e-6f}, ScaleCase{1e-5, 1e-6f}, ScaleCase{-1e-5, 1e-6f},
          ScaleCase{-0.5, 0.5f}, ScaleCase{2.0, 2.f}, ScaleCase{1.0, 1.f}})
    {
        {
            Vestra::Lock lock(rig.root->getMutex());
            auto* model = nodeOf<Vestra::SceneNodeModel>(rig, 302);
            model->scale = c.scale;
            model->setDirtyFlags(0x21);
        }
        apply(rig);
        Object* block = objectOfModel(*world, 302);
        ASSERT_NE(block, nullptr);
        EXPECT_FLOAT_EQ(block->getTransformPath().getMaxScale(0.0), c.expected) << c.scale;
        // The object tree sees the new placement: its world box follows the scale.
        const AABBox bounds = block->getWorldAABB();
        EXPECT_NEAR(bounds.max[1] - bounds.min[1], 0.6f * c.expected, 1e-4f * c.expected + 1e-9f)
            << c.scale;
    }
    // A scale of -0.5 mirrors: the determinant is negative.
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* model = nodeOf<Vestra::SceneNodeModel>(rig, 302);
        model->scale = -0.5;
        model->invisible_to_camera = true;
        model->setDirtyFlags(0x21);
    }
    apply(rig);
    Object* block = objectOfModel(*world, 302);
    EXPECT_LT(
        block->getTransformPath().getObjectToWorldMatrix(0.0).getUpperLeftMatrix().determinant(),
        0.f);
    EXPECT_TRUE(block->isInvisibleToCamera());

    // A mesh edit alone: nothing of the world changes.
    const std::vector<const Material*> before = materialsWithUID(*world, 101);
    const size_t count = world->objects.size();
    {
        Vestra::Lock lock(rig.root->getMutex());
        rig.root->findNode(203)->setDirtyFlags(0x1);
    }
    EXPECT_EQ(apply(rig), 0);
    EXPECT_EQ(materialsWithUID(*world, 101), before);
    EXPECT_EQ(world->objects.size(), count);
    EXPECT_FLOAT_EQ(objectOfModel(*world, 303)->getTransformPath().getMaxScale(0.0), 1.f);
}

// With merging on, the model's slots in the merged object take its new reference.
TEST(LiveUpdateTest, ModelEditReachesTheMergedSlotsOfTheModel)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    ASSERT_EQ(rig.run(), "");
    World* world = rig.driver->getWorld();
    ASSERT_NE(world->merged_object, nullptr);
    const Object* merged = world->merged_object;
    const size_t left_count = materialsWithUID(*world, 102).size();
    ASSERT_GT(left_count, 0u);
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* model = nodeOf<Vestra::SceneNodeModel>(rig, 301);
        Vestra::Vector<Vestra::SceneNodeRef> refs;
        refs.push_back(rig.root->findNode(101));
        refs.push_back(rig.root->findNode(103));
        refs.push_back(rig.root->findNode(103));
        model->setMaterials(refs);
        model->setDirtyFlags(0x1);
    }
    EXPECT_EQ(apply(rig), 0);
    EXPECT_EQ(world->merged_object, merged);
    EXPECT_TRUE(materialsWithUID(*world, 102).empty());
    EXPECT_TRUE(world->hasLights());
}

// Camera edits: in place for the same type (the sensor over the film's own margin), a new
// camera and camera object for another type, bit 0 for a new aperture, autofocus.
TEST(LiveUpdateTest, CameraEdits)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    ASSERT_EQ(rig.run(), "");
    World* world = rig.driver->getWorld();
    Camera* camera = world->camera.getPointer();
    const Object* camera_object = world->getCameraObject().getPointer();

    // Same type, new focus: in place.
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* node = nodeOf<Vestra::SceneNodeCamera>(rig, rig.root->getCamera()->getUID());
        node->focus_distance = 3.0;
        node->setDirtyFlags(0x1);
    }
    EXPECT_EQ(apply(rig), 0);
    EXPECT_EQ(world->camera.getPointer(), camera);
    EXPECT_FLOAT_EQ(static_cast<ThinLensCamera*>(camera)->focus_distance, 3.f);
    // The film of the box has a margin of 4 pixels on each side.
    EXPECT_FLOAT_EQ(static_cast<ThinLensCamera*>(camera)->sensor_width,
                    static_cast<float>(0.036 * (256 + 8) / 256.0));

    // A new aperture shape: bit 0.
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* node = nodeOf<Vestra::SceneNodeCamera>(rig, rig.root->getCamera()->getUID());
        node->aperture_shape = new Vestra::ApertureGenerated(6, 0.1, 0.5, 0.0);
        node->setDirtyFlags(0x1);
    }
    EXPECT_EQ(apply(rig), VestraDriver::kApertureRebuilt);
    // The same shape again: nothing rebuilt.
    {
        Vestra::Lock lock(rig.root->getMutex());
        rig.root->getCamera()->setDirtyFlags(0x1);
    }
    EXPECT_EQ(apply(rig), 0);

    // Autofocus picks the surface under the image centre (the tall block, as at build time).
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* node = nodeOf<Vestra::SceneNodeCamera>(rig, rig.root->getCamera()->getUID());
        node->autofocus = true;
        node->setDirtyFlags(0x1);
    }
    apply(rig);
    EXPECT_NEAR(static_cast<ThinLensCamera*>(camera)->focus_distance, 6.892f, 1e-3f);

    // Another type: a new camera and camera object in the old one's place.
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* node = nodeOf<Vestra::SceneNodeCamera>(rig, rig.root->getCamera()->getUID());
        node->autofocus = false;
        node->camera_type = Vestra::SceneNodeCamera::Spherical;
        node->setDirtyFlags(0x1);
    }
    const size_t count = world->objects.size();
    EXPECT_EQ(apply(rig), 0);
    EXPECT_NE(world->camera.getPointer(), camera);
    EXPECT_EQ(world->camera->getTypeCode(), 2);
    EXPECT_NE(world->getCameraObject().getPointer(), camera_object);
    EXPECT_EQ(world->objects.size(), count);
    size_t camera_objects = 0;
    for (const RefPtr<Object>& o : world->objects)
    {
        EXPECT_NE(o.getPointer(), camera_object);
        camera_objects += o->isCameraObject() ? 1 : 0;
    }
    EXPECT_EQ(camera_objects, 1u);
    EXPECT_EQ(&world->getCameraObject()->getGeometry(),
              static_cast<const Geometry*>(world->camera.getPointer()));
}

// A film without a margin (the image-only and receiver modes): a camera edit sizes the sensor
// for that film, not for a margin of 4 pixels.
TEST(LiveUpdateTest, CameraEditTakesTheFilmsOwnMargin)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    auto* settings_node =
        static_cast<Vestra::SceneNodeRenderSettings*>(rig.root->findRenderSettings());
    settings_node->image_only.is_set = true;
    settings_node->image_only.value = true;
    rig.driver = nullptr;
    rig.render_buffer = new Vestra::RenderBuffer(rig.root);
    rig.driver = new VestraDriver(PlatformUtils::getResourceDirectoryPath(), dir.path(),
                                  rig.scene_path, FileUtils::join(dir.path(), "cache"),
                                  *rig.render_buffer, rig.data_managers, rig.sink);
    ASSERT_EQ(rig.render_buffer->getFilm()->getMargin(), 0u);
    ASSERT_EQ(rig.run(), "");
    {
        Vestra::Lock lock(rig.root->getMutex());
        rig.root->getCamera()->setDirtyFlags(0x1);
    }
    apply(rig);
    auto* camera = static_cast<ThinLensCamera*>(rig.driver->getWorld()->camera.getPointer());
    EXPECT_FLOAT_EQ(camera->sensor_width, 0.036f);
}

// Render settings: the world takes the whole node; the driver only the listed fields.
TEST(LiveUpdateTest, RenderSettingsEditTakesTheHaltConditions)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    ASSERT_EQ(rig.run({"-halt", "100"}), "");
    ASSERT_EQ(rig.driver->getSettings().halt_time, 100.0);
    ASSERT_EQ(rig.driver->getHaltTimeLimit(), 100.0);
    const int32_t threads = rig.driver->getSettings().num_threads;
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* node = static_cast<Vestra::SceneNodeRenderSettings*>(rig.root->findRenderSettings());
        node->halt_time.is_set = true;
        node->halt_time.value = 7.5;
        node->halt_samples_per_pixel.is_set = true;
        node->halt_samples_per_pixel.value = 64;
        node->max_depth.is_set = true;
        node->max_depth.value = 3;
        node->setDirtyFlags(0x201);
    }
    EXPECT_EQ(apply(rig, false), 0);
    EXPECT_EQ(rig.driver->getSettings().halt_time, 7.5);
    EXPECT_EQ(rig.driver->getSettings().halt_samples_per_pixel, 64.0);
    EXPECT_EQ(rig.driver->getHaltTimeLimit(), 7.5);
    EXPECT_EQ(rig.driver->getHaltSamplesPerPixelLimit(), 64.0);
    EXPECT_EQ(rig.driver->getSettings().num_threads, threads);
    EXPECT_EQ(rig.driver->getSettings().max_depth, 64);
    EXPECT_EQ(rig.driver->getWorld()->settings.max_depth, 3);
}
