// Reads the stream forms of Image and of the float ImageMap from arbitrary bytes,
// as film buffers arriving from files and network peers are read. The first
// byte picks the record kind. Bad records must end in Vestra::Exception, never in
// a crash or in an allocation the data does not back; a record that reads
// must write back to the same bytes.

#include "foundation/BufferInStream.h"
#include "foundation/BufferOutStream.h"
#include "foundation/Exception.h"
#include "graphics/Image.h"
#include "graphics/ImageMap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

template <class T> static void readAndRewrite(const uint8_t* data, size_t size, T& target)
{
    BufferInStream in;
    in.buf.resize(size);
    if (size > 0)
        std::memcpy(in.buf.data(), data, size);
    try
    {
        target.readFromStream(in);
    }
    catch (const Vestra::Exception&)
    {
        return;
    }
    BufferOutStream out;
    target.writeToStream(out);
    if (out.buf.size() != in.read_index || std::memcmp(out.buf.data(), data, out.buf.size()) != 0)
        std::abort(); // the round trip changed the record
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 1)
    {
        Image image;
        readAndRewrite(data + 1, size - 1, image);
    }
    else
    {
        ImageMapFloat map(0, 0, 1);
        readAndRewrite(data + 1, size - 1, map);
    }
    return 0;
}
