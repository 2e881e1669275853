// The engine's main thread under a ThreadManager, as the host interface runs it: its log
// lines, a render through its own queue, and the end of a failed command line.

#include "driver/MainThread.h"

#include "tests/driver/LocalDriverRig.h"

#include "foundation/ThreadManager.h"
#include "renderer/world/RenderThreadMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using localdriver::messagesOf;

namespace
{

struct MainThreadRig
{
    MainThreadRig(std::vector<std::string> line, bool with_film)
        : sobol_loaded_here(getSobolDirectionNumbers() == nullptr)
    {
        if (sobol_loaded_here)
            SobolTestSupport::ensureLoaded();
        scene_path = FileUtils::join(dir.path(), "scene.vrs");
        root = driverrig::parseText(localdriver::smallBox(), scene_path);
        if (with_film)
            buffer = new Vestra::RenderBuffer(root);
        for (std::string& a : line)
            if (a == "SCENE")
                a = scene_path;
        line.insert(line.begin(), "vestra");
        args.reset(new ArgumentParser(parseProgramArguments(line)));
    }

    ~MainThreadRig()
    {
        threads.killThreadsBlocking();
        if (sobol_loaded_here)
            freeSobolDirectionNumbers();
    }

    void launch()
    {
        threads.addThread(RefPtr<MessageableThread>(
            new MainThread(PlatformUtils::getResourceDirectoryPath(), dir.path(), *args,
                           buffer.getPointer(), nullptr, &sink, nullptr)));
    }

    bool waitForLine(const std::string& text, double timeout_s = 60)
    {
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
    rendertest::RecordingSink sink;
    ThreadManager threads;
};

} // namespace

TEST(MainThreadTest, ARenderRunsOnTheThreadsQueueBetweenTheExecutingAndStoppedLines)
{
    MainThreadRig rig({"SCENE", "-t", "2", "-seed", "5"}, true);
    rig.launch();
    rig.threads.enqueueMessage(RefPtr<ThreadMessage>(new BuildSceneMessage(rig.root)));
    ASSERT_TRUE(rig.sink.waitFor<StatusMessage>(2, 60));
    rig.threads.enqueueMessage(RefPtr<ThreadMessage>(new StartRenderingMessage()));
    ASSERT_TRUE(rig.sink.waitFor<PassDoneMessage>(1, 60));
    rig.threads.killThreadsBlocking();
    EXPECT_EQ(rig.threads.getNumThreads(), 0);

    const std::vector<std::string> lines = rig.logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Executing '" + rig.args->getArgsAsString() + "'\n");
    EXPECT_EQ(lines.front(), "Executing '" + rig.scene_path + " -seed 5 -t 2'\n");
    EXPECT_EQ(lines.back(), "Stopped.\n");
    std::vector<int32_t> statuses;
    for (StatusMessage* s : messagesOf<StatusMessage>(rig.sink))
        statuses.push_back(s->status);
    EXPECT_EQ(statuses, (std::vector<int32_t>{0, 2, 3}));
    EXPECT_TRUE(messagesOf<ErrorMessage>(rig.sink).empty());
}

TEST(MainThreadTest, StoppedIsLoggedAfterFailuresToo)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> line;
        std::vector<std::string> errors;
    };
    const std::vector<Row> rows = {
        {"a master without a scene", {"-n", "m"}, {"No Scene file path specified."}},
        {"a network slave", {"-n", "s"}, {"Network rendering is not supported yet."}},
        {"GPU information", {"--gpu_info"}, {"GPU rendering is not supported yet."}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        MainThreadRig rig(row.line, false);
        testing::internal::CaptureStdout();
        rig.launch();
        const bool stopped = rig.waitForLine("Stopped.\n");
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(stopped);
        EXPECT_EQ(rig.logLines().back(), "Stopped.\n");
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
    EXPECT_EQ(rig.threads.getNumThreads(), 1);
    rig.threads.killThreadsBlocking();
    EXPECT_EQ(rig.logLines().back(), "Stopped.\n");
    EXPECT_TRUE(messagesOf<StatusMessage>(rig.sink).empty());
}
