/*
 * Appends a double's text to the buffer, adding no separator.
 */
#include "api/host/BufferOStream.h"

#include "foundation/StringUtils.h"

namespace Vestra
{

OStream& BufferOStream::write(double x)
{
    buffer += StringUtils::doubleToString(x);
    return *this;
}

} // namespace Vestra
