// Contribution clamping of a Reinhard-tone-mapped render: when the film first reaches one
// sample per pixel the driver pauses its render threads (RenderThread, MessageableThread),
// clamps the film and hands every thread the level.

#include "tests/driver/LocalDriverRig.h"

#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/ToneMapper.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using localdriver::LocalDriverRig;

namespace
{

// The film's sample total when the first thread was handed the level: every thread was still
// paused then, so it is the total the clamping saw.
struct FirstLevel
{
    MasterBuffer* film = nullptr;
    std::atomic<bool> taken{false};
    std::atomic<double> total{0};
};

// A path of value 1, and every 97th a firefly of 1000, until the builder is handed a level:
// from then on it adds nothing, so the film's pixels stay as the clamping left them.
class LevelRecordingBuilder : public rendertest::StubPathBuilder
{
public:
    LevelRecordingBuilder(std::shared_ptr<std::atomic<float>> level_, FirstLevel& first_)
        : StubPathBuilder(
              [level_](const float* samples, uint64_t index, SplatList& out)
              {
                  if (level_->load() >= 0)
                      return;
                  const float v = index % 97 == 0 ? 1000.f : 1.f;
                  out.push(rendertest::makeSplat(samples[2], samples[3], v, v, v));
              }),
          level(level_), first(first_)
    {
    }
    void setMaxContribution(float v) override
    {
        if (!first.taken.exchange(true))
            first.total.store(rendertest::fullTotal(*first.film));
        StubPathBuilder::setMaxContribution(v);
        level->store(v);
    }

    std::shared_ptr<std::atomic<float>> level;
    FirstLevel& first;
};

struct Levels
{
    Mutex mutex;
    std::vector<std::shared_ptr<std::atomic<float>>> levels;

    std::vector<float> snapshot()
    {
        Lock lock(mutex);
        std::vector<float> out;
        for (const auto& l : levels)
            out.push_back(l->load());
        return out;
    }
};

std::string reinhardBox(double max_contribution)
{
    std::string text = localdriver::smallBox(32);
    text = driverrig::replaced(text, "<tonemapping><linear><scale>1</scale></linear></tonemapping>",
                               "<tonemapping><reinhard><pre_scale>1</pre_scale>"
                               "<post_scale>1</post_scale></reinhard></tonemapping>");
    text = driverrig::replaced(text, "</renderer_settings>",
                               "<clamp_contributions>true</clamp_contributions><max_contribution>" +
                                   std::to_string(max_contribution) +
                                   "</max_contribution></renderer_settings>");
    return text;
}

} // namespace

TEST(ContributionClampTest, TheFilmIsClampedOnceAtTwiceTheHalfWhiteTimesTheMaximum)
{
    for (double max_contribution : {1e9, 0.25})
    {
        SCOPED_TRACE(max_contribution);
        LocalDriverRig rig(reinhardBox(max_contribution), {"-t", "3"});
        Levels levels;
        FirstLevel first;
        first.film = rig.render_buffer->getFilm();
        rig.driver->getThreadGroup().setPathBuilderFactory(
            [&levels, &first](ThreadContext&, const World&, MersenneTwister&,
                              const RendererSettings&)
            {
                auto level = std::make_shared<std::atomic<float>>(-1.f);
                {
                    Lock lock(levels.mutex);
                    levels.levels.push_back(level);
                }
                return RefPtr<PathBuilder>(new LevelRecordingBuilder(level, first));
            });
        rig.start();
        rig.post(new BuildSceneMessage(rig.root));
        rig.post(new StartRenderingMessage());
        ASSERT_TRUE(rig.waitForStatus(3));

        bool all = false;
        for (int i = 0; i < 3000 && !all; ++i)
        {
            const std::vector<float> l = levels.snapshot();
            all = l.size() == 3 && std::all_of(l.begin(), l.end(), [](float v) { return v >= 0; });
            if (!all)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(all) << "every thread gets the level";
        // Let the threads finish the pass they were in.
        rig.post(new RenderControlMessage(RenderControlMessage::kPause));
        ASSERT_EQ(rig.stop(), 0);
        const std::vector<float> l = levels.snapshot();
        EXPECT_EQ(l[0], l[1]);
        EXPECT_EQ(l[0], l[2]);
        const float level = l[0];

        MasterBuffer& film = *rig.render_buffer->getFilm();
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        EXPECT_GE(film.getFullSampleTotal(), 32.0 * 32.0);
        const Image& image = film.getLayerBuffers().layers[0].image;
        float largest = 0;
        for (size_t i = 0; i < image.numPixels(); ++i)
        {
            const Colour3f c = image.getPixel(i);
            largest = std::max(largest, std::max(c.r, std::max(c.g, c.b)));
        }
        if (max_contribution > 1e6)
        {
            // Nothing was clamped, so the film's pixels with the total of that moment give the
            // statistics the level came from. (Later passes added samples but no light.)
            const double total = film.fullSampleTotal;
            film.fullSampleTotal = first.total.load();
            float average = 0, maximum = 0;
            film.getLuminanceStats(average, maximum);
            film.fullSampleTotal = total;
            const RendererSettings& settings = rig.driver->getRenderDriver()->getSettings();
            const float half = settings.tone_mapper->getHalfWhiteLevel(average, maximum);
            EXPECT_FLOAT_EQ(level, 2.f * half * static_cast<float>(max_contribution));
            EXPECT_GE(largest, 1000.f) << "the fireflies are still there";
        }
        else
        {
            EXPECT_LT(level, 1000.f);
            EXPECT_LE(largest, level * 1.000001f);
            EXPECT_GE(largest, level * 0.999999f) << "the fireflies were cut to the level";
        }
    }
}
