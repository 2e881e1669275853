// One render-queue item through the host interface against a scripted engine: the library's
// "VestraInterface" is replaced by one that reports an error once rendering has started, after
// a given number of samples, so that what the console keeps of a failed render can be seen.

#include "driver/ConsoleDriver.h"

#include "api/host/VestraException.h"
#include "driver/LibraryEntryPoints.h"
#include "driver/ProcessGlobals.h"
#include "driver/ProgramArguments.h"
#include "driver/RenderQueue.h"
#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "host/VestraContext.h"
#include "host/VestraInterface.h"
#include "tests/driver/ScriptedLibrary.h"
#include "tests/host/InertInterface.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Vestra::MessageInterface;
using Vestra::String;

// How the scripted engine behaves; read by every interface it makes.
struct Script
{
    // Reported as the sample total once rendering has started; before that the total is 0.
    uint64_t samples_when_failing = 0;
    std::vector<std::string> received_arguments;
};
// Global because the interfaces are made inside the library call, where a test has no object to
// configure. SetUp resets it, so no test sees the values of another.
Script script;

// Stands in for the engine during one render: buildScene records its arguments, startRendering
// queues a log text and then an error, and the console finds both by polling the queue. No thread
// is started, so the failure comes at the same point each time.
class ScriptedInterface : public InertInterface
{
public:
    ScriptedInterface() : InertInterface(&destroyLibraryObject) {}

    double getRenderTimeElapsed() override { return 1.0; }
    uint64_t getTotalSamples() override { return started ? script.samples_when_failing : 0; }
    int buildScene(const Vestra::Reference<Vestra::SceneNodeRoot>&, Vestra::RenderBuffer*,
                   const Vestra::Vector<String>& arguments,
                   const Vestra::Reference<Vestra::DataManager>&,
                   const Vestra::Reference<Vestra::ToneMapper>&) override
    {
        // Cleared first, so the list holds the arguments of the latest build only.
        script.received_arguments.clear();
        for (size_t i = 0; i < arguments.size(); ++i)
            script.received_arguments.push_back(arguments[i].toStdString());
        return 0;
    }
    void startRendering() override
    {
        // From here on getTotalSamples answers with the scripted number, so the samples are in
        // place before the error can be read.
        started = true;
        queue.push_back(new Vestra::LogMessage(&destroyLibraryObject, String("Rendering.\n")));
        queue.push_back(
            new Vestra::ErrorMessage(&destroyLibraryObject, String("A render thread failed.\n")));
    }
    bool isMessageQueueEmpty() override { return queue.empty(); }
    MessageInterface* dequeueMessage() override
    {
        // The queue must not be empty, as front() on an empty deque is undefined; callers ask
        // isMessageQueueEmpty first. Once popped, the message is no longer freed by the destructor
        // and belongs to the caller.
        MessageInterface* m = queue.front();
        queue.pop_front();
        return m;
    }

private:
    // Private, so the object can be neither a local variable nor deleted by name from outside.
    // Messages that nobody dequeued are still owned here and are freed now.
    ~ScriptedInterface() override
    {
        for (MessageInterface* m : queue)
            destroyLibraryObject(m);
    }

    bool started = false;
    std::deque<MessageInterface*> queue;
};

class ConsoleRenderItemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        script = Script();
        // Needs the resources folder from the console state, which the library member has set up
        // by the time SetUp runs. TearDown makes the matching shutdown call.
        initialiseGlobals(state.resources_dir);
        std::string scene;
        std::ifstream in(std::string(VESTRA_SOURCE_DIR) + "/scenes/cornell_box.vrs");
        std::ostringstream text;
        text << in.rdbuf();
        scene_path = dir.write("box.vrs", text.str());
    }
    void TearDown() override { shutdownGlobals(); }

    // Renders the one-item queue with these options; the failure's text, or empty.
    std::string render(const std::vector<std::string>& options, int32_t seed = 0)
    {
        // The parser gets a full argument vector, so the program name has to come before the
        // options.
        std::vector<std::string> args = {"VestraConsole"};
        args.insert(args.end(), options.begin(), options.end());
        const ArgumentParser parsed = parseProgramArguments(args);
        RenderQueue queue;
        queue.addScene(scene_path, seed, -1.0, -1.0);
        std::ostringstream log;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::string failure;
        try
        {
            renderQueueItem(state, parsed, queue, log);
        }
        catch (const Vestra::Exception& e)
        {
            // A failed render arrives as this exception. Its text becomes the return value, so an
            // empty string means that nothing was thrown.
            failure = e.what();
        }
        // Reached after a normal return and after a caught failure alike, so both captures are
        // closed before the next render opens new ones.
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return failure;
    }

    ExternalTool::ScratchDir dir;
    // The order of these members matters: the library is built from the scratch folder, and state
    // refers to an object inside the library.
    ScriptedConsoleRun<ScriptedInterface> library{dir};
    ConsoleRunState& state = library.state;
    std::string scene_path;
    std::string out, err;
};

const char* const RENDER_FAILED =
    "Vestra encountered an error during rendering, check the log for more details.";

// The raw image is kept because there are samples and it was asked for; the PNG is left out
// although it was asked for too.
TEST_F(ConsoleRenderItemTest, AFailedRenderWithSamplesStillSavesItsRawImage)
{
    script.samples_when_failing = 5000;
    const std::string vri = dir.file("o.vri"), png = dir.file("o.png");
    EXPECT_EQ(RENDER_FAILED, render({"-vrio", vri, "-o", png}));
    EXPECT_EQ("A render thread failed.\n", err);
    EXPECT_TRUE(std::filesystem::exists(vri)) << out;
    EXPECT_FALSE(std::filesystem::exists(png)) << "the other images are not final";
    EXPECT_NE(std::string::npos, out.find("Saving VRI to '" + vri + "'...")) << out;
}

// Each case takes away one of the two conditions: first a raw image is asked for with 0 samples,
// then there are 5000 samples but no such option.
TEST_F(ConsoleRenderItemTest, AFailedRenderKeepsNothingWithoutSamplesOrWithoutARawImage)
{
    struct Case
    {
        uint64_t samples;
        bool ask_for_vri;
    };
    for (const Case c : {Case{0, true}, Case{5000, false}})
    {
        script.samples_when_failing = c.samples;
        // The sample count is part of the file name (o0, o5000), so one case cannot find files
        // left by the other.
        const std::string vri = dir.file("o" + std::to_string(c.samples) + ".vri");
        const std::string png = dir.file("o" + std::to_string(c.samples) + ".png");
        std::vector<std::string> options = {"-o", png};
        if (c.ask_for_vri)
            options.insert(options.end(), {"-vrio", vri});
        EXPECT_EQ(RENDER_FAILED, render(options)) << c.samples;
        EXPECT_FALSE(std::filesystem::exists(vri)) << c.samples;
        EXPECT_FALSE(std::filesystem::exists(png)) << c.samples;
        EXPECT_EQ(std::string::npos, out.find("Saving ")) << out;
    }
}

TEST_F(ConsoleRenderItemTest, TheItemSeedReachesTheEngineOnceAsASignedNumber)
{
    script.samples_when_failing = 0;
    // The returned failure text is ignored: the scripted error comes after buildScene has recorded
    // the arguments, which are all this test looks at.
    render({"-o", dir.file("s.png")}, -5);
    const std::vector<std::string>& a = script.received_arguments;
    // Guards the index size() - 2 used below.
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(scene_path, a.front());
    EXPECT_EQ("-seed", a[a.size() - 2]);
    // Taken as an unsigned 32-bit number, -5 would be written as 4294967291.
    EXPECT_EQ("-5", a.back());
    EXPECT_EQ(1, std::count(a.begin(), a.end(), std::string("-seed")));
}

} // namespace
