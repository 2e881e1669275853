// The engine's main thread under a ThreadManager, as the host interface runs it: its log
// lines, a render through its own queue, and the end of a failed command line.

#include "driver/MainThread.h"

#include "driver/DriverMessages.h"
#include "tests/driver/LocalDriverRig.h"

#include "foundation/ThreadManager.h"
#include "host/LibraryObjects.h"
#include "renderer/integrators/RenderThreadMessages.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using localdriver::messagesOf;

namespace
{

// Records, beside the messages, the name of the thread that posted the first one.
class NamingSink : public rendertest::RecordingSink
{
public:
    // Runs on whichever thread posts the message. exchange() returns the old flag value, so
    // exactly one caller sees false and stores its name, even if two threads post at once. The
    // name is written before that first message goes to the base class, so a test that has waited
    // for that message finds first_poster filled in.
    void handleMessage(const RefPtr<ThreadMessage>& msg) override
    {
        if (!named.exchange(true))
        {
            // Sixteen bytes is the Linux limit for a thread name, with its terminating zero. The
            // zero fill leaves a valid empty string if the name can't be read.
            char name[16] = {0};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            first_poster = name;
        }
        RecordingSink::handleMessage(msg);
    }

    std::atomic<bool> named{false};
    std::string first_poster;
};

// Owns everything the thread points at and the ThreadManager that runs it. The constructor only
// prepares; no thread exists until launch(), so a test can set up more objects in between.
struct MainThreadRig
{
    // line holds the arguments without the program name. Whether the Sobol table was already there
    // is noted in the initialiser, before the body can load it.
    MainThreadRig(std::vector<std::string> line, bool with_film)
        : sobol_loaded_here(getSobolDirectionNumbers() == nullptr)
    {
        if (sobol_loaded_here)
            SobolTestSupport::ensureLoaded();
        scene_path = FileUtils::join(dir.path(), "scene.vrs");
        root = driverrig::parseText(localdriver::smallBox(), scene_path);
        if (with_film)
            buffer = new Vestra::RenderBuffer(root);
        // The scene path depends on the scratch folder, which exists only once the rig does, so
        // callers write the word SCENE for it. {"SCENE", "-t", "1"} becomes {"vestra",
        // "<scratch>/scene.vrs", "-t", "1"} before parsing.
        for (std::string& a : line)
            if (a == "SCENE")
                a = scene_path;
        line.insert(line.begin(), "vestra");
        args.reset(new ArgumentParser(parseProgramArguments(line)));
    }

    ~MainThreadRig()
    {
        // The threads must be joined before the Sobol table is freed, and while the sink and the
        // film that they hold by raw pointer still exist.
        threads.killThreadsBlocking();
        // A table that was loaded before this rig was made is left for its other users.
        if (sobol_loaded_here)
            freeSobolDirectionNumbers();
    }

    void launch(Vestra::InterfaceBase* tone_mapper = nullptr)
    {
        // The manager takes shared ownership of the thread, but the film, the sink and the tone
        // mapper go in as raw pointers and must outlive it. Without a film, buffer is null and so
        // is the pointer passed on.
        threads.addThread(RefPtr<MessageableThread>(
            new MainThread(PlatformUtils::getResourceDirectoryPath(), dir.path(), *args,
                           buffer.getPointer(), nullptr, &sink, tone_mapper)));
    }

    // Compares whole messages, so the text must include the trailing newline: "Stopped.\n", not
    // "Stopped.".
    bool waitForLine(const std::string& text, double timeout_s = 60)
    {
        // Each of the 600 rounds scans all log messages, then sleeps until one more message of any
        // type arrives or a slice runs out. With 60 seconds a slice is 0.1 seconds, so a message
        // that lands between the scan and the count delays the answer by one slice at most.
        for (int i = 0; i < 600; ++i)
        {
            for (LogMessage* m : messagesOf<LogMessage>(sink))
                if (m->msg == text)
                    return true;
            sink.waitFor<ThreadMessage>(sink.ofType<ThreadMessage>().size() + 1, timeout_s / 600);
        }
        return false;
    }

    std::vector<std::string> logLines()
    {
        std::vector<std::string> out;
        for (LogMessage* m : messagesOf<LogMessage>(sink))
            out.push_back(m->msg);
        return out;
    }

    bool sobol_loaded_here;
    ExternalTool::ScratchDir dir;
    std::string scene_path;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::Reference<Vestra::RenderBuffer> buffer;
    std::unique_ptr<ArgumentParser> args;
    // Declared before threads, and members are destroyed in reverse order, so the sink outlives
    // the manager whose threads post to it.
    NamingSink sink;
    ThreadManager threads;
};

// A tone mapper whose pass request fails with an exception no driver code knows.
class ThrowingToneMapper : public Vestra::ToneMapperDLLAPIInterface
{
public:
    ThrowingToneMapper() : ToneMapperDLLAPIInterface(nullptr) {}
    void initialise(const Vestra::String&, const Vestra::String&,
                    const Vestra::Reference<Vestra::RenderBuffer>&,
                    const Vestra::Reference<Vestra::UInt8Buffer>&,
                    const Vestra::Reference<Vestra::FloatBuffer>&, Vestra::String&) override
    {
    }
    void update(const Vestra::SceneNodeRef&, const Vestra::SceneNodeRef&,
                const Vestra::SceneNodeRef&, Vestra::String&) override
    {
    }
    void setFloatBuffer(const Vestra::Reference<Vestra::FloatBuffer>&) override {}
    // A std::runtime_error rather than a Vestra::Exception, so it passes handlers written for the
    // engine's own type.
    void startToneMapping() override { throw std::runtime_error("tone mapper out of order"); }
    // Reports done at all times, since no image is ever in progress here; a caller that polls
    // before asking for an image is not held up.
    bool isToneMappingDone() override { return true; }
    void toneMapAndWait() override {}
    bool takeImageUpdated() override { return false; }
};

} // namespace

TEST(MainThreadTest, AFailureThatEscapesTheRunnerIsReportedAndStoppedStillFollows)
{
    MainThreadRig rig({"SCENE", "-t", "1"}, true);
    // Destroyed before rig, because it is declared later, while the thread holds a raw pointer to
    // it. The wait for the thread count to reach 0 therefore has to stay ahead of the end of the
    // test.
    ThrowingToneMapper tone_mapper;
    rig.launch(&tone_mapper);
    rig.threads.enqueueMessage(RefPtr<ThreadMessage>(new BuildSceneMessage(rig.root)));
    rig.threads.enqueueMessage(RefPtr<ThreadMessage>(new StartRenderingMessage()));
    // The first pass asks the tone mapper for an image.
    ASSERT_TRUE(rig.waitForLine("Stopped.\n"));
    std::vector<std::string> errors;
    for (ErrorMessage* e : messagesOf<ErrorMessage>(rig.sink))
        errors.push_back(e->msg);
    // Exactly one error, carrying the exception's own what() text.
    EXPECT_EQ(errors, (std::vector<std::string>{"tone mapper out of order"}));
    EXPECT_EQ(rig.logLines().back(), "Stopped.\n");
    // The thread has ended by itself; its render threads were joined on the way out.
    for (int i = 0; i < 1000 && rig.threads.getNumThreads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // No kill is sent before this point. The loop above allows 1000 sleeps of 5 ms, about 5
    // seconds, because the line "Stopped." is logged while the thread is still on its way out.
    EXPECT_EQ(rig.threads.getNumThreads(), 0);
}

TEST(MainThreadTest, ARenderRunsOnTheThreadsQueueBetweenTheExecutingAndStoppedLines)
{
    MainThreadRig rig({"SCENE", "-t", "2", "-seed", "5"}, true);
    rig.launch();
    rig.threads.enqueueMessage(RefPtr<ThreadMessage>(new BuildSceneMessage(rig.root)));
    // Two statuses must have arrived before rendering is requested; they are the 0 and 2 at the
    // head of the list checked below.
    ASSERT_TRUE(rig.sink.waitFor<StatusMessage>(2, 60));
    rig.threads.enqueueMessage(RefPtr<ThreadMessage>(new StartRenderingMessage()));
    ASSERT_TRUE(rig.sink.waitFor<PassDoneMessage>(1, 60));
    // Joins the thread, so nothing more can reach the sink and the last log line is final when it
    // is read.
    rig.threads.killThreadsBlocking();
    EXPECT_EQ(rig.threads.getNumThreads(), 0);

    const std::vector<std::string> lines = rig.logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Executing '" + rig.args->getArgsAsString() + "'\n");
    // The literal form pins what the comparison above can't: the program name is left out, and "-t
    // 2 -seed 5" from the command line comes back as "-seed 5 -t 2".
    EXPECT_EQ(lines.front(), "Executing '" + rig.scene_path + " -seed 5 -t 2'\n");
    EXPECT_EQ(lines.back(), "Stopped.\n");
    EXPECT_EQ(rig.sink.first_poster, "MainThread");
    std::vector<int32_t> statuses;
    for (StatusMessage* s : messagesOf<StatusMessage>(rig.sink))
        statuses.push_back(s->status);
    EXPECT_EQ(statuses, (std::vector<int32_t>{0, 2, 3}));
    EXPECT_TRUE(messagesOf<ErrorMessage>(rig.sink).empty());
}

// Each command ends with "Stopped." and, last of all, the engine's stop, which tells a host that
// waits for a render that none will come.
TEST(MainThreadTest, StoppedIsLoggedAfterFailuresToo)
{
    // One command line and the exact errors, in order, that it must produce; an empty list means
    // that no error may be posted.
    struct Row
    {
        const char* name;
        std::vector<std::string> line;
        std::vector<std::string> errors;
    };
    const std::vector<Row> rows = {
        {"a master without a scene", {"-n", "m"}, {"No Scene file path specified."}},
        {"a network slave", {"-n", "s"}, {"Network rendering is not supported yet."}},
        {"the version beside a scene", {"SCENE", "-v"}, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        MainThreadRig rig(row.line, false);
        // Capturing keeps whatever the command prints out of the test's output.
        testing::internal::CaptureStdout();
        rig.launch();
        // The result is kept and asserted only after the capture has ended: a failing ASSERT
        // returns at once and would leave stdout captured for the tests that follow.
        const bool stopped = rig.waitForLine("Stopped.\n");
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(stopped);
        EXPECT_EQ(rig.logLines().back(), "Stopped.\n");
        // Posted after the "Stopped." line, so seeing that line is not enough and this message
        // needs a wait of its own.
        ASSERT_TRUE(rig.sink.waitFor<EngineStopped>(1, 60));
        EXPECT_NE(
            dynamic_cast<EngineStopped*>(rig.sink.ofType<ThreadMessage>().back().getPointer()),
            nullptr);
        std::vector<std::string> errors;
        for (ErrorMessage* e : messagesOf<ErrorMessage>(rig.sink))
            errors.push_back(e->msg);
        EXPECT_EQ(errors, row.errors);
    }
}

TEST(MainThreadTest, AThreadWithoutAFilmRefusesABuildAndWaitsForTheKill)
{
    MainThreadRig rig({"SCENE"}, false);
    rig.launch();
    rig.threads.enqueueMessage(RefPtr<ThreadMessage>(new BuildSceneMessage(rig.root)));
    ASSERT_TRUE(rig.sink.waitFor<ErrorMessage>(1, 60));
    // The refusal has been reported, yet the thread is still counted: a refused build does not end
    // it, and the kill below does.
    EXPECT_EQ(rig.threads.getNumThreads(), 1);
    rig.threads.killThreadsBlocking();
    EXPECT_EQ(rig.logLines().back(), "Stopped.\n");
    // The refused build must not post even a first status.
    EXPECT_TRUE(messagesOf<StatusMessage>(rig.sink).empty());
}
