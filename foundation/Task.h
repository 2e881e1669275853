#pragma once

#include "foundation/ThreadSafeRefCounted.h"

#include <cstddef>

namespace Vestra
{

// A unit of work for a TaskManager. A subclass carries its own inputs and
// outputs; the caller keeps a RefPtr to read the outputs after waiting.
class Task : public ::ThreadSafeRefCounted
{
public:
    Task() {}
    virtual ~Task() {}

    // thread_index: the position of the worker that runs the task (0 ..
    // workers-1), or 0 when the waiting caller runs it. run must not throw: a
    // task keeps what went wrong in its own fields.
    virtual void run(size_t thread_index) = 0;
};

} // namespace Vestra
