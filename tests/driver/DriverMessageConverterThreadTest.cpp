// Engine messages to host messages, and the host message queue under many producers
// (std::thread).

#include "driver/DriverMessageConverter.h"
#include "driver/DriverMessages.h"
#include "driver/DriverThreadMessages.h"
#include "driver/HostMessageQueue.h"
#include "driver/LibraryEntryPoints.h"
#include "foundation/ErrorMessage.h"
#include "foundation/LogMessage.h"
#include "host/HostMessages.h"
#include "renderer/integrators/RenderThreadMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// GCC announces its sanitizers through these macros, Clang through __has_feature. The Clang check
// sits in a nested #if because a preprocessor without __has_feature cannot parse a call to it,
// even behind a defined() on the same line.
#define VESTRA_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESTRA_SANITIZED_BUILD 1
#endif
#endif

namespace
{

#ifdef VESTRA_SANITIZED_BUILD
// A constant rather than the bare macro, so that code choosing on it compiles both choices in
// either build.
const bool sanitized = true;
#else
const bool sanitized = false;
#endif

using Vestra::MessageInterface;
using Vestra::Reference;

// Converts one engine message and takes what the queue then holds.
std::vector<Reference<MessageInterface>> convert(ThreadMessage* engine_message)
{
    // A queue and converter for this call alone, so that what is drained below can only come from
    // the one message.
    HostMessageQueue queue;
    DriverMessageConverter converter(&queue);
    converter.handleMessage(RefPtr<ThreadMessage>(engine_message));
    std::vector<Reference<MessageInterface>> out;
    // dequeue answers null once the queue is empty, which ends the loop; a message that converts
    // to nothing gives an empty vector.
    while (MessageInterface* m = queue.dequeue())
        out.push_back(Reference<MessageInterface>(m));
    return out;
}

// Checks that exactly one message came out and that both its type number and its class are the
// expected ones. The result refers into the vector's message, so a caller reading several fields
// must keep the vector in a named variable; a temporary lasts only to the end of its full
// expression.
template <class T> const T& only(const std::vector<Reference<MessageInterface>>& messages, int type)
{
    EXPECT_EQ(messages.size(), 1u);
    // The size check above does not stop the test, so at() is used: on an empty vector it throws
    // instead of reading past the end. The cast to a reference likewise throws on a wrong class.
    EXPECT_EQ(messages.at(0)->getType(), type);
    return dynamic_cast<const T&>(*messages.at(0));
}

std::string str(const Vestra::String& s)
{
    return s.toStdString();
}

// Gives a raw pointer for the queue to hold; textOf is its counterpart on the way out.
MessageInterface* makeLog(const std::string& text)
{
    return new Vestra::LogMessage(&destroyLibraryObject, Vestra::String(text));
}

std::string textOf(MessageInterface* m)
{
    // Holds the message while its text is read. The text is returned as a std::string of its own,
    // so it outlives the message. The pointer must not be null, as it is dereferenced.
    Reference<MessageInterface> held(m);
    return str(dynamic_cast<Vestra::LogMessage&>(*m).getMessage());
}

} // namespace

TEST(DriverMessageConverterTest, EachEngineMessageGivesItsHostMessage)
{
    // The lengths are asserted so that an edit to the literals cannot quietly change which cases
    // are tested; the empty string is the third.
    const std::string s16 = "sixteen chars ok";
    const std::string s17 = "seventeen chars!!";
    ASSERT_EQ(s16.size(), 16u);
    ASSERT_EQ(s17.size(), 17u);
    for (const std::string& text : {s16, s17, std::string()})
    {
        EXPECT_EQ(str(only<Vestra::LogMessage>(convert(new LogMessage(text)), 0).getMessage()),
                  text);
        EXPECT_EQ(str(only<Vestra::ErrorMessage>(convert(new ErrorMessage(text)), 1).getMessage()),
                  text);
        EXPECT_EQ(
            str(only<Vestra::RealtimeErrorMessage>(convert(new RealtimeErrorMessage(text)), 10)
                    .getMessage()),
            text);
    }

    // Both engine messages become the same host type, 3, and differ only in the event code: 1 for
    // the halt request, 2 for the stopped engine.
    EXPECT_EQ(only<Vestra::EventMessage>(convert(new HaltRequested()), 3).getEvent(), 1);
    EXPECT_EQ(only<Vestra::EventMessage>(convert(new EngineStopped()), 3).getEvent(), 2);

    for (int32_t status : {0, 1, 2, 3})
        EXPECT_EQ(only<Vestra::StatusMessage>(convert(new StatusMessage(status)), 6).getStatus(),
                  status);
    // Only 0 to 3 have a host status. The value just past the range, a negative one and a large
    // one are dropped rather than passed on or clamped.
    for (int32_t status : {4, -1, 1000})
        EXPECT_TRUE(convert(new StatusMessage(status)).empty()) << status;

    // The vector is named because the reference taken from it is used over several statements.
    const auto progress_all = convert(new BuildProgressMessage(0.375, "Building tree"));
    const auto& progress = only<Vestra::ProgressMessage>(progress_all, 7);
    EXPECT_EQ(str(progress.getMessage()), "Building tree");
    EXPECT_EQ(progress.getFraction(), 0.375);

    // The components differ from each other, as do the numbers after them, so two swapped fields
    // would fail a check.
    const double hit[3] = {1.5, -2.0, 3.25};
    const auto trace_all =
        convert(new TraceRayDoneMessage(4.5, hit, 12, 34, 56, 7, "line one\nline two"));
    const auto& trace = only<Vestra::TraceRayDoneMessage>(trace_all, 8);
    EXPECT_EQ(trace.getDistance(), 4.5);
    EXPECT_EQ(trace.getHitPosition().x, 1.5);
    EXPECT_EQ(trace.getHitPosition().y, -2.0);
    EXPECT_EQ(trace.getHitPosition().z, 3.25);
    EXPECT_EQ(trace.getMaterialUID(), 12);
    EXPECT_EQ(trace.getObjectUID(), 34);
    EXPECT_EQ(trace.getTriangleIndex(), 56);
    EXPECT_EQ(trace.getMaterialIndex(), 7);
    EXPECT_EQ(str(trace.getDescription()), "line one\nline two");

    // Here the UIDs are -1, which must arrive still negative.
    const double nowhere[3] = {0, 0, 0};
    const auto miss_all = convert(new TraceRayDoneMessage(1000000.0, nowhere, -1, -1, 0, 0, ""));
    const auto& miss = only<Vestra::TraceRayDoneMessage>(miss_all, 8);
    EXPECT_EQ(miss.getDistance(), 1000000.0);
    EXPECT_EQ(miss.getMaterialUID(), -1);
    EXPECT_EQ(miss.getObjectUID(), -1);

    // Cut to 32 bits this would read 5, so a narrowing anywhere on the way shows.
    const uint64_t big = (uint64_t(1) << 32) + 5; // all 64 bits survive
    const auto update_all = convert(new UpdateDoneMessage(true, big));
    const auto& update = only<Vestra::UpdateDoneMessage>(update_all, 11);
    EXPECT_TRUE(update.getSucceeded());
    EXPECT_EQ(update.getChangeCount(), big);
    const auto pass_all = convert(new PassDoneMessage(7, big));
    const auto& pass = only<Vestra::PassDoneMessage>(pass_all, 13);
    EXPECT_EQ(pass.getPassValue(), 7);
    EXPECT_EQ(pass.getChangeCount(), big);

    // The two shifted counts have their low 32 bits all zero, so a narrowed copy would read 0. The
    // engine side takes them signed and the host side is compared unsigned.
    const auto info_all = convert(
        new SceneInfoMessage(2, 30, 4, int64_t(5) << 33, 60, int64_t(7) << 34, 80, "built"));
    const auto& info = only<Vestra::SceneInfoMessage>(info_all, 9);
    EXPECT_EQ(info.getNumLayers(), 2u);
    EXPECT_EQ(info.getNumObjects(), 30u);
    EXPECT_EQ(info.getNumDynamicObjects(), 4u);
    EXPECT_EQ(info.getNumEmittingObjects(), uint64_t(5) << 33);
    EXPECT_EQ(info.getNumUniqueTriangles(), 60u);
    EXPECT_EQ(info.getNumTriangles(), uint64_t(7) << 34);
    EXPECT_EQ(info.getNumMaterials(), 80u);
    EXPECT_EQ(str(info.getText()), "built");

    Vestra::Vector<Vestra::String> paths;
    paths.push_back(Vestra::String("a.png"));
    paths.push_back(Vestra::String("a rather long texture path.exr"));
    const auto missing_all = convert(new AssetsMissingMessage(paths));
    const auto& missing = only<Vestra::AssetsMissingMessage>(missing_all, 12);
    ASSERT_EQ(missing.getMissingAssets().size(), 2u);
    EXPECT_EQ(str(missing.getMissingAssets()[0]), "a.png");
    EXPECT_EQ(str(missing.getMissingAssets()[1]), "a rather long texture path.exr");

    // The master's reports of its slaves: address and description whole, the rate bit for bit.
    const std::string address = "[::ffff:192.168.10.27]:51234";
    const std::string description = "render-node-07.example.org, AMD EPYC 7763 64-Core Processor";
    // The fraction is a multiple of 0.125, the step between floats of this size, so the literal is
    // held exactly and can be compared with EXPECT_EQ.
    const float rate = 1234567.875f;
    for (const float samples_per_second : {0.f, rate})
    {
        const auto connected_all =
            convert(new ClientConnectedMessage(address, description, samples_per_second));
        const auto& connected = only<Vestra::ClientConnectedMessage>(connected_all, 4);
        EXPECT_EQ(str(connected.getAddress()), address);
        EXPECT_EQ(str(connected.getDescription()), description);
        EXPECT_EQ(connected.getSamplesPerSecond(), samples_per_second);
    }
    const auto gone_all = convert(new ClientDisconnectedMessage(address));
    EXPECT_EQ(str(only<Vestra::ClientDisconnectedMessage>(gone_all, 5).getAddress()), address);

    // A class derived from one of the engine's converts as its base.
    struct IndentedLog : public LogMessage
    {
        IndentedLog() : LogMessage("  indented") {}
    };
    EXPECT_EQ(str(only<Vestra::LogMessage>(convert(new IndentedLog()), 0).getMessage()),
              "  indented");

    // Engine-only messages and a null reference produce nothing.
    EXPECT_TRUE(convert(new RenderThreadHasPausedMsg()).empty());
    // The converter drops these engine messages without queueing a placeholder, so the host sees
    // no trace of them.
    EXPECT_TRUE(convert(new RenderControlMessage(0)).empty());
    EXPECT_TRUE(convert(nullptr).empty());
}

TEST(HostMessageQueueTest, GrowsWithoutReorderingAcrossAWrap)
{
    HostMessageQueue queue;
    // Messages are numbered as they go in and must come out under the same running number, so a
    // lost, repeated or reordered one fails at once.
    int next_in = 0, next_out = 0;
    for (int i = 0; i < 4; ++i)
        queue.append(makeLog(std::to_string(next_in++)));
    EXPECT_EQ(queue.capacity(), 4u);
    // The fifth grows 4 to 8 with nothing drained.
    queue.append(makeLog(std::to_string(next_in++)));
    EXPECT_EQ(queue.capacity(), 8u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(textOf(queue.dequeue()), std::to_string(next_out++));

    // Read index in the middle, then wrap past the end and grow again.
    for (int i = 0; i < 3; ++i)
        queue.append(makeLog(std::to_string(next_in++)));
    // Eight in and six out leaves two held. Six more make eight, which still fits; the next one
    // makes nine and doubles the capacity to 16.
    EXPECT_EQ(textOf(queue.dequeue()), std::to_string(next_out++));
    for (int i = 0; i < 6; ++i)
        queue.append(makeLog(std::to_string(next_in++)));
    EXPECT_EQ(queue.capacity(), 8u);
    queue.append(makeLog(std::to_string(next_in++)));
    EXPECT_EQ(queue.capacity(), 16u);
    // The remaining nine, numbers 6 to 14, must come out in order although the queue grew with its
    // read position away from the start.
    while (!queue.isEmpty())
        EXPECT_EQ(textOf(queue.dequeue()), std::to_string(next_out++));
    EXPECT_EQ(next_out, next_in);
    EXPECT_EQ(queue.dequeue(), nullptr);
}

TEST(HostMessageQueueTest, AppendsWhileTheHostHoldsTheLockComeAfterItUnlocks)
{
    HostMessageQueue queue;
    DriverMessageConverter converter(&queue);
    queue.lock();
    EXPECT_TRUE(queue.isEmpty()); // the lock is recursive
    std::thread producer(
        [&]
        {
            converter.handleMessage(RefPtr<ThreadMessage>(new LogMessage("first")));
            converter.handleMessage(RefPtr<ThreadMessage>(new LogMessage("second")));
        });
    // Gives the producer time to reach the held lock. If it starts later than this the queue is
    // empty just the same, so a slow machine cannot fail the checks below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.dequeue(), nullptr);
    // Must come before the join: the producer cannot finish its appends while this thread holds
    // the lock, and the join would wait forever.
    queue.unlock();
    producer.join();
    EXPECT_EQ(textOf(queue.dequeue()), "first");
    EXPECT_EQ(textOf(queue.dequeue()), "second");
}

TEST(HostMessageQueueTest, ManyProducersLoseNothingAndKeepTheirOrder)
{
    const int producers = 8;
    // Sanitizers slow each operation greatly, so their builds send 160000 messages in all instead
    // of 800000.
    const int per_producer = sanitized ? 20000 : 100000;
    HostMessageQueue queue;
    DriverMessageConverter converter(&queue);
    std::vector<std::thread> threads;
    // p is captured by value because the loop changes it while earlier threads are still running;
    // the pass value then names the producer and the change count its place in that producer's
    // sequence.
    for (int p = 0; p < producers; ++p)
        threads.emplace_back(
            [&, p]
            {
                for (int i = 0; i < per_producer; ++i)
                    converter.handleMessage(
                        RefPtr<ThreadMessage>(new PassDoneMessage(p, uint64_t(i))));
            });

    // The sequence number due next from each producer. Order is checked per producer only, since
    // the interleaving between them is up to the scheduler.
    std::vector<uint64_t> next(producers, 0);
    int drained = 0;
    while (drained < producers * per_producer)
    {
        // Held over the whole inner loop, so the host drains a batch while producers wait; the
        // unlock after it lets them append again.
        queue.lock();
        while (!queue.isEmpty())
        {
            Reference<MessageInterface> m(queue.dequeue());
            const auto& pass = dynamic_cast<const Vestra::PassDoneMessage&>(*m);
            ASSERT_EQ(pass.getChangeCount(), next[pass.getPassValue()]) << pass.getPassValue();
            ++next[pass.getPassValue()];
            ++drained;
        }
        queue.unlock();
    }
    for (std::thread& t : threads)
        t.join();
    // With the producers joined nothing more can arrive, so an empty queue here rules out surplus
    // messages.
    EXPECT_TRUE(queue.isEmpty());
    for (int p = 0; p < producers; ++p)
        EXPECT_EQ(next[p], uint64_t(per_producer));
}
