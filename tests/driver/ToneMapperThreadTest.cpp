// The tone mapper through both of its sides: the host object and the library object it drives,
// whose passes and updates run on a worker thread; passes are held by a hook where a test needs
// work queued behind a running pass (and setFloatBuffer is called from a std::thread).

#include "host/ToneMapper.h"

#include "api/host/Lock.h"
#include "driver/ToneMapperDLLAPI.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "graphics/Image.h"
#include "graphics/Image4f.h"
#include "renderer/film/PostProDiffraction.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/ToneMapper.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "tests/driver/ToneMapperTestScene.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace
{

using ToneMapperTestScene::makeContext;
using ToneMapperTestScene::makeScene;
using ToneMapperTestScene::Scene;
using ToneMapperTestScene::SceneSetup;
using Vestra::Reference;
using Vestra::String;

// A buffer that is left out is passed as a null reference. The scene still holds both buffers, so
// a test can check that an unattached one was not touched.
Reference<Vestra::ToneMapper> makeToneMapper(Scene& s, bool with_uint8 = true,
                                             bool with_float = true)
{
    return new Vestra::ToneMapper(makeContext(), s.render_buffer,
                                  with_uint8 ? s.uint8_buffer : Reference<Vestra::UInt8Buffer>(),
                                  with_float ? s.float_buffer : Reference<Vestra::FloatBuffer>());
}

// Gives a reference to the library object's own state, not a copy, so a test that keeps it sees
// what later passes and updates change. It throws because the ASSERT macros of GoogleTest only
// work in functions that return void.
Vestra::ToneMapperState& stateOf(const Reference<Vestra::ToneMapper>& tm)
{
    auto* lib = dynamic_cast<Vestra::ToneMapperDLLAPI*>(tm->getLibraryObject());
    if (lib == nullptr)
        throw std::runtime_error("no library tone mapper");
    return lib->getState();
}

// The result is the tone mapper's own code: the tests below expect 0 for success, 1 for a missing
// or wrong node and 4 for a failed buffer allocation.
int update(const Reference<Vestra::ToneMapper>& tm, const Scene& s)
{
    return tm->update(s.tonemapping, s.settings, s.camera);
}

// Holds every pass that reaches the hook until released.
class PassGate
{
public:
    // Called on the worker through the pass hook. The count is raised and announced before the
    // wait, and the wait gives up the mutex, so waitForEntered and release can get in while the
    // pass is held.
    void enter()
    {
        std::unique_lock<std::mutex> lock(m);
        ++entered;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    // The time limit turns a pass that never starts into a failure instead of a hang. A failing
    // ASSERT leaves only this method, not the test that called it.
    void waitForEntered(int n)
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered >= n; }));
    }
    // Opens the gate for good: open is not reset, so passes that reach the hook later go straight
    // through.
    void release()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }

private:
    // Guards entered and open; both are read and written only while it is held.
    std::mutex m;
    std::condition_variable cv;
    // Counts arrivals and is not lowered when a pass leaves.
    int entered = 0;
    bool open = false;
};

// Polls with 20000 sleeps of at least 1 ms, so it gives up after 20 seconds or a little more. The
// final ASSERT asks once more and, when it fails, returns from this helper only.
void waitUntilDone(const Reference<Vestra::ToneMapper>& tm)
{
    for (int i = 0; i < 20000 && !tm->isToneMappingDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(tm->isToneMappingDone());
}

} // namespace

TEST(ToneMapperTest, APassAskedForBeforeAnyUpdateDoesNothing)
{
    Scene s = makeScene(SceneSetup());
    Reference<Vestra::ToneMapper> tm = makeToneMapper(s);
    ASSERT_TRUE(tm->getErrorMessage().empty()) << tm->getErrorMessage().toStdString();
    // Without settings from an update the request must be dropped rather than queued, so the tone
    // mapper counts as done straight away.
    tm->startToneMapping();
    EXPECT_TRUE(tm->isToneMappingDone());
    EXPECT_FALSE(tm->takeImageUpdated());
    tm->toneMapAndWait();
    EXPECT_FALSE(tm->takeImageUpdated());
    EXPECT_EQ(stateOf(tm).num_passes_run.load(), 0);
    // The buffer gets its size from a successful update, so here it still has none.
    EXPECT_EQ(s.uint8_buffer->getWidth(), 0u);
}

TEST(ToneMapperTest, ImageUpdatedIsTakenOncePerCompletedPass)
{
    Scene s = makeScene(SceneSetup());
    Reference<Vestra::ToneMapper> tm = makeToneMapper(s);
    ASSERT_EQ(update(tm, s), 0);
    for (int pass = 0; pass < 3; ++pass)
    {
        tm->toneMapAndWait();
        EXPECT_TRUE(tm->takeImageUpdated()) << pass;
        EXPECT_FALSE(tm->takeImageUpdated()) << pass;
    }
    // The second request neither replaces nor merges with the first: three passes from the loop
    // and these two make the five counted below.
    tm->startToneMapping();
    tm->startToneMapping();
    waitUntilDone(tm);
    // Two passes, one flag.
    EXPECT_TRUE(tm->takeImageUpdated());
    EXPECT_FALSE(tm->takeImageUpdated());
    EXPECT_EQ(stateOf(tm).num_passes_run.load(), 5);
}

TEST(ToneMapperTest, AnUpdateCancelsTheUpdatesAndPassesWaitingBehindARunningPass)
{
    Scene s = makeScene(SceneSetup());
    Reference<Vestra::ToneMapper> tm = makeToneMapper(s);
    ASSERT_EQ(update(tm, s), 0);
    // One update and one pass are finished first, so the counts below start from a known 1 and 1,
    // and the image flag is already taken.
    tm->toneMapAndWait();
    ASSERT_TRUE(tm->takeImageUpdated());
    Vestra::ToneMapperState& state = stateOf(tm);
    ASSERT_EQ(state.num_updates_run.load(), 1);
    ASSERT_EQ(state.num_passes_run.load(), 1);

    PassGate gate;
    state.pass_hook = [&] { gate.enter(); };
    tm->startToneMapping();
    // The pass must be running, not merely queued, before the next update is made; a queued pass
    // would be cancelled along with the rest.
    gate.waitForEntered(1);

    // Waiting behind the held pass: an update to scale 2, then a pass.
    s.tonemapping->scale = 2.0;
    // A result of 0 means the update was accepted. It has not run yet, as the worker is still held
    // in the hook.
    ASSERT_EQ(update(tm, s), 0);
    tm->startToneMapping();
    // The second update cancels both.
    s.tonemapping->scale = 4.0;
    ASSERT_EQ(update(tm, s), 0);
    // With the pass held inside the hook, nothing may be reported as finished and no image as
    // ready.
    EXPECT_FALSE(tm->isToneMappingDone());
    EXPECT_FALSE(tm->takeImageUpdated());

    gate.release();
    waitUntilDone(tm);
    EXPECT_TRUE(tm->takeImageUpdated()) << "the held pass ran to its end";
    // One pass from the start of the test and the held one make 2; the cancelled pass would have
    // made it 3.
    EXPECT_EQ(state.num_passes_run.load(), 2) << "the waiting pass was cancelled";
    EXPECT_EQ(state.num_updates_run.load(), 2) << "only the second update ran";
    // The settings are looked at only after the wait, because updates write them on the worker
    // thread.
    const auto* linear = dynamic_cast<const LinearToneMapper*>(state.settings.tone_mapper.getPointer());
    ASSERT_NE(linear, nullptr);
    // A scale of 2 here would mean that the cancelled update was the last to be applied.
    EXPECT_EQ(linear->getScale(), 4.0f);
    // The flag was taken above, and the update that ran after the held pass must not raise it
    // again.
    EXPECT_FALSE(tm->takeImageUpdated());
}

TEST(ToneMapperTest, SetFloatBufferWaitsForARunningPass)
{
    Scene s = makeScene(SceneSetup());
    // Starts with no float buffer attached, so the state's pointer is null until the setter gets
    // through.
    Reference<Vestra::ToneMapper> tm = makeToneMapper(s, true, false);
    ASSERT_EQ(update(tm, s), 0);
    Vestra::ToneMapperState& state = stateOf(tm);
    PassGate gate;
    state.pass_hook = [&] { gate.enter(); };
    tm->startToneMapping();
    gate.waitForEntered(1);

    std::atomic<bool> returned{false};
    // setFloatBuffer is expected to block, and this thread has to stay free to open the gate, so
    // the call needs a thread of its own.
    std::thread setter(
        [&]
        {
            tm->setFloatBuffer(s.float_buffer);
            returned = true;
        });
    // A setter that waits properly cannot return during this sleep however long it lasts, so a
    // slow machine cannot make the check fail. The length only decides how readily an early return
    // is noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(state.float_buffer, nullptr);
    gate.release();
    // Joining first means that the setter has finished and its writes are visible before the state
    // and the buffer are read.
    setter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(state.float_buffer, s.float_buffer.getPointer());
    // The newly attached buffer takes the 12x8 size of the earlier update; no further update is
    // needed.
    EXPECT_EQ(s.float_buffer->getWidth(), 12u);
    EXPECT_EQ(s.float_buffer->getHeight(), 8u);
}

TEST(ToneMapperTest, UpdateChecksTheNodesInOrderAndALaterGoodUpdateClearsTheError)
{
    Scene s = makeScene(SceneSetup());
    Reference<Vestra::ToneMapper> tm = makeToneMapper(s);
    const Vestra::SceneNodeRef none;
    struct Case
    {
        Vestra::SceneNodeRef tonemapping, settings, camera;
        const char* message;
    };
    // Where several nodes are missing, the message shows which is checked first: camera, then
    // render settings, then tone mapping. The first row lacks all three and names the camera; the
    // third lacks two and names the render settings.
    const Case cases[] = {
        {none, none, none, "ToneMapperDLLAPI: Camera node is invalid."},
        {s.tonemapping, s.settings, none, "ToneMapperDLLAPI: Camera node is invalid."},
        {none, none, s.camera, "ToneMapperDLLAPI: Rendersettings node is invalid."},
        {s.tonemapping, none, s.camera, "ToneMapperDLLAPI: Rendersettings node is invalid."},
        {none, s.settings, s.camera, "ToneMapperDLLAPI: Tonemapping node is invalid."},
        // A node of the wrong kind counts as missing.
        {s.tonemapping, s.settings, s.settings, "ToneMapperDLLAPI: Camera node is invalid."},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(tm->update(c.tonemapping, c.settings, c.camera), 1) << c.message;
        EXPECT_EQ(tm->getErrorMessage().toStdString(), c.message);
        // No update has succeeded yet, so there are no older settings that this pass could fall
        // back on.
        tm->toneMapAndWait();
        EXPECT_FALSE(tm->takeImageUpdated()) << "nothing was queued: " << c.message;
    }
    // The same tone mapper is used again, so this shows that the failures leave nothing behind
    // that blocks a good update.
    EXPECT_EQ(update(tm, s), 0);
    EXPECT_TRUE(tm->getErrorMessage().empty());
    tm->toneMapAndWait();
    EXPECT_TRUE(tm->takeImageUpdated());
}

TEST(ToneMapperTest, BufferAllocationFailuresGiveCodeFourWithTheSizes)
{
    struct Case
    {
        bool with_uint8, with_float;
        const char* message;
    };
    // 300000 x 300000 is 90,000,000,000 pixels, at 4 bytes each for the 8-bit buffer and 16 for
    // four floats. With both buffers attached the message names the 8-bit one, which shows that it
    // is allocated first.
    const Case cases[] = {
        {true, true, "Failed to allocate uint8 buffer, res 300000x300000, 360000000000 B"},
        {false, true, "Failed to allocate float buffer, res 300000x300000, 1440000000000 B"},
    };
    for (const Case& c : cases)
    {
        Scene s = makeScene(SceneSetup());
        Reference<Vestra::ToneMapper> tm = makeToneMapper(s, c.with_uint8, c.with_float);
        // A good update first gives the buffers their 12x8 storage, which the failing one must
        // leave alone.
        ASSERT_EQ(update(tm, s), 0);
        // The size is changed on a clone, so the scene's own settings node keeps its 12x8.
        Reference<Vestra::SceneNodeRenderSettings> huge(
            static_cast<Vestra::SceneNodeRenderSettings*>(s.settings->clone().getPointer()));
        huge->width.set(300000);
        huge->height.set(300000);
        EXPECT_EQ(tm->update(s.tonemapping, huge, s.camera), 4) << c.message;
        EXPECT_EQ(tm->getErrorMessage().toStdString(), c.message);
        // The buffers keep their storage.
        if (c.with_uint8)
        {
            EXPECT_EQ(s.uint8_buffer->getWidth(), 12u);
        }
        // The float buffer is attached in both cases, so this check needs no condition.
        EXPECT_EQ(s.float_buffer->getWidth(), 12u);
        // A pass asked for after the failure must still come to an end; its image is not checked.
        tm->toneMapAndWait();
    }
}

// film / samples x layer gain x scale, through the white balance, as numpy computes it.
TEST(ToneMapperTest, LinearFloatOutputMatchesTheNumpyReference)
{
    // The three gains differ, so swapped channels would show up against the reference.
    SceneSetup setup;
    setup.gain[0] = 0.5;
    setup.gain[1] = 1.0;
    setup.gain[2] = 2.0;
    setup.film_max = 0.4f;
    setup.linear_scale = 1.5;
    setup.samples = 2 * 20 * 16; // image scale 1/2
    Scene s = makeScene(setup);
    Reference<Vestra::ToneMapper> tm = makeToneMapper(s);
    ASSERT_EQ(update(tm, s), 0);
    tm->toneMapAndWait();
    ASSERT_TRUE(tm->takeImageUpdated());

    const MasterBuffer& film = s.film();
    const Image& layer = film.getLayerBuffers().layers[0].image;
    // 20x16 is the 12x8 image with a border of 4 pixels on every side.
    ASSERT_EQ(layer.width(), 20u);
    ASSERT_EQ(layer.height(), 16u);
    ExternalTool::ScratchDir dir;
    std::vector<float> film_values;
    // Written as packed r, g, b floats, row after row: 320 pixels give 960 floats, or 3840 bytes.
    for (size_t i = 0; i < layer.width() * layer.height(); ++i)
    {
        film_values.push_back(layer.getPixel(i).r);
        film_values.push_back(layer.getPixel(i).g);
        film_values.push_back(layer.getPixel(i).b);
    }
    dir.write("film.bin", film_values.data(), film_values.size() * sizeof(float));
    const Vestra::ToneMapperState& state = stateOf(tm);
    std::ostringstream matrix;
    // 17 significant digits are enough for a double to survive the trip through text unchanged.
    matrix.precision(17);
    for (int i = 0; i < 9; ++i)
    {
        // With no converter in the state the identity matrix is used: i % 4 is 0 at 0, 4 and 8,
        // the diagonal of a 3x3 matrix.
        const double m = state.settings.colour_space_converter.nonNull()
                             ? state.settings.colour_space_converter->combined.e[i]
                             : (i % 4 == 0 ? 1.0 : 0.0);
        matrix << (i ? "," : "") << m;
    }
    // The scale, the gains and the sample count are repeated here as arguments, so a change to the
    // setup above must be made here too.
    const std::string command = "/usr/bin/python3 " VESTRA_SOURCE_DIR
                                "/tests/driver/tone_mapper_reference.py " +
                                dir.file("film.bin") + " 20 16 4 " + std::to_string(2 * 20 * 16) +
                                " 1.5 0.5,1,2 " + matrix.str();
    const ExternalTool::Result r = ExternalTool::run(command);
    ASSERT_EQ(r.exit_status, 0) << r.output;
    std::istringstream expected(r.output);
    ASSERT_EQ(s.float_buffer->getWidth(), 12u);
    ASSERT_EQ(s.float_buffer->getHeight(), 8u);
    const float* out = s.float_buffer->getData();
    size_t checked = 0, lit = 0;
    for (size_t i = 0; i < 12 * 8 * 4; ++i)
    {
        double e;
        // Reading fails, and ends the test, if the script prints fewer than the 384 values needed.
        ASSERT_TRUE(expected >> e) << i;
        // The tolerance has a fixed and a relative part: 1e-5 near zero, 2e-5 at a value of 1.
        EXPECT_NEAR(out[i], e, 1e-5 + 1e-5 * std::fabs(e)) << "float " << i;
        ++checked;
        // Counts reference values well away from 0 and 1. Clamped values would agree even if a
        // gain or the scale were wrong.
        lit += (e > 0.05 && e < 0.95) ? 1 : 0;
    }
    EXPECT_EQ(checked, 384u);
    EXPECT_GT(lit, 100u) << "the reference values must not all be clamped";
}

TEST(ToneMapperTest, NonLinearFloatOutputRaisesColourNotAlphaToThePower1point1)
{
    SceneSetup setup;
    setup.foreground_alpha = true;
    setup.film_max = 0.6f;
    setup.samples = 2 * 20 * 16; // image scale 1/2, so alpha keeps values between 0 and 1
    Scene s = makeScene(setup);
    // Changed on the node before the update, because the update is what carries it into the
    // state's settings.
    s.tonemapping->tone_mapper_type = Vestra::SceneNodeTonemapping::ToneMapperType::Filmic;
    // Without an 8-bit buffer the pass leaves its image in the state as the pipeline made it.
    Reference<Vestra::ToneMapper> tm = makeToneMapper(s, false, true);
    ASSERT_EQ(update(tm, s), 0);
    tm->toneMapAndWait();
    const Vestra::ToneMapperState& state = stateOf(tm);
    // The power is applied only for tone mappers that report non-linear output, so the test makes
    // sure it has one.
    ASSERT_TRUE(state.settings.tone_mapper->hasNonLinearOutput());
    const Image4f& image = state.image;
    ASSERT_EQ(image.width(), 12u);
    const float* floats = s.float_buffer->getData();
    size_t partial = 0, mid_colour = 0;
    for (size_t i = 0; i < 12 * 8; ++i)
    {
        const Vec4f& p = image.getPixel(i);
        for (int c = 0; c < 3; ++c)
        {
            // For example, 0.5 in the image must come out as about 0.467 in the float buffer.
            EXPECT_NEAR(floats[4 * i + c], std::pow(p[c], 1.1f), 1e-6f) << i << " " << c;
            mid_colour += (p[c] > 0.1f && p[c] < 0.9f) ? 1 : 0;
        }
        // Compared exactly, since alpha is to be passed on without any arithmetic.
        EXPECT_EQ(floats[4 * i + 3], p[3]) << "alpha of pixel " << i;
        partial += (p[3] > 0.0f && p[3] < 1.0f) ? 1 : 0;
    }
    EXPECT_GT(partial, 10u) << "alpha^1.1 differs from alpha only between 0 and 1";
    EXPECT_GT(mid_colour, 50u) << "x^1.1 differs from x only away from 0 and 1";
}

struct PreviewCase
{
    int block;       // the film's preview block size
    uint32_t d;      // block / super-sample factor
    uint32_t w, h;   // tone-mapped size
};

TEST(ToneMapperTest, PreviewsToneMapReducedAndReplicateBlocksIntoTheUInt8Buffer)
{
    // The super-sample factor below is 2, so blocks of 4 and 6 give d = 2 and 3. The reduced sizes
    // round up: 601 / 2 gives 301 and 451 / 2 gives 226, while 601 / 3 gives 201 and 451 / 3 gives
    // 151.
    const PreviewCase cases[] = {{4, 2, 301, 226}, {6, 3, 201, 151}};
    for (const PreviewCase& c : cases)
    {
        SceneSetup setup;
        setup.width = 601;
        setup.height = 451;
        setup.ss = 2;
        setup.preview_layers = true;
        Scene s = makeScene(setup);
        Reference<Vestra::ToneMapper> tm = makeToneMapper(s);
        ASSERT_EQ(update(tm, s), 0);
        {
            // Filled after the update, which gives the buffer its storage, with a value that no
            // tone-mapped colour would have, so any write by the preview pass shows.
            Vestra::Lock lock(s.float_buffer->mutex);
            for (size_t i = 0; i < s.float_buffer->getSize(); ++i)
                s.float_buffer->getData()[i] = -7.0f;
        }
        {
            ::Lock a(s.film().imageMutex);
            // Set after the update and under the film's mutex, so the pass itself has to pick up
            // the preview scale.
            s.film().setPreviewScale(uint32_t(c.block));
        }
        tm->toneMapAndWait();
        ASSERT_TRUE(tm->takeImageUpdated()) << c.block;

        const Image4f& image = stateOf(tm).image; // display values after the conversion
        ASSERT_EQ(image.width(), c.w) << c.block;
        ASSERT_EQ(image.height(), c.h) << c.block;
        const Bitmap& bitmap = *s.uint8_buffer->bitmap;
        ASSERT_EQ(bitmap.width(), 601u);
        ASSERT_EQ(bitmap.height(), 451u);
        ASSERT_EQ(bitmap.getBytesPP(), 4u);
        // Mismatches are counted rather than checked one by one, as a fault could otherwise print
        // over a million messages (601 x 451 x 4 bytes).
        size_t mismatches = 0;
        std::set<uint32_t> distinct;
        for (uint32_t y = 0; y < 451; ++y)
            for (uint32_t x = 0; x < 601; ++x)
            {
                // Integer division finds the reduced pixel that covers x, y. With d = 2, columns 0
                // and 1 share pixel 0, and the last column, 600, uses pixel 300, the last of 301.
                const Vec4f& p = image.getPixel(x / c.d, y / c.d);
                const unsigned char* q = bitmap.getPixel(x, y);
                // The expected byte is cut off, not rounded: 1.0 gives 255 and 0.5 gives 127.95,
                // so 127.
                for (int k = 0; k < 4; ++k)
                    mismatches += q[k] != (unsigned char)(int)(p[k] * 255.9f) ? 1 : 0;
                // Samples every seventh pixel both ways. Many different colours must turn up, or a
                // flat image could match without proving anything.
                if (x % 7 == 0 && y % 7 == 0)
                {
                    uint32_t word;
                    // Copying the bytes avoids reading them through a pointer of another type.
                    std::memcpy(&word, q, 4);
                    distinct.insert(word);
                }
            }
        EXPECT_EQ(mismatches, 0u) << c.block;
        EXPECT_GT(distinct.size(), 100u) << c.block;
        // The float buffer keeps its full size, and the loop below finds the fill value in every
        // element.
        EXPECT_EQ(s.float_buffer->getWidth(), 601u);
        for (size_t i = 0; i < s.float_buffer->getSize(); ++i)
            ASSERT_EQ(s.float_buffer->getData()[i], -7.0f) << "float buffer untouched";
    }
}

TEST(ToneMapperTest, PassesWriteOnlyTheBuffersThatAreAttached)
{
    for (int which = 0; which < 2; ++which)
    {
        Scene s = makeScene(SceneSetup());
        // The first round attaches only the 8-bit buffer, the second only the float buffer.
        const bool with_uint8 = which == 0;
        Reference<Vestra::ToneMapper> tm = makeToneMapper(s, with_uint8, !with_uint8);
        ASSERT_EQ(update(tm, s), 0);
        tm->toneMapAndWait();
        EXPECT_TRUE(tm->takeImageUpdated());
        // The scene still holds the buffer that was not attached, and its width of 0 shows that
        // neither the update nor the pass reached it.
        EXPECT_EQ(s.uint8_buffer->getWidth(), with_uint8 ? 12u : 0u);
        EXPECT_EQ(s.float_buffer->getWidth(), with_uint8 ? 0u : 12u);
    }
}

namespace
{
// A film of faint noise with one bright pixel in the middle, seen through a small circular
// opening whose diffraction pattern spans a few pixels; post-process diffraction as asked.
Scene diffractionScene(bool aperture_diffraction, bool post_process_diffraction)
{
    SceneSetup setup;
    setup.width = 96;
    setup.height = 64;
    setup.film_max = 0.05f;
    Scene s = makeScene(setup);
    s.settings->aperture_diffraction.set(aperture_diffraction);
    s.settings->post_process_diffraction.set(post_process_diffraction);
    s.camera->aperture_radius = 1e-4;
    s.camera->sensor_width = 0.036;
    s.camera->lens_sensor_dist = 0.06;
    MasterBuffer& film = s.film();
    ::Lock a(film.imageMutex);
    Image& layer = film.getLayerBuffers().layers[0].image;
    // Ten times the film_max set above, so the light that the kernel spreads around this pixel
    // stands out from the noise.
    layer.getPixel(layer.width() / 2, layer.height() / 2) = Colour3f(0.5f, 0.5f, 0.5f);
    return s;
}

std::vector<float> floatsOf(const Scene& s)
{
    // The copy is made under the buffer's mutex, and callers then compare it without holding any
    // lock.
    Vestra::Lock lock(s.float_buffer->mutex);
    return std::vector<float>(s.float_buffer->getData(),
                              s.float_buffer->getData() + s.float_buffer->getSize());
}

std::vector<unsigned char> bytesOf(const Scene& s)
{
    Vestra::Lock lock(s.uint8_buffer->mutex);
    const Bitmap& b = *s.uint8_buffer->bitmap;
    // Reads the bitmap as one block, which relies on its rows following each other without
    // padding, at 4 bytes a pixel.
    return std::vector<unsigned char>(b.getPixel(0, 0),
                                      b.getPixel(0, 0) + size_t(b.width()) * b.height() * 4);
}

// The host's images of a scene: one update, one pass.
void toneMap(Scene& s, const Reference<Vestra::VestraContext>& context)
{
    // The tone mapper lives for this call only. Its images stay in the scene's buffers, where
    // floatsOf and bytesOf read them.
    Reference<Vestra::ToneMapper> tm =
        new Vestra::ToneMapper(context, s.render_buffer, s.uint8_buffer, s.float_buffer);
    ASSERT_EQ(update(tm, s), 0) << tm->getErrorMessage().toStdString();
    tm->toneMapAndWait();
    ASSERT_TRUE(tm->takeImageUpdated());
}
} // namespace

// With aperture diffraction done as a post-process (the setting's default once aperture
// diffraction is on) the host's images are those of the film convolved with the kernel of the
// camera's aperture, film size and margin: the same images as a film diffracted beforehand and
// tone-mapped without it.
TEST(ToneMapperTest, PostProcessDiffractionSpreadsTheFilmThroughTheCamerasAperture)
{
    // The kernel prepared apart gets a cache directory of its own, so it cannot be read back from
    // files the host stored under appdata.
    ExternalTool::ScratchDir resources, appdata, cache;
    const Reference<Vestra::VestraContext> context =
        makeContext(resources.path(), appdata.path());
    Scene on = diffractionScene(true, true);
    Reference<Vestra::ToneMapper> tm =
        new Vestra::ToneMapper(context, on.render_buffer, on.uint8_buffer, on.float_buffer);
    ASSERT_EQ(update(tm, on), 0) << tm->getErrorMessage().toStdString();
    tm->toneMapAndWait();
    ASSERT_TRUE(tm->takeImageUpdated());

    // The kernel the camera and film give, prepared apart.
    MasterBuffer& film = on.film();
    PostProDiffraction expected;
    BufferedPrintOutput out;
    TaskManager workers(4);
    // The aperture, sensor, size, super-sample and margin values come from the same camera and
    // film, so any difference in the kernels comes from how the host passes them on.
    expected.prepare("", on.camera->aperture_shape.getPointer(), resources.path(), cache.path(),
                     on.camera->aperture_radius, on.camera->sensor_width,
                     on.camera->lens_sensor_dist, false, int32_t(film.getFinalWidth()),
                     int32_t(film.getFinalHeight()), int32_t(film.getSupersampleFactor()),
                     int32_t(film.getMargin()), out, workers);
    ASSERT_TRUE(expected.getKernel().nonNull());
    const Vestra::ToneMapperState& state = stateOf(tm);
    ASSERT_TRUE(state.diffraction.nonNull());
    ASSERT_TRUE(state.diffraction->getKernel().nonNull()) << "no kernel was prepared";
    const Image& kernel = *state.diffraction->getKernel();
    ASSERT_EQ(kernel.width(), expected.getKernel()->width());
    // A kernel of a few pixels could match without spreading any light worth testing.
    ASSERT_GT(kernel.width(), 8u);
    // The kernels must agree to the last bit; the widths were compared just above.
    EXPECT_EQ(std::memcmp(kernel.getData(), expected.getKernel()->getData(),
                          kernel.dataSizeBytes()),
              0);

    // The same film diffracted beforehand, tone-mapped without diffraction.
    Scene before = diffractionScene(false, true);
    {
        ::Lock a(before.film().imageMutex);
        // The film is overwritten with the convolved pixels of the lit one, so diffraction is
        // already in it when it is tone-mapped with the setting off.
        Image& layer = before.film().getLayerBuffers().layers[0].image;
        const Image& lit = film.getLayerBuffers().layers[0].image;
        Image4f in(lit.width(), lit.height()), convolved;
        for (size_t i = 0; i < lit.numPixels(); ++i)
        {
            const Colour3f& p = lit.getPixel(i);
            // Diffraction works on four-channel images, so the colour is widened with an alpha of
            // 1 and narrowed again afterwards.
            in.getPixel(i) = Vec4f(p.r, p.g, p.b, 1.0f);
        }
        expected.apply(out, in, convolved, workers);
        for (size_t i = 0; i < lit.numPixels(); ++i)
        {
            const Vec4f& p = convolved.getPixel(i);
            layer.getPixel(i) = Colour3f(p.x[0], p.x[1], p.x[2]);
        }
    }
    toneMap(before, context);

    const std::vector<float> got = floatsOf(on), want = floatsOf(before);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.size(), size_t(96 * 64 * 4));
    size_t changed = 0;
    // A third image, of the film with no diffraction at all, shows how much the kernel changes.
    // The lambda is called at once so that the result can be const.
    const std::vector<float> plain = [&]
    {
        Scene none = diffractionScene(false, true);
        toneMap(none, context);
        return floatsOf(none);
    }();
    for (size_t i = 0; i < got.size(); ++i)
    {
        ASSERT_NEAR(got[i], want[i], 1e-5f) << "float " << i;
        // Counts changes a hundred times larger than the tolerance used for the match.
        changed += std::fabs(want[i] - plain[i]) > 1e-3f ? 1 : 0;
    }
    EXPECT_GT(changed, 20u) << "the diffraction must show in the image";
    // Bytes may differ by one, because a tiny float difference can fall on either side of a step
    // when it is cut to 8 bits.
    const std::vector<unsigned char> got8 = bytesOf(on), want8 = bytesOf(before);
    ASSERT_EQ(got8.size(), want8.size());
    for (size_t i = 0; i < got8.size(); ++i)
        ASSERT_LE(std::abs(int(got8[i]) - int(want8[i])), 1) << "byte " << i;
}

// Post-process diffraction off by setting, or aperture diffraction off altogether: the host's
// images are the film's without diffraction, bit for bit, and nothing is prepared.
TEST(ToneMapperTest, DiffractionOffLeavesTheImagesBitForBit)
{
    ExternalTool::ScratchDir resources, appdata;
    const Reference<Vestra::VestraContext> context =
        makeContext(resources.path(), appdata.path());
    // The reference has both flags off; each case below then turns on just one of them, which must
    // not be enough.
    Scene plain = diffractionScene(false, false);
    toneMap(plain, context);
    const bool settings[2][2] = {{true, false}, {false, true}};
    for (const auto& flags : settings)
    {
        Scene s = diffractionScene(flags[0], flags[1]);
        Reference<Vestra::ToneMapper> tm =
            new Vestra::ToneMapper(context, s.render_buffer, s.uint8_buffer, s.float_buffer);
        ASSERT_EQ(update(tm, s), 0);
        tm->toneMapAndWait();
        // No diffraction object may exist at all, not merely one that is left unused.
        EXPECT_TRUE(stateOf(tm).diffraction.isNull()) << flags[0] << flags[1];
        // Compared exactly, which works because every scene is built from the same setup and goes
        // through the same steps.
        EXPECT_EQ(floatsOf(s), floatsOf(plain)) << flags[0] << flags[1];
        EXPECT_EQ(bytesOf(s), bytesOf(plain)) << flags[0] << flags[1];
    }
}
