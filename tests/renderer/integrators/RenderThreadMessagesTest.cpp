#include "renderer/integrators/RenderThreadMessages.h"

#include <gtest/gtest.h>

#include <memory>

// Receivers tell the messages apart by type; the driver and the host key some of them by the
// name they answer.
TEST(RenderThreadMessagesTest, ClassNames)
{
    struct Case
    {
        std::shared_ptr<ThreadMessage> message;
        const char* name;
    };
    const Case cases[] = {
        {std::make_shared<RenderControlMessage>(RenderControlMessage::kRestart), "ThreadMessage"},
        {std::make_shared<SetRealtimeMessage>(true, 1), "SetRealtimeMessage"},
        {std::make_shared<SetPriorityMessage>(1), "ThreadMessage"},
        {std::make_shared<RenderThreadHasPausedMsg>(), "RenderThreadHasPausedMsg"},
        {std::make_shared<PassDoneMessage>(0, 5), "PassDoneMessage"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message->className(), c.name);
}

TEST(RenderThreadMessagesTest, FieldsKeepWhatTheSenderGave)
{
    // The control codes the render threads act on.
    EXPECT_EQ(RenderControlMessage::kPause, 0);
    EXPECT_EQ(RenderControlMessage::kStop, 1);
    EXPECT_EQ(RenderControlMessage::kRestart, 2);
    EXPECT_EQ(RenderControlMessage::kRestartAndResume, 3);
    EXPECT_EQ(RenderControlMessage::kResume, 4);
    EXPECT_EQ(RenderControlMessage(-7).code, -7);

    SetRealtimeMessage realtime(true, 1);
    EXPECT_TRUE(realtime.enable);
    EXPECT_EQ(realtime.splat_radius, 1);
    // The driver replaces the host's radius with the super-sample factor before forwarding.
    realtime.splat_radius = 3;
    EXPECT_EQ(realtime.splat_radius, 3);
    EXPECT_FALSE(SetRealtimeMessage(false, 2).enable);

    EXPECT_EQ(SetPriorityMessage(0).priority, 0);

    // The change count is the full 64 bits of the film buffer's counter.
    const PassDoneMessage done(0, (uint64_t(1) << 40) + 3);
    EXPECT_EQ(done.getPass(), 0);
    EXPECT_EQ(done.getChangeCount(), (uint64_t(1) << 40) + 3);
}
