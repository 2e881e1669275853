/*
 * Wraps the xxHash library's streaming state, which the constructor allocates and the destructor
 * frees.
 */
#include "foundation/XXH64Hasher.h"

#include <xxhash.h>

#include <new>

XXH64Hasher::XXH64Hasher(uint64_t seed) : state(XXH64_createState())
{
    if (!state)
        throw std::bad_alloc();
    reset(seed);
}

XXH64Hasher::~XXH64Hasher()
{
    XXH64_freeState(static_cast<XXH64_state_t*>(state));
}

uint64_t XXH64Hasher::hash(const void* data, size_t num_bytes, uint64_t seed)
{
    // An empty range may come with a null pointer; the library then gets a valid address instead.
    return XXH64(num_bytes != 0 ? data : "", num_bytes, seed);
}

void XXH64Hasher::reset(uint64_t seed)
{
    XXH64_reset(static_cast<XXH64_state_t*>(state), seed);
}

void XXH64Hasher::update(const void* data, size_t num_bytes)
{
    // Empty input leaves the state as it was, so data may be null then.
    if (num_bytes != 0)
        XXH64_update(static_cast<XXH64_state_t*>(state), data, num_bytes);
}

uint64_t XXH64Hasher::digest() const
{
    return XXH64_digest(static_cast<const XXH64_state_t*>(state));
}
