// A small scene rendered through the host renderer on the engine's own command thread (a
// MessageableThread the library makes). The render is skipped while the command thread is the
// recording stand-in.

#include "api/parser/SceneParser.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/CommandThread.h"
#include "driver/LibraryEntryPoints.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "host/DataManager.h"
#include "host/VestraContext.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace
{

using Vestra::Reference;
using Vestra::String;
using Vestra::Vector;

// The bundled Cornell box at 32 x 32 pixels, rendered with 2 threads.
std::string sceneText()
{
    std::string text;
    FileUtils::readEntireFile(std::string(VESTRA_SOURCE_DIR) + "/scenes/cornell_box.vrs", text);
    for (const char* side : {"width", "height"})
    {
        const std::string from = std::string("<") + side + ">256</" + side + ">";
        // Only the exact text matches. A file that writes the size another way comes back
        // unchanged, with no error, and renders at its own size.
        const size_t at = text.find(from);
        if (at != std::string::npos)
            text.replace(at, from.size(), std::string("<") + side + ">32</" + side + ">");
    }
    return text;
}

bool commandThreadIsStandIn()
{
    // Blank strings and null pointers are enough here, as the thread is made only to look at its
    // class and this function never launches it.
    CommandThreadSetup setup{"",      "",      ArgumentParser({"vestra"}, ArgumentParser::Syntax()),
                             nullptr, nullptr, nullptr,
                             nullptr};
    const RefPtr<MessageableThread> thread = makeCommandThread(setup);
    return dynamic_cast<RecordingCommandThread*>(thread.getPointer()) != nullptr;
}

} // namespace

TEST(RendererEndToEndTest, ASmallSceneBuildsAndRendersOnTheEngineCommandThread)
{
    registerVestraLibrary();
    Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
    String error;
    ExternalTool::ScratchDir dir;
    ASSERT_EQ(context->initialise(String(PlatformUtils::getResourceDirectoryPath()),
                                  String(dir.path()), error),
              0);
    ASSERT_EQ(context->initialiseLibrary(error), 0) << error.toStdString();
    {
        // These references live in an inner block so that, on the full path, the scene, buffer,
        // data manager and renderers are released before shutdownLibrary runs at the end.
        const std::string scene_path = dir.write("scene.vrs", sceneText());
        Vestra::SceneParser parser;
        Vestra::SceneDirectories dirs;
        dirs.scene_directory = String(dir.path());
        dirs.settings_directory = String(PlatformUtils::getResourceDirectoryPath());
        Reference<Vestra::SceneNodeRoot> root =
            parser.parseSceneFile(String(scene_path), dirs, String(""));
        root->loadDependencies(String(scene_path));

        Reference<Vestra::Renderer> renderer(new Vestra::Renderer(context));
        Vector<String> bad;
        bad.push_back(String("-t"));
        bad.push_back(String("many"));
        Reference<Vestra::RenderBuffer> buffer(new Vestra::RenderBuffer(root));
        Reference<Vestra::DataManager> data(new Vestra::DataManager(context));
        // The refused build gets a renderer of its own, so its error and any state it leaves stay
        // out of the one that renders later.
        Reference<Vestra::Renderer> refused(new Vestra::Renderer(context));
        EXPECT_EQ(refused->buildScene(root, buffer, bad, data, Reference<Vestra::ToneMapper>()), 1);
        // rfind with start position 0 can match only at the very start, so this is a prefix test:
        // 0 on a match, npos otherwise.
        EXPECT_EQ(refused->getLastError().toStdString().rfind("ArgumentParserExcep: ", 0), 0u);
        // Placed after the refusal checks, which therefore run with either kind of command thread.
        if (commandThreadIsStandIn())
        {
            // GTEST_SKIP returns from the test, so the shutdown at the end would not be reached
            // and has to be done here.
            EXPECT_EQ(context->shutdownLibrary(), 0);
            GTEST_SKIP() << "the engine's main thread is not part of this build yet";
        }

        // Front ends pass the scene's path as the command line's free argument.
        Vector<String> arguments;
        arguments.push_back(String(scene_path));
        ASSERT_EQ(renderer->buildScene(root, buffer, arguments, data,
                                       Reference<Vestra::ToneMapper>()),
                  0)
            << renderer->getLastError().toStdString();
        std::set<int32_t> statuses;
        int passes = 0;
        bool failed = false;
        bool started = false;
        Vector<Reference<Vestra::MessageInterface>> messages;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for at least one finished pass as well as status 3, in whichever order they
        // arrive. Running out of the 60 seconds is no failure in itself; the checks after the loop
        // then see what is absent.
        while (std::chrono::steady_clock::now() < end && !failed &&
               (passes == 0 || statuses.count(3) == 0))
        {
            renderer->getMessages(messages);
            for (const Reference<Vestra::MessageInterface>& m : messages)
            {
                if (m->getType() == Vestra::MessageInterface::STATUS)
                    statuses.insert(static_cast<Vestra::StatusMessage&>(*m).getStatus());
                if (m->getType() == Vestra::MessageInterface::PASS_DONE)
                    ++passes;
                if (m->getType() == Vestra::MessageInterface::ERROR)
                    failed = true;
                // ADD_FAILURE records the error and carries on, so the rest of the batch is still
                // read and the stop and shutdown below still run.
                if (m->getType() == Vestra::MessageInterface::ERROR)
                    ADD_FAILURE()
                        << static_cast<Vestra::ErrorMessage&>(*m).getMessage().toStdString();
            }
            // Status 2 stays in the set once seen, so without the started flag each later poll
            // would call startRendering again.
            if (!started && statuses.count(2))
            {
                renderer->startRendering();
                started = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The set drops repeats and arrival order, but the comparison is exact: a status such as 1
        // fails it just as a lacking 3 does.
        EXPECT_EQ(statuses, (std::set<int32_t>{0, 2, 3}));
        EXPECT_GT(passes, 0);
        renderer->stopRendering();
    }
    EXPECT_EQ(context->shutdownLibrary(), 0);
}
