/*
 * Forwards pixel access and dimensions to the owned bitmap without locking, so callers must hold
 * the mutex for as long as they use a returned pointer.
 */
#include "host/UInt8Buffer.h"

#include "graphics/Bitmap.h"

namespace Vestra
{

UInt8Buffer::UInt8Buffer() : bitmap(new Bitmap()) {}

UInt8Buffer::~UInt8Buffer() {}

uint8_t* UInt8Buffer::getPixel(uint64_t x, uint64_t y)
{
    return bitmap->getPixel(x, y);
}
uint8_t* UInt8Buffer::getData()
{
    return bitmap->getData();
}
uint64_t UInt8Buffer::getWidth() const
{
    return bitmap->width();
}
uint64_t UInt8Buffer::getHeight() const
{
    return bitmap->height();
}
uint64_t UInt8Buffer::getNumChannels() const
{
    return bitmap->getBytesPP();
}

} // namespace Vestra
