// Reads the film's chunk stream from arbitrary bytes, as it arrives inside raw
// image files and in network frames. Bad streams must end in Vestra::Exception;
// a stream that is accepted must leave a film whose images agree in size, and
// must write back to a stream that reads to the same film.

#include "foundation/BufferInStream.h"
#include "foundation/BufferOutStream.h"
#include "foundation/Exception.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BufferInStream in;
    in.buf.resize(size);
    if (size > 0)
        std::memcpy(in.buf.data(), data, size);

    LayerBuffers film;
    try
    {
        MasterBuffer::readFromStream(in, film);
    }
    catch (const Vestra::Exception&)
    {
        return 0;
    }
    film.checkConsistentSizes(); // must not throw after a successful read

    BufferOutStream out;
    MasterBuffer::writeToStream(film, out, true);
    BufferInStream again;
    again.buf.resize(out.buf.size());
    if (!out.buf.empty())
        std::memcpy(again.buf.data(), out.buf.data(), out.buf.size());
    LayerBuffers copy;
    MasterBuffer::readFromStream(again, copy);
    BufferOutStream out2;
    MasterBuffer::writeToStream(copy, out2, true);
    if (out2.buf != out.buf)
        abort();
    return 0;
}
