/*
 * Raises the exception for the header's inline readData, out of line.
 */
#include "foundation/FileInStream.h"

#include "foundation/Exception.h"

void FileInStream::throwReadPastEOF()
{
    throw Vestra::Exception("Read past end of file.");
}
