#pragma once

#include "foundation/ThreadMessage.h"

#include <cstdint>
#include <string>

// Messages that render threads receive from the render driver or post back. Each may sit in the
// queues of every render thread at once (the driver posts one object to all of them); the last
// queue to release it deletes it.

// Pause: the thread answers with its has-paused message and waits for the next command.
class PauseThreadMessage : public ThreadMessage
{
public:
    PauseThreadMessage() {}
    virtual ~PauseThreadMessage() {}

    virtual std::string className() const override { return "PauseThreadMessage"; }
};

// The scene's programs were rebuilt: the per-thread renderer starts over from nothing. Answers
// the base class's name.
class FullResetNeeded : public ThreadMessage
{
public:
    FullResetNeeded() {}
    virtual ~FullResetNeeded() {}
};

// The level at which the per-thread renderers clamp a sample's contribution from now on.
class SetMaxContributionMessage : public ThreadMessage
{
public:
    explicit SetMaxContributionMessage(float max_contribution_) : max_contribution(max_contribution_)
    {
    }
    virtual ~SetMaxContributionMessage() {}

    virtual std::string className() const override { return "SetMaxContributionMessage"; }

    const float max_contribution;
};

// Pause (0), stop (1), restart (2), restart and resume (3) and resume (4); other codes change
// nothing. Answers the base class's name.
class RenderControlMessage : public ThreadMessage
{
public:
    static constexpr int32_t kPause = 0;
    static constexpr int32_t kStop = 1;
    static constexpr int32_t kRestart = 2;
    static constexpr int32_t kRestartAndResume = 3;
    static constexpr int32_t kResume = 4;

    explicit RenderControlMessage(int32_t code_) : code(code_) {}
    virtual ~RenderControlMessage() {}

    const int32_t code;
};

// Real-time mode on or off, and the splat radius in pixels while it is on. The host sends
// radius 1; the driver sets the scene's super-sample factor before it forwards the message, so
// the radius is the one field that may change after construction.
class SetRealtimeMessage : public ThreadMessage
{
public:
    SetRealtimeMessage(bool enable_, int32_t splat_radius_) : enable(enable_), splat_radius(splat_radius_)
    {
    }
    virtual ~SetRealtimeMessage() {}

    virtual std::string className() const override { return "SetRealtimeMessage"; }

    const bool enable;
    int32_t splat_radius;
};

// Render thread priority: 0 normal, any other value below normal. Answers the base class's
// name.
class SetPriorityMessage : public ThreadMessage
{
public:
    explicit SetPriorityMessage(int32_t priority_) : priority(priority_) {}
    virtual ~SetPriorityMessage() {}

    const int32_t priority;
};

// A render thread's answer to a PauseThreadMessage, posted on its group's return queue.
class RenderThreadHasPausedMsg : public ThreadMessage
{
public:
    RenderThreadHasPausedMsg() {}
    virtual ~RenderThreadHasPausedMsg() {}

    virtual std::string className() const override { return "RenderThreadHasPausedMsg"; }
};

// A render thread finished a pass worth reporting (the first full pass, or a real-time interval).
// The pass value is 0 from render threads; the change count is the film buffer's scene change
// counter when the pass ended.
class PassDoneMessage : public ThreadMessage
{
public:
    PassDoneMessage(int32_t pass_, uint64_t change_count_) : pass(pass_), change_count(change_count_) {}
    virtual ~PassDoneMessage() {}

    virtual std::string className() const override { return "PassDoneMessage"; }

    int32_t getPass() const { return pass; }
    uint64_t getChangeCount() const { return change_count; }

    const int32_t pass;
    const uint64_t change_count;
};
