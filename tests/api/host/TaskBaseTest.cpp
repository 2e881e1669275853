// The host interface has a reference-counted base of its own name in namespace Vestra; a task
// must derive from the engine's one whichever header a file includes first.
#include "api/host/ThreadSafeRefCounted.h"
#include "foundation/Task.h"

#include <gtest/gtest.h>

#include <type_traits>

TEST(TaskBaseTest, DerivesFromTheEngineBaseWhenTheHostBaseIsSeenFirst)
{
    EXPECT_TRUE((std::is_base_of<::ThreadSafeRefCounted, Vestra::Task>::value));
    EXPECT_FALSE((std::is_base_of<Vestra::ThreadSafeRefCounted, Vestra::Task>::value));
}
