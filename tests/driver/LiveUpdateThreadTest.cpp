// Scene-graph edits reaching a running render of the local driver on 8 threads: edited under
// the root's mutex with the dirty flags the node editors set, then announced by an
// UpdateNodeMessage. The rig runs the driver loop on a std::thread of its own. Every wait is on
// messages (passes, answers), never on the clock.

#include "tests/driver/LocalDriverRig.h"

#include "renderer/film/MasterBuffer.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"
#include "api/host/Lock.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/RenderRegion.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "foundation/Lock.h"
#include "foundation/MersenneTwister.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using localdriver::LocalDriverRig;
using localdriver::messagesOf;
using localdriver::smallBox;

namespace
{

const int kSize = 64;

std::string box(const std::string& extra_settings = "")
{
    return driverrig::replaced(smallBox(kSize), "<super_sample_factor>",
                               extra_settings + "<super_sample_factor>");
}

struct Render
{
    explicit Render(const std::string& text, std::vector<std::string> options = {})
        : rig(text, withThreads(options))
    {
        rig.start();
        rig.post(new BuildSceneMessage(rig.root));
        rig.post(new StartRenderingMessage());
        // Interactive mode, as an editing host runs it: the threads report passes all along
        // (not only the first whole sample per pixel).
        rig.post(new SetRealtimeMessage(true, 1));
        EXPECT_TRUE(rig.waitForStatus(3));
        EXPECT_TRUE(waitPasses(2));
    }

    static std::vector<std::string> withThreads(std::vector<std::string> options)
    {
        options.push_back("-t");
        options.push_back("8");
        return options;
    }

    size_t passes() { return rig.sink.ofType<PassDoneMessage>().size(); }
    bool waitPasses(size_t more) { return rig.sink.waitFor<PassDoneMessage>(passes() + more, 120); }

    // Waits until every command posted so far has been handled: the queue is answered in order.
    void roundTrip()
    {
        const size_t answers = rig.sink.ofType<TraceRayDoneMessage>().size();
        rig.post(new TraceRayThroughPixelMessage(0.5, 0.5));
        EXPECT_TRUE(rig.sink.waitFor<TraceRayDoneMessage>(answers + 1, 120));
    }

    std::vector<UpdateDoneMessage*> updates() { return messagesOf<UpdateDoneMessage>(rig.sink); }
    bool waitUpdates(size_t n) { return rig.sink.waitFor<UpdateDoneMessage>(n, 120); }

    uint64_t changeCount()
    {
        Vestra::Lock lock(rig.root->getMutex());
        return rig.root->changeCount;
    }

    double samplesPerPixel()
    {
        MasterBuffer& film = *rig.render_buffer->getFilm();
        ::Lock lock(film.sampleCountMutex);
        return film.getFullSampleTotal() / (double(kSize) * kSize);
    }

    bool waitSamplesPerPixel(double spp)
    {
        for (int i = 0; i < 2000 && samplesPerPixel() < spp; ++i)
            if (!waitPasses(1))
                return false;
        return samplesPerPixel() >= spp;
    }

    // Chromaticity z = Z / (X + Y + Z) of the left wall's pixels in the first layer.
    double leftWallZ()
    {
        MasterBuffer& film = *rig.render_buffer->getFilm();
        ::Lock image_lock(film.imageMutex);
        const Image& image = film.getLayerBuffers().layers[0].image;
        const size_t m = film.getMargin() * film.getSupersampleFactor();
        const size_t s = film.getSupersampleFactor();
        double sum[3] = {0, 0, 0};
        for (size_t y = kSize * 3 / 10; y < kSize * 7 / 10; ++y)
            for (size_t x = kSize * 2 / 100; x < kSize * 9 / 100; ++x)
            {
                const Colour3f& c = image.getPixel(m + x * s, m + y * s);
                sum[0] += c.r;
                sum[1] += c.g;
                sum[2] += c.b;
            }
        return sum[2] / (sum[0] + sum[1] + sum[2]);
    }

    double fullImageSum()
    {
        MasterBuffer& film = *rig.render_buffer->getFilm();
        ::Lock image_lock(film.imageMutex);
        double sum = 0;
        for (const auto& layer : film.getLayerBuffers().layers)
            for (size_t i = 0; i < layer.image.width() * layer.image.height(); ++i)
                sum += layer.image.getPixel(i).g;
        return sum;
    }

    void setAlbedo(Vestra::SceneNodeUID uid, double r, double g, double b)
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* node = static_cast<Vestra::SceneNodeMaterial*>(rig.root->findNode(uid));
        Vestra::Reference<Vestra::DiffuseMaterial> diffuse(new Vestra::DiffuseMaterial());
        diffuse->name = node->material->name;
        diffuse->albedo = new Vestra::ConstantWavelengthDependentParam(
            Vestra::Reference<Vestra::Spectrum>(new Vestra::RGBSpectrum(r, g, b, 1.0)));
        node->material = diffuse;
        node->setDirtyFlags(0x1);
    }

    void update() { rig.post(new UpdateNodeMessage()); }

    // The mean of each channel over the left wall's pixels, per sample, and its standard error
    // (from the spread of the pixels' values).
    struct WallMeans
    {
        double mean[3], error[3];
    };
    WallMeans leftWallMeans()
    {
        MasterBuffer& film = *rig.render_buffer->getFilm();
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        const Image& image = film.getLayerBuffers().layers[0].image;
        const double scale =
            double(image.width()) * double(image.height()) / film.getFullSampleTotal();
        const size_t m = film.getMargin() * film.getSupersampleFactor();
        const size_t s = film.getSupersampleFactor();
        double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0};
        size_t n = 0;
        for (size_t y = kSize * 3 / 10; y < kSize * 7 / 10; ++y)
            for (size_t x = kSize * 2 / 100; x < kSize * 9 / 100; ++x)
            {
                const Colour3f& c = image.getPixel(m + x * s, m + y * s);
                const double v[3] = {c.r * scale, c.g * scale, c.b * scale};
                for (int k = 0; k < 3; ++k)
                {
                    sum[k] += v[k];
                    sum2[k] += v[k] * v[k];
                }
                ++n;
            }
        WallMeans w;
        for (int k = 0; k < 3; ++k)
        {
            w.mean[k] = sum[k] / double(n);
            w.error[k] = std::sqrt(std::max(0.0, sum2[k] / double(n) - w.mean[k] * w.mean[k]) /
                                   double(n - 1));
        }
        return w;
    }

    // The built material of the material node with this UID that the world's objects hold.
    const Material* builtMaterial(int32_t uid)
    {
        for (const RefPtr<Object>& object : rig.driver->getRenderDriver()->getWorld()->objects)
            for (size_t i = 0; i < object->getNumMaterials(); ++i)
                if (object->getMaterials()[i].nonNull() &&
                    object->getMaterials()[i]->materialUID == uid)
                    return object->getMaterials()[i].getPointer();
        return nullptr;
    }

    // The wall's albedo edited in place, with the dirty flags given.
    void editAlbedo(Vestra::SceneNodeUID uid, double r, double g, double b, uint32_t flags)
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* node = static_cast<Vestra::SceneNodeMaterial*>(rig.root->findNode(uid));
        auto* diffuse = static_cast<Vestra::DiffuseMaterial*>(node->material.getPointer());
        diffuse->albedo = new Vestra::ConstantWavelengthDependentParam(
            Vestra::Reference<Vestra::Spectrum>(new Vestra::RGBSpectrum(r, g, b, 1.0)));
        node->setDirtyFlags(flags);
    }

    // Scene loads so far: every build, the first and each rebuild, starts with status 0. (A new
    // render driver may sit at the old one's address, so addresses tell nothing.)
    size_t loads()
    {
        size_t n = 0;
        for (int32_t status : rig.statuses())
            n += status == 0;
        return n;
    }

    LocalDriverRig rig;
};

} // namespace

// A wall's colour: one UpdateDoneMessage with the root's change counter, the same world, and
// after 16 more samples per pixel the wall has taken the new colour.
TEST(LiveUpdateThreadTest, MaterialEditReachesTheNextPasses)
{
    Render render(box());
    ASSERT_TRUE(render.waitSamplesPerPixel(4));
    const double red_z = render.leftWallZ();
    const World* world = render.rig.driver->getRenderDriver()->getWorld();
    const VestraDriver* driver = render.rig.driver->getRenderDriver();
    const size_t before = render.updates().size();

    render.setAlbedo(102, 0.05, 0.1, 0.9);
    const uint64_t counter = render.changeCount();
    render.update();
    ASSERT_TRUE(render.waitUpdates(before + 1));
    UpdateDoneMessage* done = render.updates().back();
    EXPECT_TRUE(done->ok);
    EXPECT_EQ(done->scene_sequence_num, counter);
    EXPECT_EQ(render.rig.driver->getRenderDriver(), driver);
    EXPECT_EQ(render.rig.driver->getRenderDriver()->getWorld(), world);

    ASSERT_TRUE(render.waitSamplesPerPixel(16));
    const double blue_z = render.leftWallZ();
    EXPECT_LT(red_z, 0.15);
    EXPECT_GT(blue_z, 0.4);
    render.roundTrip();
    EXPECT_EQ(render.updates().size(), before + 1);
    EXPECT_EQ(render.rig.driver->getRunState(), NonNetworkDriver::kRendering);
    EXPECT_EQ(render.rig.stop(), 0);
    EXPECT_TRUE(render.rig.errors().empty());
}

// A wall's albedo edited alone goes into the built wall material in place: no world is built
// again and no material either, and the next passes show the wall as a render rebuilt from the
// edited graph does (left wall means per channel within 5 standard errors of each other).
TEST(LiveUpdateThreadTest, AnAlbedoEditGoesIntoTheBuiltMaterialAndRendersAsARebuild)
{
    const int kSamples = 48;
    Render render(box());
    ASSERT_TRUE(render.waitSamplesPerPixel(2));
    const Material* wall = render.builtMaterial(102);
    ASSERT_NE(wall, nullptr);
    ASSERT_EQ(wall->typeCode, (uint32_t)Material::DiffuseType);
    // Held here, so that its address cannot come back for the new albedo.
    const RefPtr<SpectrumMatParameter> red = static_cast<const Diffuse*>(wall)->albedo;
    const size_t before = render.updates().size();
    render.editAlbedo(102, 0.05, 0.1, 0.9, 0x1);
    render.update();
    ASSERT_TRUE(render.waitUpdates(before + 1));
    EXPECT_TRUE(render.updates().back()->ok);
    EXPECT_EQ(render.loads(), 1u) << "no world rebuilt";
    ASSERT_EQ(render.builtMaterial(102), wall) << "no material rebuilt";
    const SpectrumMatParameter* blue = static_cast<const Diffuse*>(wall)->albedo.getPointer();
    EXPECT_NE(blue, red.getPointer());
    EXPECT_EQ(blue->identifier, red->identifier);
    ASSERT_TRUE(render.waitSamplesPerPixel(kSamples));
    const Render::WallMeans edited = render.leftWallMeans();
    EXPECT_EQ(render.rig.stop(), 0);
    EXPECT_TRUE(render.rig.errors().empty());

    // The same edit as one that asks for a rebuild (dirty bit 4).
    Render rebuilt(box());
    const size_t rebuilt_before = rebuilt.updates().size();
    rebuilt.editAlbedo(102, 0.05, 0.1, 0.9, 0x5);
    rebuilt.update();
    ASSERT_TRUE(rebuilt.waitUpdates(rebuilt_before + 1));
    ASSERT_TRUE(rebuilt.rig.waitForStatus(3, 2));
    EXPECT_EQ(rebuilt.loads(), 2u);
    ASSERT_TRUE(rebuilt.waitSamplesPerPixel(kSamples));
    const Render::WallMeans reference = rebuilt.leftWallMeans();
    EXPECT_EQ(rebuilt.rig.stop(), 0);

    for (int k = 0; k < 3; ++k)
    {
        const double sigma = std::hypot(edited.error[k], reference.error[k]);
        EXPECT_NEAR(edited.mean[k], reference.mean[k], 5 * sigma)
            << "channel " << k << " (standard error " << sigma << ")";
    }
    // Blue now: the edit took.
    EXPECT_GT(edited.mean[2], 1.5 * edited.mean[0]);
}

// Halt conditions alone (dirty flags exactly 0x201) apply without an update of the render: the
// film goes on accumulating, no UpdateDoneMessage comes, and the new limit halts the render.
TEST(LiveUpdateThreadTest, HaltOnlyEditNeedsNoPause)
{
    Render render(box());
    const size_t before = render.updates().size();
    const double spp = render.samplesPerPixel();
    {
        Vestra::Lock lock(render.rig.root->getMutex());
        auto* node =
            static_cast<Vestra::SceneNodeRenderSettings*>(render.rig.root->findRenderSettings());
        node->halt_samples_per_pixel.is_set = true;
        node->halt_samples_per_pixel.value = spp + 6;
        node->setDirtyFlags(0x201);
    }
    EXPECT_TRUE(render.rig.sink.ofType<HaltRequested>().empty());
    render.update();
    render.roundTrip();
    EXPECT_GE(render.samplesPerPixel(), spp);
    EXPECT_EQ(render.updates().size(), before);
    ASSERT_TRUE(render.rig.sink.waitFor<HaltRequested>(1, 120));
    EXPECT_GE(render.samplesPerPixel(), spp + 6);
    EXPECT_EQ(render.rig.stop(), 0);
}

// Announcements while no pass can finish (the render paused) wait, and are applied once,
// together, at the first pass after the resume.
TEST(LiveUpdateThreadTest, UpdatesBeforeAPassAreMergedIntoOne)
{
    Render render(box());
    render.rig.post(new RenderControlMessage(RenderControlMessage::kPause));
    render.roundTrip();
    const size_t before = render.updates().size();
    // A pass has finished since the last update: this one applies at once, and its pause
    // waits for every thread, so that no pass of before the pause is still under way.
    render.setAlbedo(103, 0.9, 0.9, 0.1);
    render.update();
    ASSERT_TRUE(render.waitUpdates(before + 1));
    EXPECT_EQ(render.rig.driver->getRunState(), NonNetworkDriver::kPaused);
    // Passes that ended before the pause may still be counted as finished: one more edit
    // takes that up, at once or pending.
    render.roundTrip();
    render.setAlbedo(102, 0.1, 0.9, 0.1);
    render.update();
    render.roundTrip();
    const size_t applied = render.updates().size();

    render.setAlbedo(102, 0.2, 0.8, 0.1);
    render.update();
    render.setAlbedo(101, 0.5, 0.5, 0.5);
    const uint64_t counter = render.changeCount();
    render.update();
    render.roundTrip();
    EXPECT_EQ(render.updates().size(), applied);

    render.rig.post(new RenderControlMessage(RenderControlMessage::kResume));
    ASSERT_TRUE(render.waitUpdates(applied + 1));
    ASSERT_TRUE(render.waitPasses(3));
    render.roundTrip();
    ASSERT_EQ(render.updates().size(), applied + 1);
    EXPECT_TRUE(render.updates().back()->ok);
    EXPECT_EQ(render.updates().back()->scene_sequence_num, counter);
    EXPECT_EQ(render.rig.stop(), 0);
}

// A failed update pauses the render in run state 3; the next valid edit applies at once and
// resumes it.
TEST(LiveUpdateThreadTest, FailedUpdatePausesAndACorrectedEditResumes)
{
    Render render(box());
    const size_t before = render.updates().size();
    {
        Vestra::Lock lock(render.rig.root->getMutex());
        auto* node = static_cast<Vestra::SceneNodeMaterial*>(render.rig.root->findNode(102));
        Vestra::Reference<Vestra::Material> portal(new Vestra::ExitPortalMaterial());
        portal->name = node->material->name;
        node->material = portal;
        node->setDirtyFlags(0x1);
    }
    render.update();
    ASSERT_TRUE(render.waitUpdates(before + 1));
    EXPECT_FALSE(render.updates().back()->ok);
    const std::vector<RealtimeErrorMessage*> errors =
        messagesOf<RealtimeErrorMessage>(render.rig.sink);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->text,
              "Can not use exit portals without defining a background material. (constant, "
              "sun/sky, environment map)");
    render.roundTrip();
    EXPECT_EQ(render.rig.driver->getRunState(), NonNetworkDriver::kUpdateFailed);
    // Paused: the threads answered the pause before the failure was reported, so no pass
    // arrives while the driver answers other commands.
    const size_t passes = render.passes();
    render.roundTrip();
    render.roundTrip();
    EXPECT_EQ(render.passes(), passes);
    // The host may edit again: the failed pass gave the mutex back.
    render.setAlbedo(102, 0.63, 0.065, 0.05);
    render.update();
    ASSERT_TRUE(render.waitUpdates(before + 2));
    EXPECT_TRUE(render.updates().back()->ok);
    ASSERT_TRUE(render.waitPasses(2));
    EXPECT_EQ(render.rig.driver->getRunState(), NonNetworkDriver::kRendering);
    EXPECT_EQ(render.rig.stop(), 0);
}

// After a failed update, an edit that needs a rebuild builds the world again and renders it
// (the paused threads of the failed update are stopped, not left waiting).
TEST(LiveUpdateThreadTest, RebuildAfterAFailedUpdateRendersAgain)
{
    Render render(box());
    EXPECT_EQ(render.loads(), 1u);
    const size_t before = render.updates().size();
    {
        Vestra::Lock lock(render.rig.root->getMutex());
        auto* node = static_cast<Vestra::SceneNodeMaterial*>(render.rig.root->findNode(102));
        Vestra::Reference<Vestra::Material> portal(new Vestra::ExitPortalMaterial());
        portal->name = node->material->name;
        node->material = portal;
        node->setDirtyFlags(0x1);
    }
    render.update();
    ASSERT_TRUE(render.waitUpdates(before + 1));
    ASSERT_FALSE(render.updates().back()->ok);

    // The wall back to a diffuse one, and a model moved: with merging on, a rebuild.
    render.setAlbedo(102, 0.63, 0.065, 0.05);
    {
        Vestra::Lock lock(render.rig.root->getMutex());
        auto* model = static_cast<Vestra::SceneNodeModel*>(render.rig.root->findNode(302));
        model->scale = 0.9;
        model->setDirtyFlags(0x21);
    }
    const uint64_t counter = render.changeCount();
    render.update();
    ASSERT_TRUE(render.waitUpdates(before + 2));
    EXPECT_TRUE(render.updates().back()->ok);
    EXPECT_EQ(render.updates().back()->scene_sequence_num, counter);
    ASSERT_TRUE(render.rig.waitForStatus(3, 2));
    render.rig.post(new SetRealtimeMessage(true, 1));
    ASSERT_TRUE(render.waitPasses(2));
    render.roundTrip();
    EXPECT_EQ(render.loads(), 2u);
    EXPECT_EQ(render.rig.driver->getRunState(), NonNetworkDriver::kRendering);
    EXPECT_EQ(render.rig.stop(), 0);
    EXPECT_TRUE(render.rig.errors().empty());
}

// Model edits: a rebuild (a new render driver) with merging on, in place with merging off.
TEST(LiveUpdateThreadTest, ModelEditRebuildsOnlyWithMerging)
{
    for (const bool merging : {true, false})
    {
        SCOPED_TRACE(merging ? "merging" : "no merging");
        Render render(box(merging ? "" : "<merging>false</merging>"));
        const VestraDriver* driver = render.rig.driver->getRenderDriver();
        const size_t before = render.updates().size();
        {
            Vestra::Lock lock(render.rig.root->getMutex());
            auto* model = static_cast<Vestra::SceneNodeModel*>(render.rig.root->findNode(302));
            model->scale = 0.5;
            model->setDirtyFlags(0x21);
        }
        const uint64_t counter = render.changeCount();
        render.update();
        ASSERT_TRUE(render.waitUpdates(before + 1));
        EXPECT_TRUE(render.updates().back()->ok);
        EXPECT_GE(render.updates().back()->scene_sequence_num, counter);
        // Threads of a rebuilt world start as any new render does: interactive again.
        render.rig.post(new SetRealtimeMessage(true, 1));
        ASSERT_TRUE(render.waitPasses(2));
        render.roundTrip();
        if (merging)
        {
            EXPECT_EQ(render.loads(), 2u);
        }
        else
        {
            EXPECT_EQ(render.loads(), 1u);
            EXPECT_EQ(render.rig.driver->getRenderDriver(), driver);
        }
        EXPECT_EQ(render.rig.driver->getRunState(), NonNetworkDriver::kRendering);
        EXPECT_EQ(render.rig.stop(), 0);
        EXPECT_TRUE(render.rig.errors().empty());
    }
}

// A rebuild keeps an interactive render interactive: the threads of the rebuilt world report
// their passes at the interactive intervals (every fifth of a sample per pixel below one, every
// whole one up to ten) without the host asking again, where others report only the first whole
// sample per pixel.
TEST(LiveUpdateThreadTest, ARebuiltRenderStaysInteractive)
{
    Render render(box());
    const size_t before = render.updates().size();
    {
        Vestra::Lock lock(render.rig.root->getMutex());
        auto* model = static_cast<Vestra::SceneNodeModel*>(render.rig.root->findNode(302));
        model->scale = 0.9;
        model->setDirtyFlags(0x21);
    }
    render.update();
    ASSERT_TRUE(render.waitUpdates(before + 1));
    ASSERT_TRUE(render.updates().back()->ok);
    ASSERT_TRUE(render.rig.waitForStatus(3, 2));
    EXPECT_EQ(render.loads(), 2u) << "the edit rebuilds the world";

    // The passes reported after the rebuilt render's threads started (the old ones were stopped
    // before).
    const auto rebuilt_passes = [&]
    {
        size_t n = 0, starts = 0;
        for (ThreadMessage* m : messagesOf<ThreadMessage>(render.rig.sink))
            if (auto* status = dynamic_cast<StatusMessage*>(m))
                starts += status->status == 3;
            else if (starts >= 2)
                n += dynamic_cast<PassDoneMessage*>(m) != nullptr;
        return n;
    };
    for (int i = 0; i < 200 && rebuilt_passes() < 4; ++i)
        if (!render.waitPasses(1))
            break;
    EXPECT_GE(rebuilt_passes(), 4u) << "at " << render.samplesPerPixel() << " samples per pixel";
    EXPECT_EQ(render.rig.stop(), 0);
    EXPECT_TRUE(render.rig.errors().empty());
}

// A rebuild asked for while the render is paused stops it (run state 2) without building;
// the resume then builds the world again from the graph and renders it.
TEST(LiveUpdateThreadTest, RebuildOfAPausedRenderWaitsForTheResume)
{
    Render render(box());
    render.rig.post(new RenderControlMessage(RenderControlMessage::kPause));
    render.roundTrip();
    const size_t before = render.updates().size();
    {
        Vestra::Lock lock(render.rig.root->getMutex());
        auto* model = static_cast<Vestra::SceneNodeModel*>(render.rig.root->findNode(303));
        model->scale = 0.8;
        model->setDirtyFlags(0x21);
    }
    const uint64_t counter = render.changeCount();
    // Passes have finished since the start and no update came yet: applied at once.
    render.update();
    render.roundTrip();
    EXPECT_EQ(render.rig.driver->getRunState(), NonNetworkDriver::kStopped);
    EXPECT_EQ(render.updates().size(), before);
    EXPECT_EQ(render.loads(), 1u);
    {
        Vestra::Lock lock(render.rig.root->getMutex());
        EXPECT_EQ(render.rig.root->changedNodes.size(), 0u);
    }

    render.rig.post(new RenderControlMessage(RenderControlMessage::kResume));
    ASSERT_TRUE(render.waitUpdates(before + 1));
    EXPECT_TRUE(render.updates().back()->ok);
    EXPECT_EQ(render.updates().back()->scene_sequence_num, counter);
    ASSERT_TRUE(render.rig.waitForStatus(3, 2));
    render.rig.post(new SetRealtimeMessage(true, 1));
    ASSERT_TRUE(render.waitPasses(2));
    render.roundTrip();
    EXPECT_EQ(render.loads(), 2u);
    EXPECT_EQ(render.rig.driver->getRunState(), NonNetworkDriver::kRendering);
    EXPECT_EQ(render.rig.stop(), 0);
    EXPECT_TRUE(render.rig.errors().empty());
}

// A render-region edit keeps the accumulated image: while regions render, the full image and
// its sample total hold still (the passes go into the region layers); removing the regions
// leaves region mode and the full image goes on from what it had.
TEST(LiveUpdateThreadTest, RegionEditKeepsTheAccumulatedImage)
{
    Render render(box());
    ASSERT_TRUE(render.waitSamplesPerPixel(2));
    MasterBuffer& film = *render.rig.render_buffer->getFilm();
    auto fullTotal = [&]
    {
        ::Lock lock(film.sampleCountMutex);
        return film.getFullSampleTotal();
    };
    auto regionMode = [&]
    {
        ::Lock lock(film.imageMutex);
        return film.getLayerBuffers().regionsActive;
    };
    auto setRegions = [&](int x1)
    {
        Vestra::Lock lock(render.rig.root->getMutex());
        auto* node =
            static_cast<Vestra::SceneNodeRenderSettings*>(render.rig.root->findRenderSettings());
        node->render_regions = Vestra::Vector<Vestra::RenderRegion>();
        if (x1 >= 0)
        {
            Vestra::RenderRegion region;
            region.x1 = x1;
            region.y1 = 8;
            region.x2 = x1 + 32;
            region.y2 = 40;
            node->render_regions.push_back(region);
        }
        node->setDirtyFlags(0x101);
    };
    const size_t before = render.updates().size();
    const double total_before = fullTotal();
    EXPECT_FALSE(regionMode());

    setRegions(8);
    render.update();
    ASSERT_TRUE(render.waitUpdates(before + 1));
    EXPECT_TRUE(render.updates().back()->ok);
    EXPECT_TRUE(regionMode());
    const double sum = render.fullImageSum();
    const double total = fullTotal();
    EXPECT_GE(total, total_before);
    EXPECT_GT(sum, 0.0);
    {
        ::Lock image_lock(film.imageMutex);
        ASSERT_EQ(film.getRenderRegions().size(), 1u);
        EXPECT_EQ(film.getRenderRegions()[0].x0, 8);
    }
    // The region renders on; the full image does not change.
    ASSERT_TRUE(render.waitPasses(2));
    {
        ::Lock lock(film.sampleCountMutex);
        EXPECT_GT(film.getRegionSampleTotal(), 0.0);
    }
    EXPECT_EQ(render.fullImageSum(), sum);
    EXPECT_EQ(fullTotal(), total);

    // Another region: the first one's samples go into the full image, whose total stays.
    setRegions(16);
    render.update();
    ASSERT_TRUE(render.waitUpdates(before + 2));
    EXPECT_TRUE(render.updates().back()->ok);
    EXPECT_TRUE(regionMode());
    EXPECT_EQ(fullTotal(), total);
    {
        ::Lock image_lock(film.imageMutex);
        ASSERT_EQ(film.getRenderRegions().size(), 1u);
        EXPECT_EQ(film.getRenderRegions()[0].x0, 16);
    }

    // No regions: region mode off, and the full image accumulates again from its total.
    ASSERT_TRUE(render.waitPasses(1));
    setRegions(-1);
    render.update();
    ASSERT_TRUE(render.waitUpdates(before + 3));
    EXPECT_TRUE(render.updates().back()->ok);
    EXPECT_FALSE(regionMode());
    EXPECT_GE(fullTotal(), total);
    ASSERT_TRUE(render.waitPasses(1));
    EXPECT_GT(fullTotal(), total);
    EXPECT_EQ(render.rig.driver->getRunState(), NonNetworkDriver::kRendering);
    EXPECT_EQ(render.rig.stop(), 0);
}

// 200 random edits while rendering: no deadlock, no failure, and the last UpdateDoneMessage
// carries the final change counter.
TEST(LiveUpdateThreadTest, ManyRandomEditsWhileRendering)
{
    Render render(box("<merging>false</merging>"));
    MersenneTwister rng(20261217);
    for (int i = 0; i < 200; ++i)
    {
        const uint32_t kind = rng.genrandInt32() % 4;
        const double u = MersenneTwister::unitFloat(rng.genrandInt32());
        if (kind == 0)
            render.setAlbedo(101 + rng.genrandInt32() % 3, u, 0.5, 1.0 - u);
        else
        {
            Vestra::Lock lock(render.rig.root->getMutex());
            if (kind == 1)
            {
                auto* camera = static_cast<Vestra::SceneNodeCamera*>(
                    render.rig.root->getCamera().getPointer());
                camera->focus_distance = 5.0 + 3.0 * u;
                camera->setDirtyFlags(0x1);
            }
            else if (kind == 2)
            {
                auto* model = static_cast<Vestra::SceneNodeModel*>(render.rig.root->findNode(303));
                model->scale = 0.5 + u;
                model->setDirtyFlags(0x21);
            }
            else
            {
                auto* node = static_cast<Vestra::SceneNodeRenderSettings*>(
                    render.rig.root->findRenderSettings());
                node->halt_time.is_set = true;
                node->halt_time.value = 1000.0 + u;
                node->setDirtyFlags(0x201);
            }
        }
        render.update();
        if (i % 16 == 0)
            render.roundTrip();
    }
    // The last edit asks for an update, so the last answer must carry the final counter.
    render.setAlbedo(101, 0.7, 0.7, 0.7);
    const uint64_t counter = render.changeCount();
    render.update();
    for (int i = 0; i < 200; ++i)
    {
        const std::vector<UpdateDoneMessage*> done = render.updates();
        if (!done.empty() && done.back()->scene_sequence_num == counter)
            break;
        ASSERT_TRUE(render.waitPasses(1));
    }
    ASSERT_FALSE(render.updates().empty());
    EXPECT_EQ(render.updates().back()->scene_sequence_num, counter);
    for (UpdateDoneMessage* m : render.updates())
        EXPECT_TRUE(m->ok);
    EXPECT_TRUE(messagesOf<RealtimeErrorMessage>(render.rig.sink).empty());
    EXPECT_EQ(render.rig.driver->getRunState(), NonNetworkDriver::kRendering);
    EXPECT_EQ(render.rig.stop(), 0);
    EXPECT_TRUE(render.rig.errors().empty());
}

// Outside interactive mode the threads report only the first whole sample per pixel of an
// image; updates are paced by the passes counted on the film all the same. After the regions
// are removed no report comes again, and a later edit still applies.
TEST(LiveUpdateThreadTest, UpdatesAreAppliedWithoutPassReports)
{
    LocalDriverRig rig(box(), {"-t", "8"});
    rig.start();
    rig.post(new BuildSceneMessage(rig.root));
    rig.post(new StartRenderingMessage());
    ASSERT_TRUE(rig.sink.waitFor<PassDoneMessage>(1, 120));
    auto setRegions = [&](bool with_region)
    {
        Vestra::Lock lock(rig.root->getMutex());
        auto* node = static_cast<Vestra::SceneNodeRenderSettings*>(rig.root->findRenderSettings());
        node->render_regions = Vestra::Vector<Vestra::RenderRegion>();
        if (with_region)
        {
            Vestra::RenderRegion region;
            region.x1 = 8;
            region.y1 = 8;
            region.x2 = 40;
            region.y2 = 40;
            node->render_regions.push_back(region);
        }
        node->setDirtyFlags(0x101);
    };
    const size_t before = messagesOf<UpdateDoneMessage>(rig.sink).size();
    setRegions(true);
    rig.post(new UpdateNodeMessage());
    ASSERT_TRUE(rig.sink.waitFor<UpdateDoneMessage>(before + 1, 120));
    setRegions(false);
    rig.post(new UpdateNodeMessage());
    ASSERT_TRUE(rig.sink.waitFor<UpdateDoneMessage>(before + 2, 120));
    {
        Vestra::Lock lock(rig.root->getMutex());
        rig.root->getCamera()->setDirtyFlags(0x1);
    }
    uint64_t counter = 0;
    {
        Vestra::Lock lock(rig.root->getMutex());
        counter = rig.root->changeCount;
    }
    rig.post(new UpdateNodeMessage());
    ASSERT_TRUE(rig.sink.waitFor<UpdateDoneMessage>(before + 3, 120));
    EXPECT_EQ(messagesOf<UpdateDoneMessage>(rig.sink).back()->scene_sequence_num, counter);
    for (UpdateDoneMessage* m : messagesOf<UpdateDoneMessage>(rig.sink))
        EXPECT_TRUE(m->ok);
    EXPECT_EQ(rig.stop(), 0);
}
