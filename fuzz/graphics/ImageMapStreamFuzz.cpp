// Reads a float ImageMap record from arbitrary bytes, as the film's alpha and
// spectral buffers arrive from files and network peers, and then puts the map
// that was read through its operations: sampling at coordinates taken from the
// bytes after the record (any floats, infinities and NaNs included),
// derivatives, channel copies, thumbnails, the filtered resize and the blur.
// Bad records must end in Vestra::Exception; whatever shape a record gives the
// map, no operation may read or write outside it.

#include "foundation/BufferInStream.h"
#include "foundation/Exception.h"
#include "foundation/TaskManager.h"
#include "graphics/Image.h"
#include "graphics/ImageMap.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TaskManager tasks(0);

    BufferInStream in;
    in.buf.resize(size);
    if (size > 0)
        std::memcpy(in.buf.data(), data, size);

    ImageMapFloat map(0, 0, 1);
    try
    {
        map.readFromStream(in);
    }
    catch (const Vestra::Exception&)
    {
        return 0;
    }

    // A record may claim pixels without channels (and so without data); such a
    // map is no picture, and its derived maps would take storage that no data
    // backs.
    if (map.channelCount() == 0 && map.width() != 0 && map.height() != 0)
        return 0;

    map.isAlphaAllOne();
    map.copyAlphaChannel();
    map.copyFirstChannelLinear();
    map.toImage();
    bool linear;
    map.downsizeToFloatMap(1 + (int)(map.width() % 5), linear);
    map.downsizeToFloatMap(17, linear);
    map.resizeFiltered(1 + (int)(map.height() % 7), 1 + (int)(map.width() % 3), tasks);
    map.makeBlurredGreyMap(tasks);

    // Sampling needs at least one pixel.
    if (map.width() == 0 || map.height() == 0)
        return 0;

    float sink = 0;
    while (in.buf.size() - in.read_index >= 8)
    {
        float uv[2];
        in.readData(uv, 8);
        const Colour3f c = map.sampleColourBilinear(uv[0], uv[1]);
        float du, dv;
        sink += c.r + c.g + c.b + map.sampleWithDerivatives(uv[0], uv[1], du, dv) + du + dv;
        sink += map.sampleChannelBilinear(map.channelCount() - 1, uv[1], uv[0]);
    }
    sink += map.getPixelColour(map.width() - 1, map.height() - 1).r;
    (void)sink;
    return 0;
}
