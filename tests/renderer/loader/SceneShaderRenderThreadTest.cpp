// A shader that reads the scene's sun and camera through the built-ins, rendered by several
// threads at once as render threads do: every thread's passes see the world, and none is left
// behind when they return.

#include "renderer/film/MasterBuffer.h"
#include "renderer/integrators/PathTraceRenderer.h"
#include "renderer/integrators/SamplePool.h"
#include "renderer/world/CurrentWorld.h"
#include "tests/renderer/integrators/RenderTestSupport.h"
#include "tests/renderer/loader/ShaderSceneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

typedef scenefile::ShaderSceneFixture SceneShaderRenderThreadTest;

TEST_F(SceneShaderRenderThreadTest, AShaderSeesTheScenesSunAndCameraOnEveryRenderThread)
{
    // The sun shines from the camera's side, above. The albedo is 0.8 where the built-ins give
    // the scene's sun direction and camera position and 0.1 otherwise (their fallbacks, or
    // another world's).
    const std::string sun = "<background_settings><background_material><material><name>sun</name>"
                            "<sunsky><sundir>0 -1 1</sundir><turbidity>2.5</turbidity>"
                            "<model>original</model></sunsky></material>"
                            "</background_material></background_settings>";
    const std::string checked =
        "<shader><shader><![CDATA[def eval(vec3 pos) vec3 :\n"
        "  if length(sunDir() - vec3(0.0, -0.70710678, 0.70710678)) < 0.001 &&\n"
        "     length(camPos() - vec3(0.0, -5.0, 0.0)) < 0.001 then vec3(0.8) else vec3(0.1)"
        "]]></shader></shader>";
    const std::string constant = "<constant><rgb><rgb>0.8 0.8 0.8</rgb><gamma>1</gamma></rgb>"
                                 "</constant>";
    scenefile::LoadedScene shaded, reference;
    ASSERT_EQ("", load(sun + diffuse(checked) + panel(), "sun_shaded.vrs", shaded));
    ASSERT_EQ("", load(sun + diffuse(constant) + panel(), "sun_reference.vrs", reference));

    // Each thread renders passes through its own renderer, as a render thread does; the paths'
    // Y values are recorded per thread.
    const int threads = 4;
    const uint32_t passes = 4, per_pass = 1024;
    auto render = [&](scenefile::LoadedScene& scene, int num_threads)
    {
        std::vector<RefPtr<pathtest::RecordingTracer>> tracers(num_threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < num_threads; ++t)
            workers.emplace_back(
                [&, t]
                {
                    ThreadContext context;
                    SamplePool pool(11 + t);
                    std::unique_ptr<MasterBuffer> film = rendertest::makeFilm(16, 16);
                    PathTraceRenderer renderer(
                        context, *scene.world, 100 + t, scene.settings, *film, pool,
                        [&](ThreadContext& c, const World& w, MersenneTwister& r,
                            const RendererSettings& s)
                        {
                            tracers[t] = new pathtest::RecordingTracer(c, w, r, s);
                            return RefPtr<PathBuilder>(tracers[t].getPointer());
                        });
                    BufferedPrintOutput log;
                    for (uint32_t p = 0; p < passes; ++p)
                        renderer.renderPass(*scene.settings.splatter, per_pass, false, log);
                    // No world is left behind for what the thread runs next.
                    EXPECT_EQ(getCurrentWorld(), nullptr);
                });
        for (std::thread& w : workers)
            w.join();
        return tracers;
    };
    const std::vector<RefPtr<pathtest::RecordingTracer>> expected = render(reference, 1);
    const std::vector<RefPtr<pathtest::RecordingTracer>> seen = render(shaded, threads);
    const pathtest::BatchMeans& e = expected[0]->y;
    ASSERT_GT(e.mean(), 0.0);
    for (int t = 0; t < threads; ++t)
    {
        const pathtest::BatchMeans& s = seen[t]->y;
        // Four threads against one reference: 4.5 standard errors keep a false alarm below
        // 1e-4; an albedo of 0.1 would be eight times darker.
        const double se = std::sqrt(e.standardError() * e.standardError() +
                                    s.standardError() * s.standardError());
        EXPECT_NEAR(s.mean(), e.mean(), 4.5 * se) << "thread " << t;
        EXPECT_LT(se, 0.1 * e.mean());
    }
}

