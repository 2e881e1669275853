// The host interface's commands, results and timer, with recording stand-ins for the command
// thread (each a MessageableThread).

#include "driver/CommandMessages.h"
#include "driver/DriverMessageConverter.h"
#include "driver/ProgramArguments.h"
#include "foundation/ArgumentParser.h"
#include "foundation/LogMessage.h"
#include "host/DataManager.h"
#include "host/RenderBuffer.h"
#include "host/ToneMapper.h"
#include "renderer/film/MasterBuffer.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "tests/driver/CommandThreadRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Vestra::Reference;
using Vestra::SceneNodeRoot;
using Vestra::String;
using Vestra::Vector;

Vector<String> args(std::initializer_list<const char*> list)
{
    Vector<String> v;
    for (const char* a : list)
        v.push_back(String(a));
    return v;
}

// A finalised root with 8 x 6 render settings and tone mapping.
Reference<SceneNodeRoot> smallScene()
{
    Reference<SceneNodeRoot> root(new SceneNodeRoot());
    Reference<Vestra::SceneNodeRenderSettings> settings(new Vestra::SceneNodeRenderSettings());
    settings->width.set(8);
    settings->height.set(6);
    settings->super_sample_factor.set(1);
    root->addNode(settings);
    root->addNode(Vestra::SceneNodeRef(new Vestra::SceneNodeTonemapping(1.0)));
    // The material goes in third because the timer test fetches it as root->nodes[2]; a node added
    // before it would shift that index.
    Reference<Vestra::SceneNodeMaterial> material(new Vestra::SceneNodeMaterial());
    material->material = Reference<Vestra::Material>(new Vestra::DiffuseMaterial());
    root->addNode(material);
    // The tests hand this root to buildScene and expect it to be accepted, whereas a bare
    // SceneNodeRoot is refused there with 23.
    root->loadDependencies(String(""));
    root->clearDirtyFlags();
    return root;
}

class TestToneMapper : public Vestra::ToneMapper
{
public:
    // Sets the inherited toneMapperObject directly. The tests pass null, since they only look at
    // how many references are held to the tone mapper.
    explicit TestToneMapper(Vestra::InterfaceBase* object) { toneMapperObject = object; }
};

// Kept at namespace scope because setClock is given a plain function pointer, which cannot carry
// state of its own. Tests move time forward by adding to it.
double fake_now = 0.0;
double fakeClock()
{
    return fake_now;
}

class VestraInterfaceImplTest : public ::testing::Test
{
protected:
    // Every test starts from the same time, whatever the one before added. The start is far from
    // zero, so a raw clock reading mistaken for an elapsed time would be off by about 1000.
    void SetUp() override { fake_now = 1000.0; }

    CommandThreadRecorder recorder;
};

} // namespace

// Takes one interface through its refusals in a fixed order, because each step depends on the
// state left by the ones before: 12 before any paths are set, 13 for a second setPaths, 1 for
// arguments that do not parse, 23 for an unfinalised root and 21 for a second build. The list of
// made threads has to stay empty until the single build that returns 0.
TEST_F(VestraInterfaceImplTest, ResultCodesAndErrorTexts)
{
    Reference<Vestra::VestraInterfaceImpl> vi = makeInterface();
    EXPECT_EQ(vi->isAvailable(), 1);
    EXPECT_FALSE(vi->getVersionString().empty());

    EXPECT_EQ(vi->initialise(args({})), 12);
    EXPECT_EQ(vi->getLastError().toStdString(), "Vestra not initialised.");

    EXPECT_EQ(vi->setPaths(String("/res"), String("/appdata")), 0);
    // The refused call returns 13 but leaves the error text alone, so the text read next is still
    // the one from initialise.
    EXPECT_EQ(vi->setPaths(String("/other"), String("/other2")), 13);
    EXPECT_EQ(vi->getLastError().toStdString(), "Vestra not initialised."); // unchanged

    // The expected wording is taken from the parser itself, fed the same bad option. The interface
    // adds only the "ArgumentParserExcep: " prefix, so rewording the parser's message does not
    // break this test.
    std::string parser_text;
    try
    {
        parseProgramArguments({"vestra", "-t", "many"});
    }
    catch (const ArgumentParserExcep& e)
    {
        parser_text = e.what();
    }
    // If the parse did not throw, the text would stay empty and the comparisons below would check
    // little more than the prefix.
    ASSERT_FALSE(parser_text.empty());
    EXPECT_EQ(vi->initialise(args({"-t", "many"})), 1);
    EXPECT_EQ(vi->getLastError().toStdString(), "ArgumentParserExcep: " + parser_text);
    EXPECT_TRUE(CommandThreadRecorder::made().empty());

    // Both values lie just outside -1 and 0, the two that the posting-order test sees accepted.
    EXPECT_EQ(vi->setPriority(1), 19);
    EXPECT_EQ(vi->setPriority(-2), 19);

    // An unfinalised root: 23, yet both references are kept.
    Reference<SceneNodeRoot> raw(new SceneNodeRoot());
    Reference<Vestra::ToneMapper> tone_mapper(new TestToneMapper(nullptr));
    EXPECT_EQ(vi->buildScene(raw, nullptr, args({}), Reference<Vestra::DataManager>(), tone_mapper),
              23);
    EXPECT_EQ(vi->getLastError().toStdString(), "Scene graph not finalised.");
    // One count is the local Reference and the other belongs to the interface, which took the root
    // although it refused to build it.
    EXPECT_EQ(raw->getRefCount(), 2);
    EXPECT_EQ(tone_mapper->getRefCount(), 2);
    EXPECT_TRUE(CommandThreadRecorder::made().empty());

    // A bad option in a build.
    Reference<SceneNodeRoot> root = smallScene();
    EXPECT_EQ(vi->buildScene(root, nullptr, args({"-t", "many"}), Reference<Vestra::DataManager>(),
                             tone_mapper),
              1);
    EXPECT_EQ(vi->getLastError().toStdString(), "ArgumentParserExcep: " + parser_text);
    EXPECT_TRUE(CommandThreadRecorder::made().empty());

    // The buffer is an ordinary local passed by address, and the setup is expected to hold that
    // same address rather than a copy.
    Vestra::RenderBuffer buffer(root);
    EXPECT_EQ(vi->buildScene(root, &buffer, args({"-t", "2"}), Reference<Vestra::DataManager>(),
                             tone_mapper),
              0);
    ASSERT_EQ(CommandThreadRecorder::made().size(), 1u);
    // The setup shows what the interface handed to the command thread: the paths, the buffer, its
    // own converter as the sink and the parsed arguments.
    const CommandThreadSetup& setup = CommandThreadRecorder::made()[0]->getSetup();
    EXPECT_EQ(setup.resources_dir, "/res"); // the first paths stay
    EXPECT_EQ(setup.app_data_dir, "/appdata");
    EXPECT_EQ(setup.render_buffer, &buffer);
    EXPECT_EQ(setup.message_sink, &vi->getConverter());
    EXPECT_TRUE(setup.arguments.isArgPresent("-t"));

    // A second build: 21, no second thread, but the new references are still taken.
    Reference<SceneNodeRoot> other = smallScene();
    EXPECT_EQ(
        vi->buildScene(other, &buffer, args({}), Reference<Vestra::DataManager>(), tone_mapper),
        21);
    EXPECT_EQ(vi->getLastError().toStdString(), "initialise with scene already called.");
    // The refused build still swaps references: the new root goes to 2, while raw is back to 1
    // because only the local Reference holds it now.
    EXPECT_EQ(other->getRefCount(), 2);
    EXPECT_EQ(raw->getRefCount(), 1);
    EXPECT_EQ(CommandThreadRecorder::made().size(), 1u);
    EXPECT_EQ(CommandThreadRecorder::classNames(1), std::vector<std::string>{"BuildSceneMessage"});
    // The buffer was declared after vi and is destroyed before it, so shutdown runs here while the
    // buffer still exists.
    vi->shutdown();
}

// Calls each command once the thread exists, then compares first the class names in order and then
// the contents of the messages. One call need not mean one message: stopRendering posts two, and a
// refused setPriority posts none.
TEST_F(VestraInterfaceImplTest, CommandsReachTheCommandThreadInPostingOrder)
{
    Reference<Vestra::VestraInterfaceImpl> vi = makeInterface();
    ASSERT_EQ(vi->setPaths(String("/res"), String("/appdata")), 0);
    // Neither this call nor the next leaves a trace, since the expected list opens with
    // BuildSceneMessage. Commands issued before a build are dropped, not kept for later.
    vi->startRendering(); // no thread yet: reaches nobody
    vi->setPriority(0);

    Reference<SceneNodeRoot> root = smallScene();
    Vestra::RenderBuffer buffer(root);
    ASSERT_EQ(vi->buildScene(root, &buffer, args({}), Reference<Vestra::DataManager>(),
                             Reference<Vestra::ToneMapper>()),
              0);
    vi->startRendering();
    vi->pauseRendering();
    vi->resumeRendering();
    // Posts a CancelBuildSceneMessage and then a control message with code 1, entries 4 and 5 of
    // the list. The cancel at entry 6 comes from cancelSceneBuild.
    vi->stopRendering();
    vi->cancelSceneBuild();
    vi->updateNodes();
    vi->setRealtime(true);
    vi->traceRayThroughPixel(0.25f, 0.75f);
    vi->traceRay(1, 2, 3, 0, 0, -1);
    vi->enableNetworkRendering();
    vi->disableNetworkRendering();
    vi->settingsFileChanged();
    EXPECT_EQ(vi->setPriority(-1), 0);
    EXPECT_EQ(vi->setPriority(0), 0);
    // Refused without posting: entry 15 is the priority 0 from the line before, and entry 16 is
    // already the resource message.
    EXPECT_EQ(vi->setPriority(3), 19);
    vi->invalidateResource(String("/textures/wood.png"));

    // Several message types report the bare name "ThreadMessage", so this list fixes only order
    // and number for them. The casts further down tell them apart.
    const std::vector<std::string> expected = {"BuildSceneMessage",
                                               "StartRenderingMessage",
                                               "ThreadMessage",
                                               "ThreadMessage",
                                               "CancelBuildSceneMessage",
                                               "ThreadMessage",
                                               "CancelBuildSceneMessage",
                                               "UpdateNodeMessage",
                                               "SetRealtimeMessage",
                                               "TraceRayThroughPixelMessage",
                                               "TraceRayMessage",
                                               "ThreadMessage",
                                               "ThreadMessage",
                                               "ThreadMessage",
                                               "ThreadMessage",
                                               "ThreadMessage",
                                               "ThreadMessage"};
    // Has to be an ASSERT, because the code below indexes up to got[16] and must not run on a
    // shorter list.
    ASSERT_EQ(CommandThreadRecorder::classNames(expected.size()), expected);

    // This local vector holds a counted pointer to each message, which keeps the references taken
    // from them below valid.
    const std::vector<RefPtr<ThreadMessage>> got = CommandThreadRecorder::made()[0]->getReceived();
    // A cast to a reference throws std::bad_cast on the wrong type and so ends the test, while the
    // pointer casts further down give null and fail only their own check.
    EXPECT_EQ(dynamic_cast<BuildSceneMessage&>(*got[0]).root.getPointer(), root.getPointer());
    EXPECT_EQ(dynamic_cast<RenderControlMessage&>(*got[2]).code, 0);
    EXPECT_EQ(dynamic_cast<RenderControlMessage&>(*got[3]).code, 4);
    EXPECT_EQ(dynamic_cast<RenderControlMessage&>(*got[5]).code, 1);
    const auto& realtime = dynamic_cast<SetRealtimeMessage&>(*got[8]);
    EXPECT_TRUE(realtime.enable);
    // setRealtime was given no radius, so the 1 is filled in on the interface's side.
    EXPECT_EQ(realtime.splat_radius, 1);
    const auto& pixel = dynamic_cast<TraceRayThroughPixelMessage&>(*got[9]);
    // 0.25 and 0.75 are exact in binary, so an exact comparison holds even though the values were
    // passed as floats.
    EXPECT_EQ(pixel.x, 0.25);
    EXPECT_EQ(pixel.y, 0.75);
    const auto& ray = dynamic_cast<TraceRayMessage&>(*got[10]);
    EXPECT_EQ(std::vector<double>(ray.origin, ray.origin + 3), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(std::vector<double>(ray.direction, ray.direction + 3),
              (std::vector<double>{0, 0, -1}));
    EXPECT_NE(dynamic_cast<EnableNetworkRenderingMessage*>(got[11].getPointer()), nullptr);
    EXPECT_NE(dynamic_cast<DisableNetworkRenderingMessage*>(got[12].getPointer()), nullptr);
    EXPECT_NE(dynamic_cast<SettingsFileChanged*>(got[13].getPointer()), nullptr);
    // The sign is turned round on the way: the host's -1 travels as 1, and 0 stays 0.
    EXPECT_EQ(dynamic_cast<SetPriorityMessage&>(*got[14]).priority, 1);
    EXPECT_EQ(dynamic_cast<SetPriorityMessage&>(*got[15]).priority, 0);
    EXPECT_EQ(dynamic_cast<InvalidateResourceMessage&>(*got[16]).path, "/textures/wood.png");
}

// The reported time is the film's resume value plus the banked intervals plus the one still
// running. Here that gives 100 + 10 = 110 at the pause, the same 110 five units later, and 100 +
// 10 + 2 = 112 after resuming.
TEST_F(VestraInterfaceImplTest, RenderTimerBanksPausesAndAddsTheFilmOffset)
{
    Reference<Vestra::VestraInterfaceImpl> vi = makeInterface();
    vi->setClock(&fakeClock);
    ASSERT_EQ(vi->setPaths(String("/res"), String("/appdata")), 0);
    Reference<SceneNodeRoot> root = smallScene();
    Vestra::RenderBuffer buffer(root);
    buffer.getFilm()->setResumeValue(100.0);
    ASSERT_EQ(vi->buildScene(root, &buffer, args({}), Reference<Vestra::DataManager>(),
                             Reference<Vestra::ToneMapper>()),
              0);

    vi->startRendering();
    fake_now += 10;
    vi->pauseRendering();
    EXPECT_DOUBLE_EQ(vi->getRenderTimeElapsed(), 110.0);
    fake_now += 5;
    EXPECT_DOUBLE_EQ(vi->getRenderTimeElapsed(), 110.0); // frozen while paused
    vi->resumeRendering();
    fake_now += 2;
    EXPECT_DOUBLE_EQ(vi->getRenderTimeElapsed(), 112.0);

    // Edits that a running render takes keep the clock; any other restarts it.
    struct EditCase
    {
        const char* name;
        Vestra::SceneNode* node;
        uint32_t flags;
        // True if updateNodes is expected to set the timer back, leaving only the film's 100.
        bool restarts;
    };
    Vestra::SceneNode* settings = root->findRenderSettings();
    Vestra::SceneNode* tonemapping = root->getTonemapping().getPointer();
    Vestra::SceneNode* material = root->nodes[2].getPointer();
    // Render settings keep the clock only for exactly 0x201, which is 513. A subset (0x1) and a
    // superset (0x203) both restart it, so the flags are matched as a whole and not bit by bit.
    // Tone mapping keeps it even with 0xFFFF.
    const EditCase cases[] = {
        {"tone mapping", tonemapping, 0xFFFF, false},
        {"render settings 513", settings, 0x201, false},
        {"render settings 1", settings, 0x1, true},
        {"render settings 513 and more", settings, 0x203, true},
        {"material", material, 0x1, true},
    };
    for (const EditCase& c : cases)
    {
        // Starting again drops what was banked before, so the rounds do not add up: a kept clock
        // reads 103 each time and not 106 in the second round.
        vi->startRendering();
        fake_now += 3;
        // Wipes the flags of the previous round first, so that updateNodes sees only this case's
        // edit.
        root->clearDirtyFlags();
        c.node->setDirtyFlags(c.flags);
        vi->updateNodes();
        // The fake clock does not move between the update and this reading, so a restarted timer
        // shows exactly 100.
        EXPECT_DOUBLE_EQ(vi->getRenderTimeElapsed(), c.restarts ? 100.0 : 103.0) << c.name;
    }
    root->clearDirtyFlags();

    // Stop banks the interval like pause does.
    vi->startRendering();
    fake_now += 4;
    vi->stopRendering();
    fake_now += 50;
    // 100 + 4: the 50 units after the stop are not counted.
    EXPECT_DOUBLE_EQ(vi->getRenderTimeElapsed(), 104.0);
}

// The film is 8 x 6 = 48 pixels, so 3.5 samples for each make 168 in total, and 168 over 4 seconds
// gives 42 per second. Before a build there is no film, and all three figures must be zero rather
// than fail.
TEST_F(VestraInterfaceImplTest, StatisticsReadTheFilmTotals)
{
    Reference<Vestra::VestraInterfaceImpl> vi = makeInterface();
    vi->setClock(&fakeClock);
    EXPECT_EQ(vi->getSamplesPerPixel(), 0.0); // no film yet
    EXPECT_EQ(vi->getTotalSamples(), 0u);
    EXPECT_EQ(vi->getSamplesPerSecond(), 0.0);

    ASSERT_EQ(vi->setPaths(String("/res"), String("/appdata")), 0);
    Reference<SceneNodeRoot> root = smallScene();
    Vestra::RenderBuffer buffer(root);
    ASSERT_EQ(vi->buildScene(root, &buffer, args({}), Reference<Vestra::DataManager>(),
                             Reference<Vestra::ToneMapper>()),
              0);
    vi->startRendering();
    buffer.getFilm()->addSamples(8 * 6 * 3.5);
    fake_now += 4;
    EXPECT_DOUBLE_EQ(vi->getSamplesPerPixel(), 3.5);
    EXPECT_EQ(vi->getTotalSamples(), 168u);
    EXPECT_DOUBLE_EQ(vi->getSamplesPerSecond(), 42.0);
}

// Undrained messages go with the interface (LeakSanitizer checks it).
TEST_F(VestraInterfaceImplTest, DestructionFreesUndrainedMessages)
{
    Reference<Vestra::VestraInterfaceImpl> vi = makeInterface();
    for (int i = 0; i < 5; ++i)
        vi->getConverter().handleMessage(RefPtr<ThreadMessage>(new LogMessage("line")));
    // Confirms that messages are still queued when vi goes out of scope, without which the test
    // would show nothing about freeing them.
    EXPECT_FALSE(vi->isMessageQueueEmpty());
}
