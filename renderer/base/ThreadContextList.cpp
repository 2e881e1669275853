/*
 * Allocates one context per logical processor up front, so the list keeps its size after
 * construction.
 */
#include "renderer/base/ThreadContextList.h"

#include "foundation/PlatformUtils.h"

ThreadContextList::ThreadContextList()
{
    const unsigned int n = PlatformUtils::getNumLogicalProcessors();
    contexts.reserve(n);
    for (unsigned int i = 0; i < n; ++i)
        contexts.emplace_back(new ThreadContext());
}

ThreadContextList::~ThreadContextList() {}
