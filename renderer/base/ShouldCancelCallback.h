#pragma once

// Asked now and then by long builds (subdivision, world and tree building): when it answers
// true the build stops and reports that it was cancelled. The owner of the build (the render
// driver) implements it; it may be asked from any thread of the build.
class ShouldCancelCallback
{
public:
    virtual ~ShouldCancelCallback() {}

    virtual bool shouldCancel() = 0;
};
