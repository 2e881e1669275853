#pragma once

#include "renderer/base/ThreadContext.h"

#include <cstddef>
#include <memory>
#include <vector>

// One ray-tracing scratch context per logical processor, so that parallel tasks never share
// one: the worker with index i uses context i.
class ThreadContextList
{
public:
    ThreadContextList();
    ~ThreadContextList();

    ThreadContextList(const ThreadContextList&) = delete;
    ThreadContextList& operator=(const ThreadContextList&) = delete;

    size_t size() const { return contexts.size(); }
    ThreadContext& operator[](size_t i) { return *contexts[i]; }

private:
    std::vector<std::unique_ptr<ThreadContext>> contexts;
};
