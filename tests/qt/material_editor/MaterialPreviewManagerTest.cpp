// The material previews: the list of preview scenes, the set-up of a preview's render, the
// pictures and their schedule, the queue of tickets and its threads, failures, and the copies
// that keep the preview engine away from the main scene's nodes. Renders use one thread, from
// preview scenes the tests write into a resources folder of their own.

#include "qt/material_editor/MaterialPreviewManager.h"

#include "api/host/Lock.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Medium.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/parser/SceneParser.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeSphere.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "host/UInt8Buffer.h"
#include "tests/qt/material_editor/MaterialFixtures.h"
#include "tests/qt/material_editor/PreviewSceneFixture.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/Wait.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using Vestra::Reference;
using Vestra::SceneNodeRef;

namespace
{

// A copy of one image handed out by a ticket, with the time and the samples per pixel.
struct Picture
{
    double seconds; // since the test's clock started
    // Samples per pixel of the render behind the image, or -1 if the ticket had no render state
    // when the image came.
    double spp;
    int width = 0;
    int height = 0;
    int channels = 0;
    // Rows follow each other without padding and channels are interleaved: channel c of pixel (x,
    // y) is at (y * width + x) * channels + c. A 32x32 picture with 4 channels has 4096 bytes.
    std::vector<uint8_t> bytes;

    // The mean of a channel over the centre of the picture (the sphere).
    double centreMean(int channel) const
    {
        // The two loops cover the middle half of each axis: for a 32x32 picture x and y run from 8
        // to 23, which makes 256 pixels. The channel is not checked against the picture's channel
        // count, so the caller must pass one that exists.
        double sum = 0;
        int n = 0;
        for (int y = height / 4; y < 3 * height / 4; ++y)
            for (int x = width / 4; x < 3 * width / 4; ++x)
            {
                sum += bytes[(size_t(y) * width + x) * channels + channel];
                ++n;
            }
        // A picture with no pixels never enters the loops; its mean is given as 0 instead of
        // dividing by zero.
        return n ? sum / n : 0;
    }
};

// Each call makes a new object, so two materials of the same colour still differ by pointer. The
// tests rely on this when they ask whether a material is shared or was replaced.
Reference<Vestra::Material> diffuse(double r, double g, double b)
{
    Reference<Vestra::DiffuseMaterial> m = new Vestra::DiffuseMaterial();
    m->albedo = new Vestra::ConstantWavelengthDependentParam(new Vestra::RGBSpectrum(r, g, b, 1.0));
    return m;
}

// The RGB of a diffuse material's constant albedo.
std::vector<double> albedoOf(const Vestra::Material& material)
{
    // The casts are to references, so a material, parameter or spectrum of another kind throws
    // std::bad_cast and fails the test instead of being read as the wrong type.
    const auto& d = dynamic_cast<const Vestra::DiffuseMaterial&>(material);
    const auto& c = dynamic_cast<const Vestra::ConstantWavelengthDependentParam&>(*d.albedo);
    const auto& rgb = dynamic_cast<const Vestra::RGBSpectrum&>(*c.spectrum);
    return {rgb.rgb[0], rgb.rgb[1], rgb.rgb[2]};
}

// The root mean square difference over red, green and blue, in 8-bit steps; alpha does not count.
// If each pixel differs by 3 in one channel only, the result is sqrt(9 / 3), about 1.73. Both
// images must have the same size, as the loops run over the size of a, and a must not be empty, as
// the sum is divided by its pixel count.
double rmsOf(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
        {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const double d[3] = {double(qRed(p) - qRed(q)), double(qGreen(p) - qGreen(q)),
                                 double(qBlue(p) - qBlue(q))};
            sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
    return std::sqrt(sum / (3.0 * a.width() * a.height()));
}

// Holds what each test needs: an engine, a main scene without a window, a folder of preview scenes
// and at most one manager at a time. A test writes its scene files, makes the manager, adds
// materials to main_root and asks for tickets. The tickets belong to the test, so those held in
// its local variables are gone before TearDown runs.
class MaterialPreviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = std::make_unique<guitest::PreviewEngine>(app.path().toStdString());
        // A fatal failure here makes GoogleTest skip the test's body, so no test runs on an engine
        // that did not start. TearDown still runs, and copes with a manager that was never made.
        ASSERT_TRUE(engine->error.empty()) << engine->error;
        clock.start();
        main_root = new Vestra::SceneNodeRoot();
    }
    void TearDown() override
    {
        // The manager was given the engine's context and data manager, so it has to go before the
        // engine that owns them.
        manager.reset();
        engine.reset();
    }

    std::string res() const { return resources.path().toStdString(); }

    // The default scene (named as the installed 10 cm scene) in folder "a".
    void writeDefaultScene(const guitest::PreviewSceneText& text = guitest::PreviewSceneText())
    {
        // Works on a copy, as the argument is const. A name the caller has set is kept; only an
        // empty one becomes the default scene's name.
        guitest::PreviewSceneText named = text;
        if (named.scene_name.empty())
            named.scene_name = kDefaultPreviewSceneName;
        guitest::writePreviewScene(res(), "a", "scene.vrs", named);
    }

    // Makes the manager the fixture holds, with the test's own resources folder unless another is
    // named. Any earlier manager is destroyed once the new one has been made, so references from a
    // previous call, and to that manager's scenes, must not be used afterwards.
    MaterialPreviewManager& makeManager(const std::string& resources_dir = std::string())
    {
        manager =
            std::make_unique<MaterialPreviewManager>(nullptr, engine->context, engine->data_manager,
                                                     resources_dir.empty() ? res() : resources_dir);
        return *manager;
    }

    // The default scene, a manager on it and a red diffuse material in the main scene.
    SceneNodeRef redInTheDefaultScene()
    {
        // The file goes first because a manager loads its list of scenes once: a scene written
        // after that load would not be found.
        writeDefaultScene();
        makeManager();
        return addMaterial("red", diffuse(0.8, 0.1, 0.1));
    }

    // Puts a named material node into the main scene and returns it. The node shares the material
    // with the caller, so a pointer comparison with the material passed in stays meaningful.
    SceneNodeRef addMaterial(const char* name, const Reference<Vestra::Material>& material)
    {
        Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
        node->material = material;
        node->setName(name);
        main_root->addNode(node);
        return node;
    }

    // Records every image of the ticket.
    void record(PreviewRenderTicket* ticket, std::vector<Picture>& pictures)
    {
        // The connection has no receiver object, so the lambda runs directly in the emitting call:
        // an image emitted inside timerFired() is in the vector when that call returns. The vector
        // is held by reference and must live as long as the ticket may still emit.
        QObject::connect(ticket, &PreviewRenderTicket::imageUpdate,
                         [this, ticket, &pictures](Vestra::UInt8BufferRef buffer)
                         {
                             Picture p;
                             p.seconds = clock.nsecsElapsed() / 1e9;
                             // The render state is asked for at the moment of the image, so the
                             // figure belongs to the render as it stands now, which may have gone
                             // on sampling since the picture was made.
                             p.spp = ticket->getRenderState().nonNull()
                                         ? ticket->getRenderState()->renderer->getSamplesPerPixel()
                                         : -1;
                             // The size and the bytes are read under one lock, so that they belong
                             // together. The bytes are copied, which keeps a recorded picture
                             // unchanged whatever later happens to the buffer.
                             Vestra::Lock lock(buffer->mutex);
                             p.width = int(buffer->getWidth());
                             p.height = int(buffer->getHeight());
                             p.channels = int(buffer->getNumChannels());
                             const uint8_t* data = buffer->getData();
                             p.bytes.assign(data, data + size_t(p.width) * p.height * p.channels);
                             pictures.push_back(std::move(p));
                         });
    }

    // A ticket of the manager's for the node in the first scene, its images recorded.
    std::unique_ptr<PreviewRenderTicket> startRecorded(const SceneNodeRef& node, const QSize& size,
                                                       double halt, std::vector<Picture>& pictures)
    {
        // The manager hands the ticket over to the caller, or gives null for a node it cannot
        // preview. A request only queues the ticket, so the recording connected below is in place
        // before the first image can come.
        std::unique_ptr<PreviewRenderTicket> ticket(manager->requestPreview(node, size, 0, halt));
        if (ticket)
            record(ticket.get(), pictures);
        return ticket;
    }

    // Waits in two steps because a ticket still in the queue is not rendering either: a wait for
    // the end alone would be satisfied before the render had begun. The timeout applies to each
    // step separately.
    bool renderToTheEnd(PreviewRenderTicket* ticket, int timeout_ms = 20000)
    {
        guitest::waitUntil([&] { return ticket->isRendering(); }, timeout_ms,
                           "the preview to start");
        return guitest::waitUntil([&] { return !ticket->isRendering(); }, timeout_ms,
                                  "the preview to finish");
    }

    // The folder the engine is given, also used for files a test writes beside it, such as the
    // prepared scene and the console's pictures.
    QTemporaryDir app;
    // The default resources folder of makeManager(); the preview scenes lie in its
    // data/preview_scenes.
    QTemporaryDir resources;
    std::unique_ptr<guitest::PreviewEngine> engine;
    // Null until a test calls makeManager() or redInTheDefaultScene().
    std::unique_ptr<MaterialPreviewManager> manager;
    // Stands for the main scene. Edits made while a preview may be running are done under its
    // mutex.
    Reference<Vestra::SceneNodeRoot> main_root;
    QElapsedTimer clock;
};

} // namespace

// Of the scenes written here only those directly inside a subfolder of data/preview_scenes count,
// and only if they have a camera, tone mapping and a preview material. That leaves three: the
// default in a, "Upper" in b and the unnamed one in c.
TEST_F(MaterialPreviewTest, TheSceneListTakesEachFoldersScenesAndPutsTheDefaultFirst)
{
    guitest::PreviewSceneText upper;
    upper.scene_name = "Upper";
    // The extension is in capitals: the case of ".vrs" must not matter.
    guitest::writePreviewScene(res(), "b", "upper.VRS", upper);
    guitest::PreviewSceneText mixed;
    // The material is recognised although its name has other letters before and after
    // "PreviewMaterial". The scene has no name of its own, so the list is expected to show its
    // file name.
    mixed.material_name = "xPreviewMaterialY";
    guitest::writePreviewScene(res(), "c", "mixed.vrs", mixed);
    guitest::PreviewSceneText loose;
    loose.scene_name = "Loose";
    // One scene lies loose at the top and the next two folders down; neither depth is searched, so
    // "Loose" must not turn up in the list.
    guitest::writePreviewScene(res(), "", "loose.vrs", loose);
    guitest::writePreviewScene(res(), "d/deeper", "deep.vrs", loose);
    // Refused: no camera, no tone mapping, no preview material, no scene at all.
    guitest::PreviewSceneText refused;
    // One thing is taken away at a time and put back before the next, so each file is refused for
    // a single reason.
    refused.scene_name = "Refused";
    refused.camera = false;
    guitest::writePreviewScene(res(), "e", "nocamera.vrs", refused);
    refused.camera = true;
    refused.tone_mapping = false;
    guitest::writePreviewScene(res(), "f", "notonemapping.vrs", refused);
    refused.tone_mapping = true;
    refused.material_name = "sphere_material";
    guitest::writePreviewScene(res(), "g", "nomaterial.vrs", refused);
    {
        // Each stream is a temporary, closed at the end of its statement, so the text is on disk
        // before the manager reads it. A stream does not create folders; folder g is there because
        // a scene was written into it above.
        std::ofstream(res() + "/data/preview_scenes/g/broken.vrs") << "<scene><camera>";
        std::ofstream(res() + "/data/preview_scenes/g/notes.txt") << "not a scene";
    }
    writeDefaultScene();

    MaterialPreviewManager& m = makeManager();
    const std::vector<MaterialPreviewSceneRef>& scenes = m.getPreviewScenes();
    ASSERT_EQ(scenes.size(), 3u);
    EXPECT_EQ(scenes[0]->name.toStdString(), kDefaultPreviewSceneName);
    std::vector<std::string> rest = {scenes[1]->name.toStdString(), scenes[2]->name.toStdString()};
    // The order after the default scene depends on how the file system lists the folders, so the
    // other two names are sorted before the comparison. Capitals sort before small letters, which
    // puts "Upper" first.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, std::vector<std::string>({"Upper", "mixed.vrs"}));
    for (const MaterialPreviewSceneRef& s : scenes)
    {
        // A fatal check, as the lines below dereference both nodes.
        ASSERT_TRUE(s->preview_material_node.nonNull());
        ASSERT_TRUE(s->preview_medium_node.nonNull());
        // The medium node hangs in the graph, with a UID of its own.
        EXPECT_EQ(s->root->findNode(s->preview_medium_node->getUID()),
                  s->preview_medium_node.getPointer());
        // A copied node gets the UID of its original plus this base. With the base above the
        // medium node's UID, copies stay clear of that node's UID.
        EXPECT_GT(s->copy_uid_base, s->preview_medium_node->getUID());
        if (s->name == Vestra::String("mixed.vrs"))
            EXPECT_EQ(s->preview_material_node->getName().toStdString(), "xPreviewMaterialY");
    }

    // Loaded once: files added later are not seen, and the list is the same list.
    guitest::PreviewSceneText later;
    later.scene_name = "Later";
    guitest::writePreviewScene(res(), "h", "later.vrs", later);
    const std::vector<MaterialPreviewSceneRef>& again = m.getPreviewScenes();
    // Compares the addresses of the two vectors: the second call must return the same list object,
    // not an equal one loaded again.
    EXPECT_EQ(&again, &scenes);
    ASSERT_EQ(again.size(), 3u);
}

TEST_F(MaterialPreviewTest, TheDefaultSceneComesFirstWhateverTheListingOrder)
{
    // Five folders made in one order, the default scene in each of them in turn: whether the
    // file system lists them by name, by hash of name or by the order they were made in, the
    // default scene stands at each place of the listing once.
    for (int at = 0; at < 5; ++at)
    {
        // Each round has its own folder and its own manager, as a manager never looks at the disk
        // a second time once its list is loaded.
        QTemporaryDir dir;
        const std::string resources_dir = dir.path().toStdString();
        for (int i = 0; i < 5; ++i)
        {
            guitest::PreviewSceneText text;
            // With at = 2, folders f0, f1, f3 and f4 hold "other 0", "other 1", "other 3" and
            // "other 4", and f2 holds the default scene.
            text.scene_name = i == at ? kDefaultPreviewSceneName : "other " + std::to_string(i);
            guitest::writePreviewScene(resources_dir, "f" + std::to_string(i), "scene.vrs", text);
        }
        MaterialPreviewManager& m = makeManager(resources_dir);
        const std::vector<MaterialPreviewSceneRef>& scenes = m.getPreviewScenes();
        ASSERT_EQ(scenes.size(), 5u);
        EXPECT_EQ(scenes[0]->name.toStdString(), kDefaultPreviewSceneName) << "in folder f" << at;
        // Ends the manager while its folder still exists; the folder is removed when dir goes out
        // of scope at the end of the round.
        manager.reset();
    }
}

TEST_F(MaterialPreviewTest, AnEmptyListStaysEmptyAndAnUnlistableFolderIsReportedOnce)
{
    // The folder exists but holds nothing, which is a valid, empty list and not a failure to list.
    std::filesystem::create_directories(res() + "/data/preview_scenes");
    MaterialPreviewManager& empty = makeManager();
    EXPECT_TRUE(empty.getPreviewScenes().empty());
    // A scene that appears after the first call must not be picked up: an empty result counts as
    // loaded, just as a full one does.
    writeDefaultScene();
    EXPECT_TRUE(empty.getPreviewScenes().empty());

    // A "data/preview_scenes" that is no folder cannot be listed (as a folder of mode 000 cannot,
    // for a user other than root).
    QTemporaryDir other;
    std::filesystem::create_directories(other.path().toStdString() + "/data");
    std::ofstream(other.path().toStdString() + "/data/preview_scenes") << "a file";
    // The first manager is destroyed by this call, so the reference named empty is not used from
    // here on.
    MaterialPreviewManager& unlistable = makeManager(other.path().toStdString());
    // The capture starts after the manager is made, so the message has to come from the first
    // request for the list.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(unlistable.getPreviewScenes().empty());
    const std::string first = testing::internal::GetCapturedStdout();
    // A search backwards from position 0 can match only at the start, so this tests for a prefix.
    // What follows the prefix is left open, as the wording of the system's error differs between
    // platforms.
    EXPECT_EQ(first.rfind("Failed to list the material preview scenes: ", 0), 0u) << first;
    // The failure is remembered like a loaded list: the second call gives the empty list again
    // without printing anything.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(unlistable.getPreviewScenes().empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(MaterialPreviewTest, TheInstalledListIsTheTwoScenesTenCentimetresFirst)
{
    // Reads the program's real resources, so adding, removing or renaming an installed preview
    // scene means changing this test.
    MaterialPreviewManager& m = makeManager(guitest::resourcesDir().toStdString());
    const std::vector<MaterialPreviewSceneRef>& scenes = m.getPreviewScenes();
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[0]->name.toStdString(), "Vestra Material Preview Scene (10cm)");
    EXPECT_EQ(scenes[1]->name.toStdString(), "Vestra Material Preview Scene (1m)");
}

TEST_F(MaterialPreviewTest, TheSetUpWritesSizeSamplingSensorAndExposure)
{
    const SceneNodeRef red = redInTheDefaultScene();
    MaterialPreviewManager& m = *manager;
    // A picture size with the camera values expected for it. The sensor width is 0.035 for a
    // square or upright picture and doubles to 0.07 when the picture is twice as wide as high. The
    // exposure is 0.5 for a square one and halves to 0.25 when one side is twice the other,
    // whichever side that is.
    struct Case
    {
        int width, height;
        double sensor_width, exposure;
    };
    // All three cases use the same loaded scene, one after another, so they also show that the
    // set-up starts from the scene's own values: scaling what the case before left behind would
    // give a wrong sensor width or exposure in the second or third.
    const Case cases[] = {{200, 100, 0.07, 0.25}, {100, 200, 0.035, 0.25}, {64, 64, 0.035, 0.5}};
    for (const Case& c : cases)
    {
        // The ticket is made directly and passed to createPreviewInfo(), past the queue and the
        // timer. The halt of 1e9 samples per pixel is far out of reach, so the render cannot end
        // by itself during the checks.
        PreviewRenderTicket ticket(red, QSize(c.width, c.height), 0, 1e9);
        MaterialPreviewInfoRef info = m.createPreviewInfo(ticket);
        ASSERT_TRUE(info.nonNull());
        const MaterialPreviewScene& scene = *m.getPreviewScenes()[0];
        const auto& settings =
            static_cast<const Vestra::SceneNodeRenderSettings&>(*scene.root->getRenderSettings());
        EXPECT_EQ(settings.width.value, c.width);
        EXPECT_EQ(settings.height.value, c.height);
        EXPECT_EQ(settings.super_sample_factor.value, 1);
        EXPECT_FALSE(settings.bidirectional.value);
        EXPECT_FALSE(settings.metropolis.value);
        for (bool set :
             {settings.width.is_set, settings.height.is_set, settings.super_sample_factor.is_set,
              settings.bidirectional.is_set, settings.metropolis.is_set})
            EXPECT_TRUE(set);
        // The halt is the manager's, not the scene's: the scene's stays as loaded.
        EXPECT_EQ(settings.halt_samples_per_pixel.value, -1);
        const auto& camera = static_cast<const Vestra::SceneNodeCamera&>(*scene.root->getCamera());
        EXPECT_DOUBLE_EQ(camera.sensor_width, c.sensor_width) << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(camera.exposure_duration, c.exposure) << c.width << "x" << c.height;
        // A material without references is shown as the very object.
        EXPECT_EQ(scene.preview_material_node->material.getPointer(),
                  static_cast<const Vestra::SceneNodeMaterial&>(*red).material.getPointer());
        EXPECT_TRUE(info->renderer.nonNull());
        EXPECT_TRUE(info->tone_mapper.nonNull());
        info = MaterialPreviewInfoRef(); // stops and joins the render
    }

    // A medium has no surface of its own to show, so its preview needs a material to hold it: a
    // transparent specular one that refers to the preview scene's medium node, which in turn is
    // given the very medium of the main scene.
    Reference<Vestra::SceneNodeMedium> medium_node = new Vestra::SceneNodeMedium();
    Reference<Vestra::BasicMedium> medium = new Vestra::BasicMedium();
    medium->ior = 1.33;
    medium_node->medium = medium;
    main_root->addNode(medium_node);
    PreviewRenderTicket ticket(medium_node, QSize(32, 32), 0, 1e9);
    // Declared after the ticket, so at the end of the test the render is released before the
    // ticket it was made from, and both before TearDown ends the engine.
    MaterialPreviewInfoRef info = m.createPreviewInfo(ticket);
    const MaterialPreviewScene& scene = *m.getPreviewScenes()[0];
    const Vestra::Material& holder = *scene.preview_material_node->material;
    // Fatal, because the static_cast on the next line is valid only for a specular material.
    ASSERT_EQ(holder.getType(), Vestra::Material::Specular);
    const auto& specular = static_cast<const Vestra::SpecularMaterial&>(holder);
    EXPECT_TRUE(specular.transparent);
    EXPECT_EQ(specular.medium_node.getPointer(), scene.preview_medium_node.getPointer());
    EXPECT_EQ(scene.preview_medium_node->medium.getPointer(), medium.getPointer());
}

// Checks the preview against an independent render of the same scene: the picture is compared with
// the console program's, and the limit comes from how far two console renders with different seeds
// lie apart.
TEST_F(MaterialPreviewTest, APreviewOfARedMaterialMatchesTheConsolesRenderOfItsScene)
{
    const SceneNodeRef red = redInTheDefaultScene();
    MaterialPreviewManager& m = *manager;
    const double halt = 48;
    PreviewRenderTicket* ticket = m.requestPreview(red, QSize(32, 32), 0, halt);
    ASSERT_NE(ticket, nullptr);
    std::unique_ptr<PreviewRenderTicket> owned(ticket);
    std::vector<Picture> pictures;
    record(ticket, pictures);
    ASSERT_TRUE(renderToTheEnd(ticket));
    ASSERT_FALSE(pictures.empty());
    // The final image is the last: later ticks hand out nothing more.
    const size_t images = pictures.size();
    // Ticks by hand, so that the manager gets three chances to send another image without a wait;
    // the event loop then runs once for anything queued.
    for (int i = 0; i < 3; ++i)
        m.timerFired();
    guitest::runEventLoopOnce();
    ASSERT_EQ(pictures.size(), images);
    const Picture& final_picture = pictures.back();
    // The render ends only when the samples done have passed the halt, so the final image has more
    // than 48, not exactly 48.
    EXPECT_GT(final_picture.spp, halt);
    ASSERT_EQ(final_picture.width, 32);
    ASSERT_EQ(final_picture.height, 32);
    ASSERT_EQ(final_picture.channels, 4);
    ASSERT_EQ(final_picture.bytes.size(), 32u * 32u * 4u);
    // The albedo is 0.8 in red and 0.1 in green and blue, a ratio of 8; asking for a factor of 2
    // leaves a wide margin for noise and tone mapping.
    EXPECT_GT(final_picture.centreMean(0), 2 * final_picture.centreMean(1));
    EXPECT_GT(final_picture.centreMean(0), 2 * final_picture.centreMean(2));

    // The same prepared scene, written as it stands after the set-up and rendered by the console
    // program at the preview's halt with two seeds.
    const std::string scene_path = app.filePath("prepared.vrs").toStdString();
    {
        const MaterialPreviewScene& scene = *m.getPreviewScenes()[0];
        // The lock ends with this block, after the file is written and before the console program
        // starts to read it.
        Vestra::Lock lock(scene.root->getMutex());
        scene.root->writeSceneFile(Vestra::String(scene_path), true, nullptr);
    }
    QImage console[2];
    for (int seed = 1; seed <= 2; ++seed)
    {
        const QString png = app.filePath(QString("console_%1.png").arg(seed));
        // The halt has to be passed as an argument because the set-up does not write it into the
        // scene. The seed is the only thing that differs between the two runs.
        const guitest::ProgramResult run =
            guitest::runProgram(VESTRA_CONSOLE_PROGRAM,
                                {QString::fromStdString(scene_path), "-seed", QString::number(seed),
                                 "-haltspp", QString::number(halt), "-o", png});
        ASSERT_EQ(run.exit_status, 0) << run.describe();
        // Converted to the same format as the preview's image below. A file that is missing or
        // unreadable gives a null image, which the check of the size catches.
        console[seed - 1] = QImage(png).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(console[seed - 1].size(), QSize(32, 32));
    }
    QImage preview(32, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            // Pixel (1, 2) starts at byte (2 * 32 + 1) * 4 = 260. The fourth byte is not compared.
            const uint8_t* p = &final_picture.bytes[(size_t(y) * 32 + x) * 4];
            preview.setPixel(x, y, qRgb(p[0], p[1], p[2]));
        }
    // Sets the scale for the comparison: with a noise of 4 steps the preview may differ by less
    // than 6. It must be above zero, as two equal pictures would mean the seed had no effect, and
    // would leave a limit that nothing can meet.
    const double noise = rmsOf(console[0], console[1]);
    const double difference = rmsOf(preview, console[0]);
    // Two renders differ by their noise alone: the preview may differ from the console's by no
    // more than half as much again (the preview has at least as many samples).
    EXPECT_GT(noise, 0.0);
    EXPECT_LT(difference, 1.5 * noise) << "noise " << noise;
    std::printf("RMS difference of the preview and the console's render %.2f, of the console's "
                "two seeds %.2f (8-bit steps; %.1f samples per pixel in the preview)\n",
                difference, noise, final_picture.spp);
}

TEST_F(MaterialPreviewTest, ImagesFollowTheScheduleAndALoweredHaltEndsOnTheNextTick)
{
    const SceneNodeRef red = redInTheDefaultScene();
    MaterialPreviewManager& m = *manager;
    // Read from the clock that also stamps the pictures, so the two times can be subtracted.
    const double requested = clock.nsecsElapsed() / 1e9;
    std::vector<Picture> pictures;
    std::unique_ptr<PreviewRenderTicket> ticket = startRecorded(red, QSize(32, 32), 1e9, pictures);
    ASSERT_TRUE(guitest::waitUntil([&] { return pictures.size() >= 4; }, 20000, "four images"));
    // The first image waits for the first interval of 0.05 s to pass, and for more than 0.2
    // samples per pixel.
    EXPECT_GT(pictures[0].seconds - requested, 0.05);
    EXPECT_GT(pictures[0].spp, 0.2);
    // The interval grows by a factor of 1.3 with each image, so the gaps must exceed 0.065 s,
    // 0.0845 s and about 0.11 s for k = 1, 2 and 3. Only lower limits are tested, since a busy
    // machine can make a gap longer but never shorter.
    for (size_t k = 1; k < pictures.size(); ++k)
        EXPECT_GT(pictures[k].seconds - pictures[k - 1].seconds, 0.05 * std::pow(1.3, double(k)))
            << "interval " << k;
    EXPECT_TRUE(ticket->isRendering());

    // A halt below the samples done: the final image on the next tick, and no other.
    const size_t before = pictures.size();
    // Changes the halt of a ticket that is already rendering; the manager has to read it from the
    // ticket at each tick for this to work.
    ticket->halt_samples_per_pixel = 0.1;
    // The event loop does not run between the count above and the checks below, so this is the
    // only tick and exactly one more image is expected.
    m.timerFired();
    EXPECT_FALSE(ticket->isRendering());
    ASSERT_EQ(pictures.size(), before + 1);
    EXPECT_GT(pictures.back().spp, 0.1);
    guitest::runEventLoopOnce();
    EXPECT_EQ(pictures.size(), before + 1);
    EXPECT_EQ(m.getCurrentTicket(), nullptr);
}

TEST_F(MaterialPreviewTest, AnEditRestartsTheScheduleAndTheNextImagesShowIt)
{
    writeDefaultScene();
    MaterialPreviewManager& m = makeManager();
    const SceneNodeRef node = addMaterial("edited", diffuse(0.8, 0.1, 0.1));
    std::vector<Picture> pictures;
    std::unique_ptr<PreviewRenderTicket> ticket = startRecorded(node, QSize(32, 32), 1e9, pictures);
    // Three images let the interval grow well past its starting value, so that the return to 0.05
    // after the edit can be seen.
    ASSERT_TRUE(guitest::waitUntil([&] { return pictures.size() >= 3; }, 20000, "three images"));
    ASSERT_GT(m.getUpdateInterval(), 0.05);
    EXPECT_GT(pictures.back().centreMean(0), 2 * pictures.back().centreMean(2));

    {
        Vestra::Lock lock(main_root->getMutex());
        static_cast<Vestra::SceneNodeMaterial&>(*node).material = diffuse(0.1, 0.1, 0.8);
        // Adds the lowest bit and keeps flags that are already set.
        node->setDirtyFlags(node->getDirtyFlags() | 1);
    }
    // Takes effect within the call: the interval is back at its start by the next line, without a
    // turn of the event loop.
    ticket->requestUpdate(node->getDirtyFlags());
    EXPECT_DOUBLE_EQ(m.getUpdateInterval(), 0.05);
    // Only a picture with a higher index can show the edit. The wait below asks for one that is
    // also clearly blue, so a red one still on its way does not fail the test.
    const size_t edited_at = pictures.size();
    ASSERT_TRUE(guitest::waitUntil(
        [&]
        {
            return pictures.size() > edited_at &&
                   pictures.back().centreMean(2) > 2 * pictures.back().centreMean(0);
        },
        10000, "a blue image"));

    // Without a current ticket an update changes nothing: neither the schedule nor the preview
    // scene's material.
    m.cancelPreview(ticket.get());
    ASSERT_EQ(m.getCurrentTicket(), nullptr);
    // The value the cancelled preview left behind. It must be above 0.05, which is checked below,
    // because a schedule restarted by mistake could not otherwise be told from one left alone.
    const double grown = m.getUpdateInterval();
    const Vestra::Material* shown =
        m.getPreviewScenes()[0]->preview_material_node->material.getPointer();
    {
        Vestra::Lock lock(main_root->getMutex());
        // The new green material gives a stray update something to show: if it were applied, the
        // pointer in the preview scene would change.
        static_cast<Vestra::SceneNodeMaterial&>(*node).material = diffuse(0.1, 0.8, 0.1);
    }
    // Emits the signal itself, as requestUpdate() does nothing for a ticket that is not rendering
    // and the manager's handling would never be reached.
    emit ticket->updatePreview(1);
    ASSERT_GT(grown, 0.05);
    EXPECT_EQ(m.getUpdateInterval(), grown);
    EXPECT_EQ(m.getPreviewScenes()[0]->preview_material_node->material.getPointer(), shown);

    // Not while queued: a ticket that does not render asks for nothing.
    std::unique_ptr<PreviewRenderTicket> queued(m.requestPreview(node, QSize(8, 8), 0, 1));
    const double interval = m.getUpdateInterval();
    queued->requestUpdate(1);
    EXPECT_EQ(m.getUpdateInterval(), interval);
    m.cancelPreview(queued.get());
}

TEST_F(MaterialPreviewTest, TheQueueRendersInOrderAndCancelJoinsTheThreads)
{
    const SceneNodeRef red = redInTheDefaultScene();
    MaterialPreviewManager& m = *manager;
    SceneNodeRef sphere = new Vestra::SceneNodeSphere();
    main_root->addNode(sphere);
    // A sphere is neither a material nor a medium, and the second call passes no node at all. Both
    // give null and leave the queue empty.
    EXPECT_EQ(m.requestPreview(sphere, QSize(32, 32), 0, 4), nullptr);
    EXPECT_EQ(m.requestPreview(SceneNodeRef(), QSize(32, 32), 0, 4), nullptr);
    EXPECT_EQ(m.numQueuedTickets(), 0);

    // Counted with the manager already made and before any preview starts, so what comes on top
    // later belongs to the previews.
    const int baseline = guitest::processThreadCount();
    std::unique_ptr<PreviewRenderTicket> first(m.requestPreview(red, QSize(16, 16), 0, 4));
    // With a halt this high the second never finishes by itself, which keeps it the current ticket
    // for the cancelling below.
    std::unique_ptr<PreviewRenderTicket> second(m.requestPreview(red, QSize(16, 16), 0, 1e9));
    EXPECT_EQ(m.numQueuedTickets(), 2);
    std::vector<Picture> first_pictures;
    record(first.get(), first_pictures);
    ASSERT_TRUE(guitest::waitUntil([&] { return first->isRendering(); }, 20000, "the first"));
    EXPECT_FALSE(second->isRendering());
    ASSERT_TRUE(guitest::waitUntil([&] { return !first->isRendering(); }, 20000, "its end"));
    // The second started in the tick in which the first finished.
    EXPECT_TRUE(second->isRendering());
    EXPECT_FALSE(first_pictures.empty());
    // The second render is running now, so the process has more threads than at the start.
    EXPECT_GT(guitest::processThreadCount(), baseline);

    // Cancelling a queued ticket only takes it off the queue.
    std::unique_ptr<PreviewRenderTicket> third(m.requestPreview(red, QSize(16, 16), 0, 4));
    // The ticket never left the queue, so nothing has to be stopped and the render of the second
    // goes on.
    m.cancelPreview(third.get());
    EXPECT_EQ(m.numQueuedTickets(), 0);
    EXPECT_TRUE(second->isRendering());

    // Cancelling the current one: no final image, and its threads are joined.
    std::vector<Picture> second_pictures;
    // Connected only now, so the vector holds none of the images from before this point and the
    // wait below needs a fresh one.
    record(second.get(), second_pictures);
    ASSERT_TRUE(guitest::waitUntil([&] { return !second_pictures.empty(); }, 20000, "an image"));
    QElapsedTimer t;
    t.start();
    m.cancelPreview(second.get());
    EXPECT_FALSE(second->isRendering());
    EXPECT_EQ(m.getCurrentTicket(), nullptr);
    // Polls for up to half a second, so a system count that lags slightly behind the joins is
    // tolerated. The time printed below includes this polling.
    EXPECT_TRUE(guitest::waitUntil([&] { return guitest::processThreadCount() <= baseline; }, 500,
                                   "the preview's threads to end"));
    std::printf("cancel to joined threads: %.1f ms (sanitized test tree)\n",
                t.nsecsElapsed() / 1e6);
    const size_t seen = second_pictures.size();
    // Four ticks after the cancel must bring neither a late image from the second ticket nor a
    // start of the third, which was taken off the queue.
    for (int i = 0; i < 4; ++i)
        m.timerFired();
    EXPECT_EQ(second_pictures.size(), seen);
    EXPECT_FALSE(third->isRendering());
}

TEST_F(MaterialPreviewTest, ClearingAndDestroyingTheManagerLeaveNoThread)
{
    writeDefaultScene();
    // Counted before the manager exists, so the checks below cover any thread of the manager
    // itself as well as those of the renders.
    const int baseline = guitest::processThreadCount();
    MaterialPreviewManager& m = makeManager();
    const SceneNodeRef red = addMaterial("red", diffuse(0.8, 0.1, 0.1));
    std::unique_ptr<PreviewRenderTicket> a(m.requestPreview(red, QSize(16, 16), 0, 1e9));
    std::unique_ptr<PreviewRenderTicket> b(m.requestPreview(red, QSize(16, 16), 0, 1e9));
    ASSERT_TRUE(guitest::waitUntil([&] { return a->isRendering(); }, 20000, "a preview"));
    // Clears the current ticket and the queued one in a single call. The two objects stay alive,
    // as the test owns them; the manager only lets go of them.
    m.clearTickets();
    EXPECT_FALSE(a->isRendering());
    EXPECT_EQ(m.numQueuedTickets(), 0);
    // Checked at once without a wait: the threads have to be joined by the time clearTickets()
    // returns.
    EXPECT_LE(guitest::processThreadCount(), baseline);

    std::unique_ptr<PreviewRenderTicket> c(m.requestPreview(red, QSize(16, 16), 0, 1e9));
    ASSERT_TRUE(guitest::waitUntil([&] { return c->isRendering(); }, 20000, "another preview"));
    // The ticket outlives its manager here. It must report that it no longer renders, and deleting
    // it at the end of the test must not reach back to the manager.
    manager.reset();
    EXPECT_FALSE(c->isRendering());
    EXPECT_LE(guitest::processThreadCount(), baseline);

    // A ticket deleted while it renders leaves the manager too.
    MaterialPreviewManager& again = makeManager();
    // Kept as a raw pointer because deleting it in the middle of its render is the case under
    // test.
    PreviewRenderTicket* d = again.requestPreview(red, QSize(16, 16), 0, 1e9);
    ASSERT_TRUE(guitest::waitUntil([&] { return d->isRendering(); }, 20000, "a third preview"));
    delete d;
    EXPECT_EQ(again.getCurrentTicket(), nullptr);
    // A tick after the deletion would use a dangling pointer if the manager still held the ticket.
    again.timerFired();
    EXPECT_LE(guitest::processThreadCount(), baseline);
}

TEST_F(MaterialPreviewTest, FailuresEndATicketSilentlyAndTheNextStarts)
{
    writeDefaultScene();
    guitest::PreviewSceneText dark;
    dark.scene_name = "Dark";
    // Without a light the scene still gets into the list, as the size of 2 below shows; it fails
    // only when a render of it is started.
    dark.light = false;
    guitest::writePreviewScene(res(), "b", "dark.vrs", dark);
    MaterialPreviewManager& m = makeManager();
    ASSERT_EQ(m.getPreviewScenes().size(), 2u);
    const SceneNodeRef grey = addMaterial("grey", diffuse(0.5, 0.5, 0.5));

    // A request that is expected to fail, and the words that name it in the test's messages.
    struct Case
    {
        const char* what;
        QSize size;
        int scene;
    };
    // The list has two scenes, so 0 and 1 are valid, 2 is the first index past the end and -1 lies
    // before the start. The large size asks for 10^12 pixels.
    const Case cases[] = {
        {"an engine error (no light)", QSize(16, 16), 1},
        {"a render buffer too large", QSize(1000000, 1000000), 0},
        {"a scene index past the list", QSize(16, 16), 2},
        {"a negative scene index", QSize(16, 16), -1},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<PreviewRenderTicket> failing(m.requestPreview(grey, c.size, c.scene, 1e9));
        // Queued behind the failing ticket, in a scene that works and with a low halt, so that its
        // end shows the queue has moved past the failure.
        std::unique_ptr<PreviewRenderTicket> next(m.requestPreview(grey, QSize(16, 16), 0, 2));
        std::vector<Picture> failed_pictures, next_pictures;
        record(failing.get(), failed_pictures);
        record(next.get(), next_pictures);
        // Both conditions are needed: a ticket still in the queue is not rendering either, and
        // only an image proves that this one had its turn.
        ASSERT_TRUE(guitest::waitUntil(
            [&] { return !next_pictures.empty() && !next->isRendering(); }, 20000, c.what))
            << c.what;
        // Silently means no image at all, not even a blank one; the caller only sees that the
        // ticket is not rendering.
        EXPECT_TRUE(failed_pictures.empty()) << c.what;
        EXPECT_FALSE(failing->isRendering()) << c.what;
    }

    // With no preview scene at all a ticket fails the same way.
    QTemporaryDir nothing;
    MaterialPreviewManager& bare = makeManager(nothing.path().toStdString());
    std::unique_ptr<PreviewRenderTicket> lonely(bare.requestPreview(grey, QSize(16, 16), 0, 1));
    // A single tick has to take the ticket off the queue, fail to set it up and leave no current
    // ticket.
    bare.timerFired();
    EXPECT_FALSE(lonely->isRendering());
    EXPECT_EQ(bare.numQueuedTickets(), 0);
    EXPECT_EQ(bare.getCurrentTicket(), nullptr);
}

TEST_F(MaterialPreviewTest, AMaterialReferringToNodesIsPreviewedFromCopies)
{
    writeDefaultScene();
    MaterialPreviewManager& m = makeManager();
    const SceneNodeRef a = addMaterial("a", diffuse(0.8, 0.1, 0.1));
    const SceneNodeRef b = addMaterial("b", diffuse(0.1, 0.8, 0.1));
    Reference<Vestra::BlendMaterial> blend = new Vestra::BlendMaterial();
    // The blend names its parts twice, by UID and by pointer. Both are set here by hand and must
    // agree, as the copy is checked for both.
    blend->a_mat_uid = a->getUID();
    blend->b_mat_uid = b->getUID();
    blend->a_node = Reference<Vestra::SceneNodeMaterial>(
        static_cast<Vestra::SceneNodeMaterial*>(a.getPointer()));
    blend->b_node = Reference<Vestra::SceneNodeMaterial>(
        static_cast<Vestra::SceneNodeMaterial*>(b.getPointer()));
    const SceneNodeRef blended = addMaterial("blended", blend);

    std::vector<Picture> pictures;
    std::unique_ptr<PreviewRenderTicket> ticket =
        startRecorded(blended, QSize(16, 16), 1e9, pictures);
    // An image proves that the copy is in the preview scene, so the scene can be examined from
    // here on.
    ASSERT_TRUE(guitest::waitUntil([&] { return !pictures.empty(); }, 20000, "an image"));

    const MaterialPreviewScene& scene = *m.getPreviewScenes()[0];
    // Looks the copied node up afresh on each call, as an update may put another copy in its
    // place. The result should be used straight away and not kept across an update.
    auto copiedA = [&]() -> const Vestra::SceneNodeMaterial&
    {
        Vestra::Lock lock(scene.root->getMutex());
        const auto& copy =
            dynamic_cast<const Vestra::BlendMaterial&>(*scene.preview_material_node->material);
        return *copy.a_node;
    };
    {
        // The preview is still running, so the preview scene is read under its own mutex; the main
        // scene's mutex does not cover it.
        Vestra::Lock lock(scene.root->getMutex());
        const Vestra::Material* shown = scene.preview_material_node->material.getPointer();
        EXPECT_NE(shown, blend.getPointer());
        const auto& copy = dynamic_cast<const Vestra::BlendMaterial&>(*shown);
        ASSERT_TRUE(copy.a_node.nonNull());
        ASSERT_TRUE(copy.b_node.nonNull());
        EXPECT_NE(copy.a_node.getPointer(), a.getPointer());
        EXPECT_NE(copy.b_node.getPointer(), b.getPointer());
        // The copies hang in the preview scene, found by the UIDs the copy refers to.
        EXPECT_EQ(scene.root->findNode(copy.a_mat_uid), copy.a_node.getPointer());
        EXPECT_EQ(scene.root->findNode(copy.b_mat_uid), copy.b_node.getPointer());
        // With a base of 1000, for example, a node of UID 5 would be copied as 1005, so the UID of
        // the original can be worked out from the copy's.
        EXPECT_EQ(copy.a_mat_uid, a->getUID() + scene.copy_uid_base);
        // The second part keeps its own colour, so the copies are not mixed up.
        EXPECT_EQ(albedoOf(*copy.b_node->material), std::vector<double>({0.1, 0.8, 0.1}));
    }

    // The main scene's a gets a new material while the preview renders: the preview's nodes
    // stay as they were until the next update, which shows the change.
    const Vestra::Material* copied_before = copiedA().material.getPointer();
    {
        Vestra::Lock lock(main_root->getMutex());
        static_cast<Vestra::SceneNodeMaterial&>(*a).material = diffuse(0.1, 0.1, 0.9);
        a->setDirtyFlags(1);
    }
    // The edit alone must not reach the preview: the copied node still holds the same material
    // object with the old colour.
    EXPECT_EQ(copiedA().material.getPointer(), copied_before);
    EXPECT_EQ(albedoOf(*copiedA().material), std::vector<double>({0.8, 0.1, 0.1}));
    ticket->requestUpdate(1);
    // The update must copy the new material too. Handing over the main scene's object would show
    // the right colour but share it with the preview.
    EXPECT_NE(copiedA().material.getPointer(),
              static_cast<const Vestra::SceneNodeMaterial&>(*a).material.getPointer());
    EXPECT_EQ(albedoOf(*copiedA().material), std::vector<double>({0.1, 0.1, 0.9}));
    const size_t updated_at = pictures.size();
    // Asks for at least two images after the update, so the render has to carry on with the
    // exchanged nodes and not just deliver what was already under way.
    ASSERT_TRUE(guitest::waitUntil([&] { return pictures.size() > updated_at + 1; }, 20000,
                                   "images after the update"));
    m.cancelPreview(ticket.get());
}

TEST_F(MaterialPreviewTest, EveryKindOfReferenceIsCopiedAndAMaterialWithoutOneIsShared)
{
    // Each material type with every field set, in a scene of two child materials and a medium
    // it may refer to (blend a and b, sum entries, coating substrate, double-sided front and
    // back, internal media); put into the preview scene as a preview of it does, without a
    // render.
    writeDefaultScene();
    MaterialPreviewManager& m = makeManager();
    const MaterialPreviewScene& scene = *m.getPreviewScenes()[0];
    // Counts the types that were copied. It guards the loop against passing with nothing checked,
    // as a type without references is skipped after one comparison.
    int copied_types = 0;
    for (int type = 0; type < 15; ++type)
    {
        SCOPED_TRACE("material type " + std::to_string(type));
        const uimaterialtest::FixtureScene fixture(app.path().toStdString(), type, 0);
        const SceneNodeRef subject(fixture.subject);
        const Vestra::Material& original = *fixture.subject->material;
        std::vector<const Vestra::SceneNode*> main_nodes;
        // Every node of the main scene is collected, not just those referred to, so that no
        // pointer back into it can go unnoticed.
        for (const SceneNodeRef& n : fixture.root->nodes)
            main_nodes.push_back(n.getPointer());
        // The UIDs that need a copy: those that belong to a node of the fixture, each taken once.
        // A material may name the same node several times, or carry a UID no node has.
        std::vector<Vestra::SceneNodeUID> referred;
        for (Vestra::SceneNodeUID uid : original.getReferencedUIDs())
            if (fixture.root->findNode(uid) &&
                std::find(referred.begin(), referred.end(), uid) == referred.end())
                referred.push_back(uid);

        PreviewRenderTicket ticket(subject, QSize(16, 16), 0, 1);
        size_t preview_nodes = 0;
        // The first pass puts the material in as a new preview does, the second applies it again
        // as an update does.
        for (unsigned int flags : {0u, 1u})
        {
            m.applyNodeToScene(ticket, flags);
            // Taken after applyNodeToScene() has returned, and held for the reads of this pass.
            Vestra::Lock lock(scene.root->getMutex());
            const Vestra::Material& shown = *scene.preview_material_node->material;
            if (referred.empty())
            {
                // Sharing is enough when there is nothing to refer to: the material has no pointer
                // that could lead the preview to the main scene's nodes.
                EXPECT_EQ(&shown, &original);
                continue;
            }
            ASSERT_NE(&shown, &original);
            EXPECT_EQ(shown.getType(), original.getType());
            for (const Vestra::SceneNode* n : main_nodes)
                EXPECT_FALSE(shown.references(n)) << "the copy refers to a node of the main scene";
            // Made unique in the same way as the originals, so the two counts can be compared.
            std::vector<Vestra::SceneNodeUID> copied;
            for (Vestra::SceneNodeUID uid : shown.getReferencedUIDs())
                if (std::find(copied.begin(), copied.end(), uid) == copied.end())
                    copied.push_back(uid);
            ASSERT_EQ(copied.size(), referred.size());
            for (Vestra::SceneNodeUID uid : copied)
            {
                const Vestra::SceneNode* copy = scene.root->findNode(uid);
                ASSERT_NE(copy, nullptr) << "no copy for UID " << uid;
                EXPECT_TRUE(shown.references(copy));
                // Takes the base off again to find the original, which ties each copy to one node
                // of the main scene; type and name must then agree.
                const Vestra::SceneNode* from = fixture.root->findNode(uid - scene.copy_uid_base);
                ASSERT_NE(from, nullptr);
                EXPECT_NE(copy, from);
                EXPECT_EQ(copy->getType(), from->getType());
                EXPECT_EQ(copy->getName(), from->getName());
            }
            // A second copy of the same nodes takes the places of the first.
            if (flags == 0)
                preview_nodes = scene.root->nodes.size();
            else
                EXPECT_EQ(scene.root->nodes.size(), preview_nodes);
        }
        if (!referred.empty())
        {
            ++copied_types;
            // Each node referred to is copied once, however often it is named.
            EXPECT_EQ(copyMaterialForPreview(subject).referenced.size(), referred.size());
        }
    }
    // Blend, sum, coating, double-sided, and the four with an internal medium.
    EXPECT_EQ(copied_types, 8);
}

TEST_F(MaterialPreviewTest, FiguresOfTheTestTree)
{
    const SceneNodeRef red = redInTheDefaultScene();
    MaterialPreviewManager& m = *manager;
    const double requested = clock.nsecsElapsed() / 1e9;
    std::vector<Picture> pictures;
    std::unique_ptr<PreviewRenderTicket> ticket = startRecorded(red, QSize(32, 32), 1e9, pictures);
    ASSERT_TRUE(guitest::waitUntil([&] { return !pictures.empty(); }, 20000, "the first image"));
    const double first_image = pictures[0].seconds - requested;
    m.cancelPreview(ticket.get());

    std::unique_ptr<PreviewRenderTicket> big(m.requestPreview(red, QSize(128, 128), 0, 1e9));
    // The tone mapper used below belongs to the render state, so the ticket has to be rendering
    // first.
    ASSERT_TRUE(guitest::waitUntil([&] { return big->isRendering(); }, 20000, "a 128 preview"));
    std::vector<double> tone_map_ms;
    for (int i = 0; i < 5; ++i)
    {
        QElapsedTimer t;
        t.start();
        // Called directly on this thread, one after another. The event loop does not run in
        // between, so no image of the manager's own falls into the measurement.
        big->getRenderState()->tone_mapper->toneMapAndWait();
        tone_map_ms.push_back(t.nsecsElapsed() / 1e6);
    }
    m.cancelPreview(big.get());

    std::vector<double> copy_ms;
    Reference<Vestra::BlendMaterial> blend = new Vestra::BlendMaterial();
    SceneNodeRef parts[2];
    for (int i = 0; i < 2; ++i)
    {
        Reference<Vestra::DiffuseMaterial> textured = new Vestra::DiffuseMaterial();
        Reference<Vestra::TextureWavelengthDependentParam> albedo =
            new Vestra::TextureWavelengthDependentParam();
        // The blend built from these materials is only copied and never rendered in this test, so
        // the path is just a string to carry along.
        albedo->texture.path = "/textures/wood_" + std::to_string(i) + ".png";
        textured->albedo = albedo;
        parts[i] = addMaterial(i == 0 ? "wood a" : "wood b", textured);
    }
    // Only the UIDs are set here, not the node pointers, so the copy has to find both parts
    // through the main scene; the check for two referenced nodes below depends on it.
    blend->a_mat_uid = parts[0]->getUID();
    blend->b_mat_uid = parts[1]->getUID();
    const SceneNodeRef blended = addMaterial("blend", blend);
    for (int i = 0; i < 9; ++i)
    {
        QElapsedTimer t;
        t.start();
        const PreviewMaterialCopy copy = copyMaterialForPreview(blended);
        copy_ms.push_back(t.nsecsElapsed() / 1e6);
        EXPECT_EQ(copy.referenced.size(), 2u);
    }
    // Sorted for the medians, which are the middle values: index 2 of the 5 tone mappings and
    // index 4 of the 9 copies. If the loop counts change, these indices must change with them.
    std::sort(tone_map_ms.begin(), tone_map_ms.end());
    std::sort(copy_ms.begin(), copy_ms.end());
    // Figures, not checks: speed is judged by the benchmarks, in an optimised build.
    std::printf("material preview: first 32x32 image %.0f ms after the request; 128x128 tone "
                "map median %.1f ms; copy of a blend of two textured materials median %.2f ms "
                "(sanitized test tree)\n",
                first_image * 1e3, tone_map_ms[2], copy_ms[4]);
}
