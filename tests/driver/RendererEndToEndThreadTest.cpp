// A small scene rendered through the host renderer on the engine's own command thread (a
// MessageableThread the library makes). The render is skipped while the command thread is the
// recording stand-in.

#include "api/parser/SceneParser.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/CommandThread.h"
#include "driver/LibraryEntryPoints.h"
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

const char* const SCENE =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<scene>"
    "<renderer_settings><width>32</width><height>24</height>"
    "<super_sample_factor>1</super_sample_factor><num_threads>2</num_threads></renderer_settings>"
    "<tonemapping><linear><scale>1</scale></linear></tonemapping>"
    "<camera><pos>0 -3 0</pos><up>0 0 1</up><forwards>0 1 0</forwards>"
    "<aperture_radius>0.001</aperture_radius><focus_distance>3</focus_distance>"
    "<sensor_width>0.036</sensor_width><lens_sensor_dist>0.03</lens_sensor_dist></camera>"
    "<material><name>white</name><uid>1</uid><diffuse/></material>"
    "<sphere><name>ball</name><uid>2</uid><material_name>white</material_name>"
    "<radius>1</radius></sphere></scene>\n";

bool commandThreadIsStandIn()
{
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
        const std::string scene_path = dir.write("scene.vrs", SCENE);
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
        Reference<Vestra::Renderer> refused(new Vestra::Renderer(context));
        EXPECT_EQ(refused->buildScene(root, buffer, bad, data, Reference<Vestra::ToneMapper>()), 1);
        EXPECT_EQ(refused->getLastError().toStdString().rfind("ArgumentParserExcep: ", 0), 0u);
        if (commandThreadIsStandIn())
        {
            EXPECT_EQ(context->shutdownLibrary(), 0);
            GTEST_SKIP() << "the engine's main thread is not part of this build yet";
        }

        ASSERT_EQ(renderer->buildScene(root, buffer, Vector<String>(), data,
                                       Reference<Vestra::ToneMapper>()),
                  0)
            << renderer->getLastError().toStdString();
        std::set<int32_t> statuses;
        int passes = 0;
        bool started = false;
        Vector<Reference<Vestra::MessageInterface>> messages;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && (passes == 0 || statuses.count(3) == 0))
        {
            renderer->getMessages(messages);
            for (const Reference<Vestra::MessageInterface>& m : messages)
            {
                if (m->getType() == Vestra::MessageInterface::STATUS)
                    statuses.insert(static_cast<Vestra::StatusMessage&>(*m).getStatus());
                if (m->getType() == Vestra::MessageInterface::PASS_DONE)
                    ++passes;
                if (m->getType() == Vestra::MessageInterface::ERROR)
                    ADD_FAILURE()
                        << static_cast<Vestra::ErrorMessage&>(*m).getMessage().toStdString();
            }
            if (!started && statuses.count(2))
            {
                renderer->startRendering();
                started = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(statuses, (std::set<int32_t>{0, 2, 3}));
        EXPECT_GT(passes, 0);
        renderer->stopRendering();
    }
    EXPECT_EQ(context->shutdownLibrary(), 0);
}
