/*
 * Builds engine messages directly, with no driver, converter or queue, and checks what they report
 * about themselves. One test asks each message for its class name through the base class; the
 * other reads back the public fields after construction. The values are chosen so that swapped
 * arguments or narrowed integers show up.
 */
#include "driver/DriverMessages.h"
#include "driver/DriverThreadMessages.h"

#include "renderer/integrators/RenderThreadMessages.h"
#include "foundation/ErrorMessage.h"
#include "foundation/LogMessage.h"
#include "foundation/RefPtr.h"

#include <gtest/gtest.h>

#include <memory>

// The sinks tell messages apart by type; the class name is what each one answers.
TEST(EngineMessagesTest, ClassNames)
{
    const double hit[3] = {1, 2, 3};
    // Holds the message by its base, so className is called the way a receiver of a plain
    // ThreadMessage would call it.
    struct Case
    {
        std::shared_ptr<ThreadMessage> message;
        const char* name;
    };
    // Several classes are expected to answer the base's name, so the name alone does not tell an
    // ErrorMessage from a StatusMessage.
    const Case cases[] = {
        {std::make_shared<StatusMessage>(2), "ThreadMessage"},
        {std::make_shared<BuildProgressMessage>(0.2, "Building Camera."), "ThreadMessage"},
        {std::make_shared<AssetsMissingMessage>(Vestra::Vector<Vestra::String>()),
         "ThreadMessage"},
        {std::make_shared<SceneInfoMessage>(1, 2, 3, 4, 5, 6, 7, "t"), "SceneInfoMessage"},
        {std::make_shared<HaltRequested>(), "ThreadMessage"},
        {std::make_shared<TraceRayDoneMessage>(1.0, hit, 1, 2, 3u, 4u, "r"),
         "TraceRayDoneMessage"},
        {std::make_shared<UpdateNodeXMLMsg>("<x/>", 5, std::set<std::string>{"a"}),
         "UpdateNodeXMLMsg"},
        {std::make_shared<FullResetNeeded>(), "ThreadMessage"},
        {std::make_shared<SetMaxContributionMessage>(2.0f), "SetMaxContributionMessage"},
        {std::make_shared<UpdateDoneMessage>(true, 7), "UpdateDoneMessage"},
        {std::make_shared<RealtimeErrorMessage>("e"), "ThreadMessage"},
        {std::make_shared<ErrorMessage>("e"), "ThreadMessage"},
        {std::make_shared<PauseThreadMessage>(), "PauseThreadMessage"},
        {std::make_shared<LogMessage>("l"), "LogMessage"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message->className(), c.name);
}

TEST(EngineMessagesTest, ConstructorsTakeTheFieldsInOrder)
{
    const double hit[3] = {1.5, -2.5, 3.5};
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so the index must be kept
    // unsigned or wider.
    const TraceRayDoneMessage t(4.25, hit, -1, 9, 4000000000u, 3u, "report");
    EXPECT_EQ(t.distance, 4.25);
    EXPECT_EQ(t.hit_position[0], 1.5);
    EXPECT_EQ(t.hit_position[1], -2.5);
    EXPECT_EQ(t.hit_position[2], 3.5);
    EXPECT_EQ(t.material_uid, -1);
    EXPECT_EQ(t.object_uid, 9);
    EXPECT_EQ(t.primitive_index, 4000000000u);
    EXPECT_EQ(t.material_index, 3u);
    EXPECT_EQ(t.report, "report");

    // The two large counts would read 0 if cut to 32 bits.
    const SceneInfoMessage s(1, 2, 3, int64_t(1) << 40, 5, int64_t(1) << 41, 7, "text");
    EXPECT_EQ(s.num_light_layers, 1);
    EXPECT_EQ(s.num_objects, 2);
    EXPECT_EQ(s.num_dynamic_objects, 3);
    EXPECT_EQ(s.num_emitting_objects, int64_t(1) << 40);
    EXPECT_EQ(s.num_unique_triangles, 5);
    EXPECT_EQ(s.num_triangles, int64_t(1) << 41);
    EXPECT_EQ(s.num_materials, 7);
    EXPECT_EQ(s.text, "text");

    Vestra::Vector<Vestra::String> paths;
    paths.push_back(Vestra::String("a.png"));
    paths.push_back(Vestra::String("b.png"));
    const AssetsMissingMessage m(paths);
    // Changing the caller's vector after construction shows that the message keeps its own copy of
    // the paths.
    paths[0] = Vestra::String("changed");
    ASSERT_EQ(m.paths.size(), 2u);
    EXPECT_EQ(m.paths[0].toStdString(), "a.png");
    EXPECT_EQ(m.paths[1].toStdString(), "b.png");

    // Only the top bit is set, so a 32-bit field would lose the number entirely. The dependencies
    // are a std::set, so the order they are given in does not matter.
    const UpdateNodeXMLMsg u("<x/>", uint64_t(1) << 63, {"b", "a"});
    EXPECT_EQ(u.scene_sequence_num, uint64_t(1) << 63);
    EXPECT_EQ(u.dependencies, (std::set<std::string>{"a", "b"}));

    EXPECT_EQ(UpdateDoneMessage(false, uint64_t(1) << 40).scene_sequence_num, uint64_t(1) << 40);
    EXPECT_EQ(LogMessage("abc\n").msg, "abc\n");
}
