/*
 * Raises the exception for the header's inline readData, out of line.
 */
#include "foundation/BufferInStream.h"

#include "foundation/Exception.h"

void BufferInStream::throwReadPastEnd()
{
    throw Vestra::Exception("Read past end of buffer.");
}
