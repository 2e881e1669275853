/*
 * Holds splats in one aligned array and adds them to a shared master buffer's layers in one go,
 * under its image mutex.
 */
#include "renderer/camera/SplatBuffer.h"

#include "foundation/AlignedAlloc.h"
#include "foundation/Lock.h"
#include "renderer/camera/MasterBuffer.h"

SplatBuffer::SplatBuffer(uint32_t capacity_, MasterBuffer& buffer)
    : splats(nullptr), capacity(capacity_ > 0 ? capacity_ : 1), count(0), target(&buffer)
{
    splats = static_cast<Splat*>(alignedMalloc(sizeof(Splat) * (size_t)capacity, 16));
}

SplatBuffer::~SplatBuffer()
{
    alignedFree(splats);
}

void SplatBuffer::flush(Splatter& splatter)
{
    Lock lock(target->imageMutex);
    splatter.splat(splats, count, target->getLayerBuffers());
    // The array itself is kept for refilling.
    count = 0;
}
