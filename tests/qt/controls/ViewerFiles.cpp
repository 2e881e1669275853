/*
 * Builds pictures and raw films from functions of the pixel position and saves them in the formats
 * the viewer opens. An 8-bit picture is made in memory first and can then be written in several
 * formats, so the same pixels can be compared across them. Float EXRs and raw images are computed
 * and written in one call.
 */
#include "tests/qt/controls/ViewerFiles.h"

#include "foundation/StringUtils.h"
#include "graphics/Bitmap.h"
#include "graphics/EXREncoder.h"
#include "graphics/JPEGEncoder.h"
#include "graphics/PNGEncoder.h"
#include "graphics/TIFFEncoder.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/VriIO.h"

#include <stdexcept>
#include <vector>

namespace guitest
{

RefPtr<ImageMapUInt8> makePicture(uint32_t w, uint32_t h, uint32_t channels,
                                  const std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)>& pixel)
{
    RefPtr<ImageMapUInt8> map(new ImageMapUInt8(w, h, channels));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            const std::array<uint8_t, 4> p = pixel(x, y);
            uint8_t* out = map->getPixel(x, y);
            // Two channels mean grey and alpha, so the second byte comes from the fourth component
            // of the colour and not from green.
            if (channels == 2)
            {
                out[0] = p[0];
                out[1] = p[3];
                continue;
            }
            for (uint32_t c = 0; c < channels; ++c)
                out[c] = p[c];
        }
    return map;
}

void writePicture(const ImageMapUInt8& picture, const std::string& path)
{
    const std::string ext = StringUtils::toLowerCase(StringUtils::getExtension(path));
    if (ext == "png")
    {
        const Bitmap bitmap(picture.width(), picture.height(), picture.channelCount(), picture.getData());
        PNGEncoder::writePlain(bitmap, path);
    }
    else if (ext == "jpg")
    {
        // The JPEG writer takes a reference-counted map, while the caller passes a plain const
        // reference that must not be owned here, so the pixels are copied into a new map.
        RefPtr<ImageMapUInt8> copy(new ImageMapUInt8(picture.width(), picture.height(), picture.channelCount()));
        std::copy(picture.getData(),
                  picture.getData() + size_t(picture.width()) * picture.height() * picture.channelCount(),
                  copy->getData());
        JPEGEncoder::write(copy, path, 95);
    }
    else if (ext == "tif")
        TIFFEncoder::write(picture, path);
    else
        throw std::runtime_error("no writer for " + path);
}

void writeExr(uint32_t w, uint32_t h, bool alpha,
              const std::function<std::array<float, 4>(uint32_t, uint32_t)>& pixel, const std::string& path)
{
    const size_t channels = alpha ? 4 : 3;
    std::vector<float> data(size_t(w) * h * channels);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            const std::array<float, 4> p = pixel(x, y);
            for (size_t c = 0; c < channels; ++c)
                data[(size_t(y) * w + x) * channels + c] = p[c];
        }
    EXRSaveOptions options;
    options.float_samples = 1;
    EXREncoder::write(data.data(), w, h, channels, alpha, path, options);
}

void RawImage::write(const std::string& path) const
{
    LayerBuffers buffers;
    // The margin is added on both sides before supersampling. The default 8 x 6 image with margin
    // 4 has a 16 x 14 film; with a factor of 2 it would be 32 x 28.
    const uint32_t fw = (width + 2 * margin) * supersample_factor;
    const uint32_t fh = (height + 2 * margin) * supersample_factor;
    buffers.layers.resize(1);
    buffers.layers[0].name = "Layer 0";
    Image& image = buffers.layers[0].image;
    image.resize(fw, fh);
    for (uint32_t y = 0; y < fh; ++y)
        for (uint32_t x = 0; x < fw; ++x)
        {
            const std::array<float, 3> v = film(x, y);
            image.getPixel(x, y) = Colour3f(v[0], v[1], v[2]);
        }
    // The width and height passed are those of the image without its margin, while the layer holds
    // the full film. With samples at 0, the default film counts 16 * 14 = 224 samples; the product
    // is taken in double, so a large film does not overflow.
    VriIO::write(buffers, width, height, supersample_factor, path, 0,
                 samples > 0 ? samples : double(fw) * fh, render_time, scene_path, node_data);
}

} // namespace guitest
