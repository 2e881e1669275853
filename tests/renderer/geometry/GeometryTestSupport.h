#pragma once

class ThreadContext;

// The shapes tested here never touch the thread context they are handed (only the mesh trees
// use it), and the real one belongs to the world code: this stands in for it.
inline ThreadContext& unusedThreadContext()
{
    alignas(64) static char storage[64];
    return *reinterpret_cast<ThreadContext*>(storage);
}
