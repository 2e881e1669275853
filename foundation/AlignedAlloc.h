#pragma once

#include <cstddef>

// Returns a block of at least size bytes whose address is a multiple of
// max(4, alignment); alignment must be a power of two (0 counts as 1). Never
// returns null: a refused request throws std::bad_alloc. Release the block
// with alignedFree only.
void* alignedMalloc(size_t size, size_t alignment);

// Releases a block of alignedMalloc. Null is allowed and does nothing.
void alignedFree(void* block);
