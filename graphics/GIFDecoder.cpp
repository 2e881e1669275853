// The one file that uses giflib.
#include "graphics/ImFormatDecoder.h"

#include "foundation/Exception.h"
#include "graphics/ImageMap.h"

#include <gif_lib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

std::string gifErrorText(int code)
{
    const char* text = GifErrorString(code);
    return text ? std::string(text) : "unknown GIF error " + std::to_string(code);
}

// Closes the decoder, and with it the descriptor, on every path.
struct GIFCloser
{
    GifFileType* gif;
    ~GIFCloser()
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

} // namespace

// Only the first image is read, and transparency is ignored. It must cover
// the whole logical screen (larger images are clipped to it): a small image on
// a large screen would make a map far larger than the file backs. Its indices
// are taken in the order the library delivers them and looked up in the global
// colour table (the image's own table when the file has no global one); indices
// beyond the table give black, so no lookup leaves the library's data.
//
// The rows are read one by one rather than all images at once: the library
// would allocate every image's full raster from its header before decoding
// any of it, and here the storage grows only as rows actually decode.
RefPtr<Map2D> ImFormatDecoder::decodeGIF(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ImFormatExcep("failed to open gif file '" + path + "'");

    int error = 0;
    GifFileType* gif = DGifOpenFileHandle(fd, &error); // closes fd when it fails
    if (!gif)
        throw ImFormatExcep("failed to open gif file '" + path + "': " + gifErrorText(error));
    GIFCloser closer{gif};

    GifRecordType record = UNDEFINED_RECORD_TYPE;
    do
    {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR)
            throw ImFormatExcep("failed to process gif file.");
        if (record == EXTENSION_RECORD_TYPE)
        {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                throw ImFormatExcep("failed to process gif file.");
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    throw ImFormatExcep("failed to process gif file.");
        }
        else if (record == TERMINATE_RECORD_TYPE)
            throw ImFormatExcep("GIF file has no image.");
    } while (record != IMAGE_DESC_RECORD_TYPE);
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        throw ImFormatExcep("failed to process gif file.");

    const int64_t width = gif->SWidth;
    const int64_t height = gif->SHeight;
    if (width < 1 || width > 1000000)
        throw ImFormatExcep("Invalid image width.");
    if (height < 1 || height > 1000000)
        throw ImFormatExcep("Invalid image height.");

    const GifImageDesc& desc = gif->Image;
    if (desc.Left != 0 || desc.Top != 0 || desc.Width < width || desc.Height < height)
        throw ImFormatExcep("The first image of the GIF file does not cover its screen.");
    const ColorMapObject* colour_map = gif->SColorMap ? gif->SColorMap : desc.ColorMap;
    if (!colour_map || !colour_map->Colors || colour_map->ColorCount < 1)
        throw ImFormatExcep("GIF file has no colour table.");

    std::vector<GifPixelType> line((size_t)desc.Width);
    std::vector<uint8_t> indices;
    for (int64_t y = 0; y < height; ++y)
    {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
            throw ImFormatExcep("failed to process gif file.");
        indices.insert(indices.end(), line.begin(), line.begin() + width);
    }

    try
    {
        RefPtr<ImageMapUInt8> map(new ImageMapUInt8((uint32_t)width, (uint32_t)height, 3));
        map->setGamma(2.2f);
        const int colour_count = colour_map->ColorCount;
        const GifColorType* colours = colour_map->Colors;
        uint8_t* out = map->getData();
        for (size_t i = 0; i < indices.size(); ++i)
        {
            const int index = indices[i];
            const GifColorType c = index < colour_count ? colours[index] : GifColorType{0, 0, 0};
            out[3 * i] = c.Red;
            out[3 * i + 1] = c.Green;
            out[3 * i + 2] = c.Blue;
        }
        return map;
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep(e.what());
    }
}
