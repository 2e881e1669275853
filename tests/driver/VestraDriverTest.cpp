/*
 * Takes a VestraDriver from construction to a built scene and checks what it reports on the way. A
 * Rig turns scene text, and optionally a second text for the film, into a driver with a render
 * buffer and a recording sink. Tests either call run, which gives the error text or "" on success,
 * or step through initialise, load and build to look in between. Results are read back from the
 * sink's messages and lines, the driver's settings and World, and the film. The scenes are the
 * Cornell box text or edits of it, so the expected uids, distances and sizes depend on that text.
 */
#include "tests/driver/DriverRig.h"

#include "driver/CommandMessages.h"
#include "renderer/camera/Camera.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/Splatter.h"
#include "renderer/film/VriIO.h"
#include "renderer/world/Object.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "renderer/base/ShouldCancelCallback.h"
#include "foundation/StringUtils.h"
#include "graphics/Bitmap.h"
#include "graphics/PNGEncoder.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

using driverrig::Rig;
using rendertest::RecordingSink;
using driverrig::cornellBoxText;
using driverrig::replaced;
using driverrig::withNodes;

namespace
{

// Asks for cancellation at the first poll, so a load given this callback stops at the first point
// where it checks.
class Always : public ShouldCancelCallback
{
public:
    bool shouldCancel() override { return true; }
};

// Narrows the sink's messages to plain pointers of one type, in the order ofType gives them. The
// static_cast relies on ofType having selected by that type already. The pointers hold no
// reference, so they are good for as long as the sink keeps its messages.
template <class T> std::vector<T*> messagesOf(RecordingSink& sink)
{
    std::vector<T*> out;
    for (const RefPtr<ThreadMessage>& m : sink.ofType<T>())
        out.push_back(static_cast<T*>(m.getPointer()));
    return out;
}

// A diffuse sphere of material 101 in the middle of the box's opening, 3.3 in front of the
// camera at z = 6.8.
const char* const kSphere =
    "<sphere><uid>401</uid><material_uid>101</material_uid><center>0 1 3</center>"
    "<radius>0.5</radius></sphere>";

// A null-material quad across the whole view at z = 5.
const char* const kNullPlane =
    "<material><uid>105</uid><name>nothing</name><null_material/></material>"
    "<mesh><uid>205</uid><name>veil</name><normal_smoothing>false</normal_smoothing><embedded_2>"
    "<used_material_name>nothing</used_material_name>"
    "<v p=\"-5 -5 5\" n=\"0 0 1\"/><v p=\"5 -5 5\" n=\"0 0 1\"/><v p=\"5 5 5\" n=\"0 0 1\"/>"
    "<v p=\"-5 5 5\" n=\"0 0 1\"/><t v=\"0 1 2\" m=\"0\"/><t v=\"0 2 3\" m=\"0\"/>"
    "</embedded_2></mesh>"
    "<model2><uid>305</uid><name>veil</name><geometry_uid>205</geometry_uid><pos>0 0 0</pos>"
    "<materials><uid>105</uid></materials></model2>";

// Sends one ray and returns the newest answer. The count taken beforehand lets it insist on
// exactly one new message, even after earlier picks in the same test. It uses EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value; callers therefore check
// for nullptr themselves before reading the answer.
TraceRayDoneMessage* pickOnce(Rig& rig, const double origin[3], const double dir[3])
{
    const size_t before = rig.sink.ofType<TraceRayDoneMessage>().size();
    rig.driver->traceRay(TraceRayMessage(origin, dir));
    std::vector<TraceRayDoneMessage*> answers = messagesOf<TraceRayDoneMessage>(rig.sink);
    EXPECT_EQ(answers.size(), before + 1);
    return answers.empty() ? nullptr : answers.back();
}

} // namespace

// The whole build of the bundled box: progress, the settings report, the statistics the scene
// information carries and the answer under the image centre.
TEST(VestraDriverTest, CornellBoxBuildReportsAndPicksTheTallBlock)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    ASSERT_EQ(rig.run(), "");
    EXPECT_TRUE(rig.driver->isSceneBuilt());

    // The status first, then the progress steps in order.
    const std::vector<RefPtr<ThreadMessage>> statuses = rig.sink.ofType<StatusMessage>();
    // Later lines index statuses[0], so a wrong count has to end the test here rather than merely
    // be recorded.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(static_cast<StatusMessage*>(statuses[0].getPointer())->status, 0);
    // The status comes before the first progress report.
    size_t status_at = 0, first_progress_at = 0;
    // Walking backwards makes the last assignment the smallest index, so first_progress_at ends on
    // the earliest progress message. If no progress message arrived, both indices stay 0 or the
    // status index is larger, and the strict comparison below fails as it should.
    for (size_t i = rig.sink.messages.size(); i-- > 0;)
    {
        if (rig.sink.messages[i].getPointer() == statuses[0].getPointer())
            status_at = i;
        if (dynamic_cast<BuildProgressMessage*>(rig.sink.messages[i].getPointer()))
            first_progress_at = i;
    }
    EXPECT_LT(status_at, first_progress_at);
    std::vector<std::pair<double, std::string>> progress;
    for (BuildProgressMessage* m : messagesOf<BuildProgressMessage>(rig.sink))
        progress.push_back({m->progress, m->text});
    const std::vector<std::pair<double, std::string>> expected = {
        {0.0, "Loading scene."},
        {0.2, "Building Camera."},
        {0.4, "Building world."},
        {0.6, "Allocating master buffer."},
        {0.8, "Allocating auxiliary buffers."}};
    // Compares the entire sequence, so an extra, missing or reordered step fails as surely as a
    // changed text. The fractions are compared exactly.
    EXPECT_EQ(progress, expected);

    // The internal image is larger than the output: 256 px becomes 264, a margin of 8 in total at
    // supersample factor 1. The resume test meets the same margin when a 200 px film is reported
    // as 208.
    for (const char* line :
         {"Settings:", "\tImage width: 256 px", "\tImage height: 256 px",
          "\tSupersample factor: 1", "\tInternal image width: 264 px",
          "\tInternal image height: 264 px", "\tVerbose: false",
          "\tMetropolis: false", "\tBidirectional: false", "\tAperture diffraction: false",
          "\tPost-process diffraction: true", "Num buffer layers: 1"})
        EXPECT_TRUE(rig.printed(line)) << line;
    EXPECT_TRUE(rig.printed("\tImage save period: " +
                            StringUtils::doubleToString(rig.driver->getSettings().image_save_period) +
                            " s"));
    EXPECT_TRUE(rig.printed("\tSplat filter: " + rig.driver->getSettings().splatter->name()));

    // The message's totals are checked against the World's own counts rather than against fixed
    // numbers, so an edit to the box text does not break them. The emitter count must also be
    // above zero, since a scene without a light is refused.
    const World& world = *rig.driver->getWorld();
    const std::vector<SceneInfoMessage*> infos = messagesOf<SceneInfoMessage>(rig.sink);
    ASSERT_EQ(infos.size(), 1u);
    const SceneInfoMessage& info = *infos[0];
    EXPECT_EQ(info.num_light_layers, world.getNumLayers());
    EXPECT_EQ(info.num_objects, static_cast<int32_t>(world.objects.size()));
    EXPECT_TRUE(world.getCameraObject().nonNull());
    EXPECT_TRUE(world.getCameraObject()->isCameraObject());
    // The camera object has to be in the ordinary object list, and once: a duplicate would also
    // inflate num_objects, which is compared with that list's size.
    EXPECT_EQ(std::count(world.objects.begin(), world.objects.end(), world.getCameraObject()), 1);
    EXPECT_EQ(info.num_dynamic_objects, world.countAnimatedObjects());
    EXPECT_EQ(info.num_emitting_objects, static_cast<int64_t>(world.countEmittingObjects()));
    EXPECT_GT(info.num_emitting_objects, 0);
    EXPECT_EQ(info.num_unique_triangles, static_cast<int32_t>(world.countUniqueTriangles()));
    EXPECT_EQ(info.num_triangles, static_cast<int64_t>(world.countTriangles()));
    EXPECT_EQ(info.num_materials, world.countUniqueMaterials());

    rig.driver->traceRayThroughPixel(TraceRayThroughPixelMessage(0.5, 0.5));
    const std::vector<TraceRayDoneMessage*> picks = messagesOf<TraceRayDoneMessage>(rig.sink);
    ASSERT_EQ(picks.size(), 1u);
    // The camera stands at z = 6.8 looking along -z, so a distance of 6.8916 puts the hit at about
    // z = -0.09, well in front of the back wall at z = -1. The autofocus test expects this same
    // distance, rounded to 6.892.
    EXPECT_NEAR(picks[0]->distance, 6.8916, 1e-3);
    EXPECT_EQ(picks[0]->object_uid, 303);
    EXPECT_EQ(picks[0]->material_uid, 101);
    // rfind with a start position of 0 can match at the beginning alone, so this is a prefix test.
    // The other report fields are searched for with a leading newline, which ties each to the
    // start of a line.
    EXPECT_EQ(picks[0]->report.rfind("Distance:", 0), 0u);
    EXPECT_NE(picks[0]->report.find("\nHit position:"), std::string::npos);
    EXPECT_NE(picks[0]->report.find("\nGeometric normal:"), std::string::npos);
    EXPECT_NE(picks[0]->report.find("\nuv 0:"), std::string::npos);
}

// Direct rays from inside the box: the object and the material slot of the surface hit, found
// through the merged object's tables when the walls were merged.
TEST(VestraDriverTest, PicksNameTheObjectAndMaterialSlotHit)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    ASSERT_EQ(rig.run(), "");

    // One ray and its expected answer. The distances follow from the box: from x = 0 the side
    // walls are 1.0 away, from z = 0.5 the back wall at z = -1 is 1.5 away, and from y = 1.0 the
    // light is 0.98 above, at y = 1.98.
    struct Case
    {
        double origin[3];
        double dir[3];
        double distance;
        int32_t object_uid;
        int32_t material_uid;
        // Position within the hit object's own material list, not a scene-wide number. Object 301
        // has several slots, so its three rays tell a correct slot from a constant 0.
        uint32_t material_index;
    };
    const Case cases[] = {
        {{0, 1.5, 0.5}, {-1, 0, 0}, 1.0, 301, 102, 1}, // left wall, the box's second slot
        {{0, 1.5, 0.5}, {1, 0, 0}, 1.0, 301, 103, 2},  // right wall, its third
        {{0, 1.5, 0.5}, {0, 0, -1}, 1.5, 301, 101, 0}, // back wall
        {{0, 1.0, 0.0}, {0, 1, 0}, 0.98, 304, 104, 0}, // the light, its object's only slot
    };
    for (const Case& c : cases)
    {
        TraceRayDoneMessage* m = pickOnce(rig, c.origin, c.dir);
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(m->distance, c.distance, 1e-4) << c.object_uid;
        EXPECT_EQ(m->object_uid, c.object_uid);
        EXPECT_EQ(m->material_uid, c.material_uid);
        EXPECT_EQ(m->material_index, c.material_index) << c.object_uid;
    }

    // Without the merged slot table nothing outside it is read: the index is 0.
    World& world = *rig.driver->getWorld();
    // Whether the walls were merged is up to the build, and without a merged object there is no
    // table to empty, so this part is conditional.
    if (world.merged_object != nullptr)
    {
        world.merged_material_owners.clear();
        // The right wall is chosen because its slot is normally 2, so an answer of 0 can only come
        // from the missing table. The object uid must still be 301, which shows that finding the
        // object does not depend on this table.
        TraceRayDoneMessage* m = pickOnce(rig, cases[1].origin, cases[1].dir);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->material_index, 0u);
        EXPECT_EQ(m->object_uid, 301);
    }
}

TEST(VestraDriverTest, PickMissesNearHitsAndSurfacesLookedThrough)
{
    ExternalTool::ScratchDir dir;
    Rig rig(withNodes(cornellBoxText(), std::string(kSphere) + kNullPlane), dir.path());
    ASSERT_EQ(rig.run(), "");

    // The sphere at 3.3 from the camera, behind the null-material veil 1.8 from it.
    rig.driver->traceRayThroughPixel(TraceRayThroughPixelMessage(0.5, 0.5));
    std::vector<TraceRayDoneMessage*> picks = messagesOf<TraceRayDoneMessage>(rig.sink);
    ASSERT_EQ(picks.size(), 1u);
    // The nearest point of the sphere is at z = 3 + 0.5 = 3.5, and 6.8 - 3.5 = 3.3. An answer of
    // 1.8 would mean that the pick had stopped at the veil.
    EXPECT_NEAR(picks[0]->distance, 3.3, 1e-4);
    EXPECT_EQ(picks[0]->object_uid, 401);
    EXPECT_NEAR(picks[0]->hit_position[2], 3.5, 1e-4);

    // Out of the open front: nothing.
    const double out_origin[3] = {0, 1, 4};
    // Starting at z = 4 and heading towards +z leaves the sphere, which ends at z = 3.5, behind
    // the ray and the veil at z = 5 ahead of it.
    const double out_dir[3] = {0, 0, 1};
    // The veil alone lies that way; it is looked through, so this is a miss.
    TraceRayDoneMessage* miss = pickOnce(rig, out_origin, out_dir);
    ASSERT_NE(miss, nullptr);
    // A miss is still answered, with a message of its own: distance 1000000, uids of -1, indices
    // of 0 and an empty report. A receiver has to test the uid or the distance, because index 0 is
    // also a valid slot for a real hit.
    EXPECT_EQ(miss->distance, 1000000.0);
    EXPECT_EQ(miss->object_uid, -1);
    EXPECT_EQ(miss->material_uid, -1);
    EXPECT_EQ(miss->primitive_index, 0u);
    EXPECT_EQ(miss->material_index, 0u);
    EXPECT_EQ(miss->hit_position[0], 0.0);
    EXPECT_EQ(miss->report, "");

    // 0.00005 in front of the back wall: the distance is clamped, the report is not.
    const double near_origin[3] = {0, 1, -0.99995};
    const double near_dir[3] = {0, 0, -1};
    TraceRayDoneMessage* near = pickOnce(rig, near_origin, near_dir);
    ASSERT_NE(near, nullptr);
    // The gap to the wall at z = -1 is 0.00005, below the smallest distance the message carries,
    // so the field reads exactly 0.0001.
    EXPECT_EQ(near->distance, 0.0001);
    const std::string report = near->report;
    ASSERT_EQ(report.rfind("Distance:", 0), 0u);
    // "Distance:" is nine characters long, so the number lies between offset 9 and the first
    // newline. It must fall strictly between 0 and 0.0001, which shows that the report was written
    // from the traced value and not from the clamped one.
    const double traced = std::atof(report.substr(9, report.find('\n') - 9).c_str());
    EXPECT_GT(traced, 0.0);
    EXPECT_LT(traced, 0.0001);
}

TEST(VestraDriverTest, NoPickAnswerBeforeTheSceneIsBuilt)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    ASSERT_EQ(rig.initialise(), std::nullopt);
    // Loading without building leaves a World in place but no scene ready to trace. Both kinds of
    // pick must then stay silent; even a miss message would be wrong, since a miss means that the
    // scene was searched.
    rig.load();
    const double origin[3] = {0, 1, 6.8};
    const double direction[3] = {0, 0, -1};
    rig.driver->traceRay(TraceRayMessage(origin, direction));
    rig.driver->traceRayThroughPixel(TraceRayThroughPixelMessage(0.5, 0.5));
    EXPECT_TRUE(rig.sink.ofType<TraceRayDoneMessage>().empty());
    EXPECT_FALSE(rig.driver->isSceneBuilt());
}

// Each bad scene, film or option stops the build with its own message, and the scene is not
// marked built.
TEST(VestraDriverTest, BuildFailuresAreReportedWithTheirTexts)
{
    const std::string box = cornellBoxText();
    const std::string no_light = replaced(
        box, "<base_emission><constant><rgb><rgb>17 12 4</rgb><gamma>1</gamma></rgb></constant></base_emission>",
        "");
    // Layers count from 0, so a light on layer 2 makes the scene need layers 0, 1 and 2. The film
    // for this case is made from the unedited box and has one layer, hence "Expected 3, received
    // 1".
    const std::string third_layer = replaced(box, "</base_emission>", "</base_emission><layer>2</layer>");
    // A scene, the text its film is made from, and the options, with the exact error that run
    // should return. The layer, width and height cases pass a film text of their own because the
    // mismatch arises only when film and scene come from different texts.
    struct Case
    {
        const char* name;
        std::string scene;
        std::string film;
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {"no light", no_light, "", {}, "Scene must contain at least one light source."},
        {"layers", third_layer, box, {},
         "Render buffer had incorrect number of layers for scene.  (Expected 3, received 1)"},
        {"width", box, replaced(box, "<width>256</width>", "<width>200</width>"), {},
         "Render buffer had incorrect width.  Render Buffer width: 200, renderer settings "
         "width: 256"},
        {"height", box, replaced(box, "<height>256</height>", "<height>100</height>"), {},
         "Render buffer had incorrect height.  Render Buffer height: 100, renderer settings "
         "height: 256"},
        {"threads", box, "", {"-t", "0"}, "Need to have at least one thread."},
    };
    for (const Case& c : cases)
    {
        ExternalTool::ScratchDir dir;
        Rig rig(c.scene, dir.path(), c.film);
        EXPECT_EQ(rig.run(c.options), c.message) << c.name;
        EXPECT_FALSE(rig.driver->isSceneBuilt()) << c.name;
        // The scene information goes out for a scene that was accepted, so a failed build must not
        // have sent it before the failure.
        EXPECT_TRUE(rig.sink.ofType<SceneInfoMessage>().empty()) << c.name;
    }
}

TEST(VestraDriverTest, MissingFontFailsTheBuild)
{
    ExternalTool::ScratchDir dir;
    ExternalTool::ScratchDir resources;
    // The resource directory is a scratch directory into which the test puts nothing, so no font
    // can be found there. Just the prefix is compared, because the rest of the text is not fixed
    // by this test.
    Rig rig(cornellBoxText(), dir.path(), "", resources.path());
    const std::string message = rig.run();
    EXPECT_EQ(message.rfind("TextDrawerExcep: ", 0), 0u) << message;
    EXPECT_FALSE(rig.driver->isSceneBuilt());
}

TEST(VestraDriverTest, ResumeChecksTheRawImageAndSeedsPastIt)
{
    ExternalTool::ScratchDir dir;
    const std::string box = cornellBoxText();

    // A raw image of the right film, with 1234 samples, 5 s and seed 7.
    const std::string good = dir.file("good.vri");
    const std::string narrow = dir.file("narrow.vri");
    {
        // The scope keeps each Rig alive while its film's layer buffers are being written, since
        // layers is a reference into maker's film.
        Rig maker(box, dir.file("a"));
        const LayerBuffers& layers = maker.render_buffer->getFilm()->getLayerBuffers();
        VriIO::write(layers, 256, 256, 1, good, 7, 1234.0, 5.0, "scene.vrs", "");
        Rig other(box, dir.file("b"), replaced(box, "<width>256</width>", "<width>200</width>"));
        VriIO::write(other.render_buffer->getFilm()->getLayerBuffers(), 200, 256, 1, narrow, 7,
                     1.0, 1.0, "scene.vrs", "");
    }
    const std::string junk = dir.write("junk.vri", "not a raw image");

    {
        Rig rig(box, dir.file("c"));
        // The sizes compared are the internal ones, margin included: the scene's 256 px gives 264
        // and the file's 200 px gives 208.
        EXPECT_EQ(rig.run({"-r", narrow}), "Resuming buffer width does not match: 264 vs 208");
        EXPECT_TRUE(rig.printed("Resuming with vestra image buffer '" + narrow + "'..."));
    }
    {
        Rig rig(box, dir.file("d"));
        const std::string message = rig.run({"-r", junk});
        EXPECT_EQ(message.rfind("Error while trying to resume with image buffer '" + junk + "': ", 0),
                  0u)
            << message;
        EXPECT_FALSE(rig.driver->isSceneBuilt());
    }
    // The passed seed wins only when it is past the saved seed + 1000000.
    const struct
    {
        int32_t passed;
        int32_t expected;
    } seeds[] = {{0, 1000007}, {1000006, 1000007}, {2000000, 2000000}};
    for (const auto& s : seeds)
    {
        Rig rig(box, dir.file("e" + std::to_string(s.passed)));
        EXPECT_EQ(rig.run({"-r", good}, &s.passed), "");
        EXPECT_EQ(rig.driver->getSeed(), s.expected);
        // The film's sequence number has to agree with the driver's seed, so a change to how the
        // seed is chosen must reach both.
        EXPECT_EQ(rig.render_buffer->getFilm()->scene_sequence, static_cast<uint64_t>(s.expected));
        EXPECT_EQ(rig.driver->getResumedRenderTime(), 5.0);
        EXPECT_EQ(rig.render_buffer->getFilm()->getFullSampleTotal(), 1234.0);
        // The 5 s read from the file are part of the total, and time spent since may already have
        // been added, so this is a lower bound while the resumed time above is exact.
        EXPECT_GE(rig.driver->getTotalRenderTime(), 5.0);
    }
}

TEST(VestraDriverTest, CancelDuringLoadingLeavesNoCamera)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    ASSERT_EQ(rig.initialise(), std::nullopt);
    // The callback is handed to load alone; initialise has already finished without it. After the
    // exception the World still exists, but neither its owning reference nor its plain camera
    // pointer may be left set.
    Always cancel;
    try
    {
        rig.load(&cancel);
        FAIL() << "no cancel";
    }
    catch (const VestraDriverExcep& e)
    {
        EXPECT_EQ(e.what(), "Cancelled");
    }
    EXPECT_TRUE(rig.driver->getWorld()->camera.isNull());
    EXPECT_EQ(rig.driver->getWorld()->camera_ptr, nullptr);
}

TEST(VestraDriverTest, MissingTexturesArriveInOneSortedMessage)
{
    ExternalTool::ScratchDir dir;
    std::string materials;
    // Listed out of alphabetical order on purpose: materials 110 to 112 get zeta, alpha and mid,
    // so sorted output cannot come from scene order by accident.
    const char* names[] = {"zeta.png", "alpha.png", "mid.png"};
    for (int i = 0; i < 3; ++i)
        materials += "<material><uid>" + std::to_string(110 + i) + "</uid><name>t" +
                     std::to_string(i) + "</name><diffuse><texture><path>" + dir.file(names[i]) +
                     "</path></texture><albedo><texture><texture_index>0</texture_index>"
                     "</texture></albedo></diffuse></material>";
    std::string box = withNodes(cornellBoxText(), materials);
    // The pattern runs across the model boundary up to uid 303, which singles out the last
    // material reference of the model just before it. Tabs and newlines are part of the match, so
    // reformatting the box text would break it.
    box = replaced(box, "<uid>101</uid>\n\t\t</materials>\n\t</model2>\n\t<model2>\n\t\t<uid>303",
                   "<uid>110</uid>\n\t\t</materials>\n\t</model2>\n\t<model2>\n\t\t<uid>303");
    // Every material used by some object: the tall block takes the first, the short one and the
    // light stay; the remaining two go to spheres.
    box = withNodes(box, "<sphere><uid>402</uid><material_uid>111</material_uid><center>0 1 3"
                         "</center><radius>0.1</radius></sphere><sphere><uid>403</uid>"
                         "<material_uid>112</material_uid><center>0 1.3 3</center><radius>0.1"
                         "</radius></sphere>");
    Rig rig(box, dir.path());
    ASSERT_EQ(rig.initialise(), std::nullopt);
    rig.load();
    const std::vector<AssetsMissingMessage*> missing = messagesOf<AssetsMissingMessage>(rig.sink);
    // Three missing files must give one message and not three. It is sent during load, so the
    // build is not needed here.
    ASSERT_EQ(missing.size(), 1u);
    std::vector<std::string> paths;
    for (size_t i = 0; i < missing[0]->paths.size(); ++i)
        paths.push_back(missing[0]->paths[i].toStdString());
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    const char* sorted_names[] = {"alpha.png", "mid.png", "zeta.png"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(paths[i].find(dir.file(sorted_names[i])), std::string::npos) << paths[i];
}

// The driver keeps settings of its own besides those in the World. Options are applied to the
// driver's copy, and the World goes on showing what the scene file said: 60 against 10 for
// halt_time, and 32 against a negative value for the samples per pixel.
TEST(VestraDriverTest, CommandLineOverridesChangeTheDriversSettingsOnly)
{
    const std::string box = replaced(cornellBoxText(), "<width>256</width>",
                                     "<width>256</width><halt_time>10</halt_time>");
    {
        ExternalTool::ScratchDir dir;
        Rig rig(box, dir.path());
        ASSERT_EQ(rig.initialise({"-halt", "60", "-haltspp", "32"}), std::nullopt);
        rig.load();
        EXPECT_EQ(rig.driver->getSettings().halt_time, 60.0);
        EXPECT_EQ(rig.driver->getSettings().halt_samples_per_pixel, 32.0);
        EXPECT_EQ(rig.driver->getWorld()->settings.halt_time, 10.0);
        EXPECT_LT(rig.driver->getWorld()->settings.halt_samples_per_pixel, 0.0);
    }
    {
        ExternalTool::ScratchDir dir;
        Rig rig(cornellBoxText(), dir.path());
        // This part uses the plain box, without the halt_time added above, so the 10 s limit comes
        // from --ptest. A save period of 1e9 s is more than 31 years, which in practice keeps
        // periodic saves out of the measurement.
        ASSERT_EQ(rig.run({"--ptest", "-t", "3"}), "");
        EXPECT_EQ(rig.driver->getSettings().halt_time, 10.0);
        EXPECT_EQ(rig.driver->getSettings().image_save_period, 1e9);
        EXPECT_EQ(rig.driver->getSettings().num_threads, 3);
        EXPECT_TRUE(rig.printed("**********Running performance test...************"));
        EXPECT_TRUE(rig.printed("Using 3 thread(s)."));
    }
}

TEST(VestraDriverTest, SpecialPassesClearTheIntegratorFlags)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    ASSERT_EQ(rig.initialise(), std::nullopt);
    rig.load();
    // A reference into the driver, so the flags set here are seen by build and its changes can be
    // read back afterwards, even when build throws. They are set after load and before build,
    // which is where they are cleared.
    RendererSettings& s = rig.driver->getSettings();
    s.gpu = true;
    s.material_id_tracer = true;
    s.metropolis = s.bidirectional = s.depth_pass = s.shadow_pass = true;
    try
    {
        rig.build();
    }
    catch (const VestraDriverExcep&)
    {
        // A machine without a GPU may refuse the build; the flags are settled before it.
    }
    EXPECT_FALSE(s.metropolis);
    EXPECT_FALSE(s.bidirectional);
    EXPECT_FALSE(s.depth_pass);
    EXPECT_FALSE(s.shadow_pass);
    for (const char* line : {"Tracing material IDs", "Forcing metropolis, bidirectional",
                             "Rendering with GPU acceleration", "Forcing bidirectional=false"})
        EXPECT_TRUE(rig.printed(line)) << line;
}

TEST(VestraDriverTest, StatisticsAndRenderTimeAcrossPauses)
{
    ExternalTool::ScratchDir dir;
    // 600 x 450 is 270000 pixels, so the 2.7e6 samples added below come to exactly 10 per pixel
    // and are printed as 2700k.
    const std::string box = replaced(replaced(cornellBoxText(), "<width>256</width>", "<width>600</width>"),
                                     "<height>256</height>", "<height>450</height>");
    Rig rig(box, dir.path());
    ASSERT_EQ(rig.run(), "");
    rig.render_buffer->getFilm()->addSamples(2.7e6);
    rig.driver->printRenderStats();
    const std::vector<std::string> lines = rig.lines();
    ASSERT_GE(lines.size(), 2u);
    // printRenderStats ends with two lines, so the totals are second from last and the rate is
    // last. The rate depends on the machine's speed, so its wording and consistency are tested but
    // not its value.
    EXPECT_EQ(lines[lines.size() - 2], "Done 2700k samples (10 samples per pixel) \n");
    const std::string& rate = lines.back();
    EXPECT_NE(rate.find(" samples / second ("), std::string::npos) << rate;
    const std::string rate_end = " microseconds / sample)\n";
    ASSERT_GT(rate.size(), rate_end.size());
    EXPECT_EQ(rate.substr(rate.size() - rate_end.size()), rate_end) << rate;
    // The two figures are reciprocals (per microsecond), each rounded.
    const double per_second = std::atof(rate.c_str());
    const double micros = std::atof(rate.substr(rate.find('(') + 1).c_str());
    EXPECT_NEAR(per_second * micros / 1e6, 1.0, 1e-3) << rate;

    // Pausing twice banks the running period once; a resume while running changes nothing.
    rig.driver->updateRenderTime(RenderControlMessage(RenderControlMessage::kPause));
    const double paused_total = rig.driver->getTotalRenderTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rig.driver->updateRenderTime(RenderControlMessage(RenderControlMessage::kStop));
    // Exact equality is right here: with no period running, the total is a stored sum, and the 30
    // ms slept while paused must not appear in it. The restart command below must not start the
    // clock either.
    EXPECT_EQ(rig.driver->getTotalRenderTime(), paused_total);
    rig.driver->updateRenderTime(RenderControlMessage(RenderControlMessage::kRestart));
    EXPECT_EQ(rig.driver->getTotalRenderTime(), paused_total);
    rig.driver->updateRenderTime(RenderControlMessage(RenderControlMessage::kResume));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // If this second resume started a new period, the 30 ms already run would be lost and the
    // total would fall back to about paused_total. The bound of 0.025 sits just under the sleep,
    // and the 5 s ceiling leaves room for a slow machine.
    rig.driver->updateRenderTime(RenderControlMessage(RenderControlMessage::kResume));
    const double running = rig.driver->getTotalRenderTime();
    EXPECT_GE(running, paused_total + 0.025);
    EXPECT_LT(running, paused_total + 5.0);
}

TEST(VestraDriverTest, PrintAddsALineEndAndPrintStrDoesNot)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    rig.driver->print("abc");
    rig.driver->printStr("abc");
    const std::vector<std::string> lines = rig.lines();
    // Exactly two lines also means that constructing the driver printed nothing, unlike the case
    // below where the cache directory cannot be made.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "abc\n");
    EXPECT_EQ(lines[1], "abc");
}

TEST(VestraDriverTest, AutofocusTakesTheCentreDistance)
{
    const std::string box = replaced(cornellBoxText(), "<focus_distance>6.8</focus_distance>",
                                     "<focus_distance>6.8</focus_distance><autofocus>true</autofocus>");
    {
        ExternalTool::ScratchDir dir;
        Rig rig(box, dir.path());
        ASSERT_EQ(rig.run(), "");
        // The centre pick's 6.8916 replaces the 6.8 given in the scene and is printed to three
        // decimals.
        EXPECT_TRUE(rig.printed("AutoFocus: setting camera focus distance to 6.892 m."));
    }
    {
        // Turned away from the box, the camera sees nothing.
        ExternalTool::ScratchDir dir;
        Rig rig(replaced(box, "<forwards>0 0 -1</forwards>", "<forwards>0 0 1</forwards>"),
                dir.path());
        ASSERT_EQ(rig.run(), "");
        // With nothing in view, the focus becomes the same 1000000 that a missed pick reports; the
        // build still succeeds.
        EXPECT_TRUE(rig.printed("AutoFocus: setting camera focus distance to 1000000.0 m."));
    }
}

// One-shot commands answer a status for the owner to return; nothing ends the process.
TEST(VestraDriverTest, OneShotsAnswerTheirStatus)
{
    ExternalTool::ScratchDir dir;
    const std::string box = cornellBoxText();
    {
        // A scene of the box packs whole.
        Rig rig(box, dir.file("pack"));
        const std::string archive = dir.file("box.zip");
        // A value from initialise is an exit status and means that the command is finished;
        // nullopt means that load and build should follow. No World exists afterwards, because
        // packing does not load the scene into the driver.
        EXPECT_EQ(rig.initialise({"--pack", rig.scene_path, archive}), std::optional<int>(0));
        EXPECT_EQ(rig.driver->getWorld(), nullptr);
        // unzip -t reads the archive through and checks its entries, so the test machine needs
        // unzip on its path.
        EXPECT_EQ(ExternalTool::run("unzip -tq '" + archive + "' >/dev/null 2>&1").exit_status, 0);
    }
    {
        // An archive without its texture is not a success.
        Rig rig(withNodes(box, "<material><uid>120</uid><name>gone</name><diffuse><texture><path>" +
                                   dir.file("gone.png") +
                                   "</path></texture><albedo><texture><texture_index>0"
                                   "</texture_index></texture></albedo></diffuse></material>"),
                dir.file("pack2"));
        // Packing with a missing texture returns 1 and does not throw, and the file has to be
        // named on a "Missing asset: " line so that the user can tell what was left out.
        EXPECT_EQ(rig.initialise({"--pack", rig.scene_path, dir.file("part.zip")}),
                  std::optional<int>(1));
        bool listed = false;
        for (const std::string& l : rig.lines())
            listed = listed || (l.rfind("Missing asset: ", 0) == 0 && l.find("gone.png") != std::string::npos);
        EXPECT_TRUE(listed);
    }
    {
        Rig rig(box, dir.file("speed"));
        EXPECT_EQ(rig.initialise({"--buildspeedtest"}), std::optional<int>(0));
    }
    {
        Rig rig(box, dir.file("meta"));
        try
        {
            rig.initialise({"--dumpmetadata", dir.file("none.png")});
            FAIL() << "no error";
        }
        catch (const VestraDriverExcep& e)
        {
            // An unreadable image is reported by exception here, with the type of the underlying
            // error as a prefix, whereas --diff below answers status 1 when its input files are
            // absent.
            EXPECT_EQ(e.what().rfind("ImFormatExcep: ", 0), 0u) << e.what();
        }
    }
    {
        Rig rig(box, dir.file("diff"));
        EXPECT_EQ(rig.initialise({"--diff", dir.file("a.png"), dir.file("b.png"), dir.file("c.png"), "1"}),
                  std::optional<int>(1));
    }
}

TEST(VestraDriverTest, UncreatableCacheDirectoryWarnsOnce)
{
    ExternalTool::ScratchDir dir;
    const std::string blocker = dir.write("file", "x");
    Rig rig(cornellBoxText(), dir.file("scene"), "", PlatformUtils::getResourceDirectoryPath(),
            FileUtils::join(blocker, "cache"));
    const std::vector<std::string> lines = rig.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Warning: ", 0), 0u);
}

TEST(VestraDriverTest, CacheDirectoriesAreMadeInOrderAndStopAtAFailure)
{
    ExternalTool::ScratchDir dir;
    const std::string cache = dir.file("cache");
    FileUtils::createDirIfDoesNotExist(cache);
    // A dangling link where the second directory belongs stops the sequence there.
    ASSERT_EQ(symlink(dir.file("nowhere/at/all").c_str(),
                      FileUtils::join(cache, "client_network_cache").c_str()),
              0);
    VestraDriver::createCacheDirectories(cache, nullptr);
    EXPECT_TRUE(FileUtils::fileExists(FileUtils::join(cache, "tree_cache")));
    EXPECT_FALSE(FileUtils::fileExists(FileUtils::join(cache, "server_network_cache")));
    EXPECT_FALSE(FileUtils::fileExists(FileUtils::join(cache, "app_diffr_cache")));
}

TEST(VestraDriverTest, NoScenePathIsAnError)
{
    ExternalTool::ScratchDir dir;
    Rig rig(cornellBoxText(), dir.path());
    // A second driver with an empty scene path borrows the rig's render buffer, data managers and
    // sink, so the rig must outlive it. The error comes from initialise, since no option here
    // makes the command complete without a scene.
    RefPtr<VestraDriver> pathless(new VestraDriver(PlatformUtils::getResourceDirectoryPath(),
                                                   dir.path(), "", dir.file("cache"),
                                                   *rig.render_buffer, rig.data_managers,
                                                   rig.sink));
    try
    {
        pathless->initialise(parseProgramArguments({"vestra"}));
        FAIL() << "no error";
    }
    catch (const VestraDriverExcep& e)
    {
        EXPECT_EQ(e.what(), "No Scene file path specified.");
    }
}

TEST(VestraDriverTest, MetadataDumpAndDifferenceImages)
{
    ExternalTool::ScratchDir dir;
    const std::vector<unsigned char> grey(8 * 8 * 3, 100), lighter(8 * 8 * 3, 140);
    const std::string a = dir.file("a.png"), b = dir.file("b.png");
    // The keys are given out of order and one value is empty. The dump is expected in name order,
    // and the empty value still prints its key, colon and space.
    PNGEncoder::write(Bitmap(8, 8, 3, grey.data()), {{"zebra", "1"}, {"Apple", "two words"}, {"mid", ""}},
                      a);
    PNGEncoder::writePlain(Bitmap(8, 8, 3, lighter.data()), b);
    {
        Rig rig(cornellBoxText(), dir.file("meta"));
        EXPECT_EQ(rig.initialise({"--dumpmetadata", a}), std::optional<int>(0));
        std::vector<std::string> lines = rig.lines();
        ASSERT_GE(lines.size(), 4u);
        // Keeps the last four lines, so anything printed earlier does not matter. The size check
        // above must come first, because end() - 4 on a shorter vector is undefined.
        lines.erase(lines.begin(), lines.end() - 4);
        EXPECT_EQ(lines, (std::vector<std::string>{"------------ Metadata --------------\n",
                                                   "Apple: two words\n", "mid: \n", "zebra: 1\n"}));
    }
    {
        // With a scene the difference image comes first and the render goes on.
        Rig rig(cornellBoxText(), dir.file("diff"));
        const std::string out = dir.file("d.png");
        EXPECT_EQ(rig.run({"--diff", a, b, out, "2"}), "");
        EXPECT_TRUE(FileUtils::fileExists(out));
        EXPECT_TRUE(rig.driver->isSceneBuilt());
    }
    {
        // Without one the difference image is the whole command.
        Rig rig(cornellBoxText(), dir.file("diff2"));
        RefPtr<VestraDriver> pathless(new VestraDriver(PlatformUtils::getResourceDirectoryPath(),
                                                       dir.path(), "", dir.file("cache"),
                                                       *rig.render_buffer, rig.data_managers,
                                                       rig.sink));
        const std::string out = dir.file("e.png");
        // The same option that let the render continue above now returns status 0, because the
        // empty scene path leaves nothing to render. The null World confirms that no scene was
        // loaded.
        EXPECT_EQ(pathless->initialise(parseProgramArguments({"vestra", "--diff", a, b, out, "1"})),
                  std::optional<int>(0));
        EXPECT_TRUE(FileUtils::fileExists(out));
        EXPECT_EQ(pathless->getWorld(), nullptr);
    }
}
