// The one file that uses giflib.
#include "graphics/ImFormatDecoder.h"

#include "foundation/Exception.h"
#include "graphics/ImageMap.h"

#include <gif_lib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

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
// are looked up in the global colour table (the image's own table when the file
// has no global one); indices beyond the table give black, so no lookup leaves
// the library's data.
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

    if (DGifSlurp(gif) != GIF_OK)
        throw ImFormatExcep("failed to process gif file.");

    const int64_t width = gif->SWidth;
    const int64_t height = gif->SHeight;
    if (width < 1 || width > 1000000)
        throw ImFormatExcep("Invalid image width.");
    if (height < 1 || height > 1000000)
        throw ImFormatExcep("Invalid image height.");
    if (gif->ImageCount < 1 || !gif->SavedImages)
        throw ImFormatExcep("GIF file has no image.");

    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* colour_map = gif->SColorMap ? gif->SColorMap : image.ImageDesc.ColorMap;
    if (!colour_map || !colour_map->Colors || colour_map->ColorCount < 1)
        throw ImFormatExcep("GIF file has no colour table.");
    if (!image.RasterBits)
        throw ImFormatExcep("GIF file has no image.");
    if (image.ImageDesc.Left != 0 || image.ImageDesc.Top != 0 || image.ImageDesc.Width < width ||
        image.ImageDesc.Height < height)
        throw ImFormatExcep("The first image of the GIF file does not cover its screen.");

    try
    {
        RefPtr<ImageMapUInt8> map(new ImageMapUInt8((uint32_t)width, (uint32_t)height, 3));
        map->setGamma(2.2f);

        const int colour_count = colour_map->ColorCount;
        const GifColorType* colours = colour_map->Colors;
        const int64_t image_width = image.ImageDesc.Width;
        uint8_t* out = map->getData();
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
            {
                const int index = image.RasterBits[y * image_width + x];
                const GifColorType c =
                    index < colour_count ? colours[index] : GifColorType{0, 0, 0};
                uint8_t* p = out + (y * width + x) * 3;
                p[0] = c.Red;
                p[1] = c.Green;
                p[2] = c.Blue;
            }
        return map;
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep(e.what());
    }
}
