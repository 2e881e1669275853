// The host renderer over the library's interface, with a command thread (MessageableThread)
// that reads the film for as long as it runs.

#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/DriverMessageConverter.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/LogMessage.h"
#include "host/DataManager.h"
#include "host/ToneMapper.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/VestraContext.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/driver/CommandThreadRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace
{

using Vestra::Reference;
using Vestra::SceneNodeRoot;
using Vestra::String;
using Vestra::Vector;

Reference<SceneNodeRoot> smallScene()
{
    Reference<SceneNodeRoot> root(new SceneNodeRoot());
    Reference<Vestra::SceneNodeRenderSettings> settings(new Vestra::SceneNodeRenderSettings());
    settings->width.set(16);
    settings->height.set(12);
    settings->super_sample_factor.set(1);
    root->addNode(settings);
    root->loadDependencies(String(""));
    return root;
}

Reference<Vestra::VestraContext> makeContext()
{
    registerVestraLibrary();
    Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
    String error;
    context->initialise(String("/res"), String("/appdata"), error);
    return context;
}

std::atomic<int64_t> film_reads{0};
std::atomic<bool> film_reader_done{false};

// Reads the film it was given until it is killed, as a render thread would.
class FilmReadingThread : public MessageableThread
{
public:
    explicit FilmReadingThread(const CommandThreadSetup& setup_) : setup(setup_) {}

    void doRun() override
    {
        while (true)
        {
            RefPtr<ThreadMessage> message;
            if (getMessageQueue().dequeueWithTimeout(message, 0.001) &&
                dynamic_cast<KillThreadMessage*>(message.getPointer()) != nullptr)
                break;
            if (setup.render_buffer == nullptr)
                continue;
            // Slow the ending thread a little, so a wrong release order frees the film first.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            MasterBuffer& film = *setup.render_buffer->getFilm();
            film.addSamples(1.0);
            film_reads += film.getLayerBuffers().layers.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        MasterBuffer& film = *setup.render_buffer->getFilm();
        film_reads += int64_t(film.getFullSampleTotal() > 0);
        film_reader_done = true;
    }

    const CommandThreadSetup setup;
};

RefPtr<MessageableThread> makeFilmReader(const CommandThreadSetup& setup)
{
    return RefPtr<MessageableThread>(new FilmReadingThread(setup));
}

} // namespace

// Run with the renderer held both ways a host may hold it: the counted front object, and its
// implementation on its own (whose releases are not deferred to the end of an outer delete).
TEST(RendererTest, ReleasingTheRendererJoinsTheEngineBeforeTheBuffersGo)
{
    const CommandThreadFactory previous = setCommandThreadFactory(&makeFilmReader);
    for (const bool counted_front : {true, false})
    {
        film_reads = 0;
        film_reader_done = false;
        const Reference<Vestra::VestraContext> context = makeContext();
        Reference<Vestra::Renderer> renderer;
        std::unique_ptr<Vestra::RendererImpl> impl;
        if (counted_front)
            renderer = new Vestra::Renderer(context);
        else
            impl.reset(new Vestra::RendererImpl(context));
        Reference<SceneNodeRoot> root = smallScene();
        Reference<Vestra::RenderBuffer> buffer(new Vestra::RenderBuffer(root));
        Reference<Vestra::DataManager> data(new Vestra::DataManager(context));
        const int built = counted_front ? renderer->buildScene(root, buffer, Vector<String>(), data,
                                                               Reference<Vestra::ToneMapper>())
                                        : impl->buildScene(root, buffer, Vector<String>(), data,
                                                           Reference<Vestra::ToneMapper>());
        ASSERT_EQ(built, 0);
        // The statistics are read while the thread adds samples: ThreadSanitizer reports a
        // reading outside the film's sample-count lock. The count never goes down.
        uint64_t last_total = 0;
        while (film_reads.load() < 10)
        {
            const uint64_t total =
                counted_front ? renderer->getTotalSamples() : impl->getTotalSamples();
            EXPECT_GE(total, last_total);
            last_total = total;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GT(counted_front ? renderer->getSamplesPerPixel() : impl->getSamplesPerPixel(), 0.0);
        // The host lets go of everything first; the renderer still holds the buffers.
        buffer.setNull();
        data.setNull();
        root.setNull();
        EXPECT_FALSE(film_reader_done.load());
        // AddressSanitizer reports a film freed before the thread ended.
        renderer.setNull();
        impl.reset();
        EXPECT_TRUE(film_reader_done.load()) << counted_front;
    }
    setCommandThreadFactory(previous);
}

TEST(RendererTest, GetMessagesDrainsInOrderAndReusesTheList)
{
    CommandThreadRecorder recorder;
    const Reference<Vestra::VestraContext> context = makeContext();
    Reference<Vestra::Renderer> renderer(new Vestra::Renderer(context));
    Reference<SceneNodeRoot> root = smallScene();
    Reference<Vestra::RenderBuffer> buffer(new Vestra::RenderBuffer(root));
    ASSERT_EQ(renderer->buildScene(root, buffer, Vector<String>(), Reference<Vestra::DataManager>(),
                                   Reference<Vestra::ToneMapper>()),
              0);
    ASSERT_EQ(CommandThreadRecorder::made().size(), 1u);
    ThreadMessageSink& sink = *CommandThreadRecorder::made()[0]->getSetup().message_sink;

    Vector<Reference<Vestra::MessageInterface>> list;
    renderer->getMessages(list);
    EXPECT_EQ(list.size(), 0u);
    // The queue was left unlocked: another thread can append at once.
    auto appended = std::async(std::launch::async,
                               [&]
                               {
                                   sink.handleMessage(RefPtr<ThreadMessage>(new LogMessage("a")));
                                   sink.handleMessage(RefPtr<ThreadMessage>(new LogMessage("b")));
                               });
    ASSERT_EQ(appended.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    renderer->getMessages(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(static_cast<Vestra::LogMessage&>(*list[0]).getMessage().toStdString(), "a");
    EXPECT_EQ(static_cast<Vestra::LogMessage&>(*list[1]).getMessage().toStdString(), "b");
    EXPECT_EQ(list[0]->getRefCount(), 1);
    Reference<Vestra::MessageInterface> kept = list[1];

    sink.handleMessage(RefPtr<ThreadMessage>(new LogMessage("c")));
    renderer->getMessages(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(static_cast<Vestra::LogMessage&>(*list[0]).getMessage().toStdString(), "c");
    EXPECT_EQ(kept->getRefCount(), 2); // still in the list's second slot, past its size
}

TEST(RendererTest, ARendererWithoutTheLibraryRefusesToBuild)
{
    Reference<Vestra::VestraContext> bare(new Vestra::VestraContext());
    Reference<Vestra::Renderer> renderer(new Vestra::Renderer(bare));
    Reference<SceneNodeRoot> root = smallScene();
    Reference<Vestra::RenderBuffer> buffer(new Vestra::RenderBuffer(root));
    EXPECT_EQ(renderer->buildScene(root, buffer, Vector<String>(), Reference<Vestra::DataManager>(),
                                   Reference<Vestra::ToneMapper>()),
              12);
    EXPECT_EQ(renderer->getLastError().toStdString(), "Vestra not initialised.");
    EXPECT_EQ(root->getRefCount(), 2); // kept all the same
    renderer->startRendering();
    EXPECT_EQ(renderer->getRenderTimeElapsed(), 0.0);
}
