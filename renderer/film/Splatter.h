#pragma once

#include "foundation/ThreadSafeRefCounted.h"
#include "renderer/base/Splat.h"

#include <cstdint>
#include <string>

class LayerBuffers;

// Spreads splats over the film with a reconstruction filter. Shared by all render
// threads; holds no mutable state while splatting, and is only called under the
// film's imageMutex.
class Splatter : public ThreadSafeRefCounted
{
public:
    ~Splatter() override {}

    virtual void splat(const Splat* splats, uint32_t count, LayerBuffers& buffers) = 0;
    // The filter's description.
    virtual std::string name() const = 0;
};
