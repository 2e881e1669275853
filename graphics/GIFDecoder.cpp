// The one file that uses giflib.
#include "graphics/ImFormatDecoder.h"

#include "foundation/Exception.h"
#include "graphics/ImageMap.h"

#include <gif_lib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

namespace
{

// A screen larger than its first image is filled with the background colour; the fill is not
// backed by the file, so a tiny file could ask for a screen of 65535 x 65535. Such screens are
// refused beyond this many pixels (8192 x 8192).
const int64_t kMaxFilledGIFScreenPixels = int64_t(1) << 26;

// Storage row -> image row of an interlaced image: rows 0, 8, 16, ..., then 4, 12, ...,
// then 2, 6, ..., then 1, 3, 5, ...
std::vector<int> interlacedRowOrder(int height)
{
    std::vector<int> order;
    order.reserve((size_t)height);
    const int starts[4] = {0, 4, 2, 1};
    const int steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass])
            order.push_back(y);
    return order;
}

} // namespace

// Only the first image is read, and transparency is ignored. It is placed at its offset on the
// logical screen, and the screen around it takes the background colour (black without a global
// colour table); the parts of the image outside the screen are dropped. Its indices are looked
// up in the global colour table (the image's own table when the file has no global one);
// indices beyond the table give black, so no lookup leaves the library's data.
//
// The rows are read one by one rather than all images at once: the library would allocate
// every image's full raster from its header before decoding any of it, and here the storage
// grows only as rows actually decode.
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

    const GifImageDesc desc = gif->Image;
    const ColorMapObject* colour_map = gif->SColorMap ? gif->SColorMap : desc.ColorMap;
    if (!colour_map || !colour_map->Colors || colour_map->ColorCount < 1)
        throw ImFormatExcep("GIF file has no colour table.");
    if (desc.Width < 1 || desc.Height < 1)
        throw ImFormatExcep("failed to process gif file.");

    // The screen area the image covers, clipped to the screen.
    const int64_t x0 = std::min<int64_t>(desc.Left, width);
    const int64_t y0 = std::min<int64_t>(desc.Top, height);
    const int64_t x1 = std::min<int64_t>((int64_t)desc.Left + desc.Width, width);
    const int64_t y1 = std::min<int64_t>((int64_t)desc.Top + desc.Height, height);
    const bool covers = x0 == 0 && y0 == 0 && x1 == width && y1 == height;
    if (!covers && width * height > kMaxFilledGIFScreenPixels)
        throw ImFormatExcep("GIF screen of " + std::to_string(width) + " x " +
                            std::to_string(height) + " is too large for its first image of " +
                            std::to_string(desc.Width) + " x " + std::to_string(desc.Height) + ".");

    // Every row is decoded, interlaced or not, in storage order; only those inside the screen
    // are kept.
    const std::vector<int> image_rows =
        desc.Interlace ? interlacedRowOrder(desc.Height) : std::vector<int>();
    const int64_t kept_width = x1 - x0;
    std::vector<GifPixelType> line((size_t)desc.Width);
    std::vector<uint8_t> indices; // kept rows, in storage order
    std::vector<int> kept_rows;   // their screen rows
    for (int i = 0; i < desc.Height; ++i)
    {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
            throw ImFormatExcep("failed to process gif file.");
        const int64_t screen_y = (int64_t)desc.Top + (desc.Interlace ? image_rows[(size_t)i] : i);
        if (screen_y >= height && !desc.Interlace)
            break; // the rest lies below the screen
        if (screen_y >= height || kept_width <= 0)
            continue;
        kept_rows.push_back((int)screen_y);
        indices.insert(indices.end(), line.begin(), line.begin() + kept_width);
    }

    try
    {
        RefPtr<ImageMapUInt8> map(new ImageMapUInt8((uint32_t)width, (uint32_t)height, 3));
        map->setGamma(2.2f);
        const int colour_count = colour_map->ColorCount;
        const GifColorType* colours = colour_map->Colors;
        auto colourOf = [&](int index) {
            return index < colour_count ? colours[index] : GifColorType{0, 0, 0};
        };
        uint8_t* out = map->getData();
        if (!covers)
        {
            const GifColorType bg =
                gif->SColorMap ? colourOf(gif->SBackGroundColor) : GifColorType{0, 0, 0};
            for (int64_t i = 0; i < width * height; ++i)
            {
                out[3 * i] = bg.Red;
                out[3 * i + 1] = bg.Green;
                out[3 * i + 2] = bg.Blue;
            }
        }
        for (size_t r = 0; r < kept_rows.size(); ++r)
        {
            const uint8_t* row = indices.data() + r * (size_t)kept_width;
            uint8_t* dest = out + 3 * ((size_t)kept_rows[r] * (size_t)width + (size_t)x0);
            for (int64_t x = 0; x < kept_width; ++x)
            {
                const GifColorType c = colourOf(row[x]);
                dest[3 * x] = c.Red;
                dest[3 * x + 1] = c.Green;
                dest[3 * x + 2] = c.Blue;
            }
        }
        return map;
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep(e.what());
    }
}
