#pragma once

#include "foundation/ThreadMessage.h"

#include <string>

// Messages that render threads receive from the render driver. Each may sit in the queues of
// every render thread at once (the driver posts one object to all of them); the last queue to
// release it deletes it.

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
