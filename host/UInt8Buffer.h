#pragma once

#include "api/host/Mutex.h"
#include "api/host/Reference.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>
#include <memory>

class Bitmap;

namespace Vestra
{

// The tone-mapped display image, 8 bits per channel (RGBA once the tone mapper has written
// it), rows from the top. Every reader and writer holds mutex, through a Vestra::Lock, for the
// whole of its access; writers resize the bitmap themselves.
class UInt8Buffer : public ThreadSafeRefCounted
{
public:
    // Empty, 3 bytes per pixel.
    UInt8Buffer();
    ~UInt8Buffer() override;

    // No bounds check.
    uint8_t* getPixel(uint64_t x, uint64_t y);
    uint8_t* getData();
    uint64_t getWidth() const;
    uint64_t getHeight() const;
    uint64_t getNumChannels() const;

    std::unique_ptr<Bitmap> bitmap;
    Mutex mutex;
};

// What the GUI's material previews hand out their pictures in.
typedef Reference<UInt8Buffer> UInt8BufferRef;

} // namespace Vestra
