#include "api/host/ThreadSafeRefCounted.h"

#include <new>
#include <vector>

namespace Vestra
{

namespace
{

// The objects whose last reference went while this thread was deleting another one; set only
// while the outermost delete runs and pointing at its local list.
thread_local std::vector<ThreadSafeRefCounted*>* pending_deletes = nullptr;

} // namespace

void ThreadSafeRefCounted::destroy(ThreadSafeRefCounted* object)
{
    if (pending_deletes != nullptr)
    {
        try
        {
            pending_deletes->push_back(object);
            return;
        }
        catch (const std::bad_alloc&)
        {
            // No room to queue it: deleting it at once only costs stack.
        }
        delete object;
        return;
    }

    std::vector<ThreadSafeRefCounted*> queue;
    pending_deletes = &queue;
    delete object;
    while (!queue.empty())
    {
        ThreadSafeRefCounted* next = queue.back();
        queue.pop_back();
        delete next;
    }
    pending_deletes = nullptr;
}

} // namespace Vestra
