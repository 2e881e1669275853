#pragma once

// Files for the image viewer's tests, written by the engine's own writers: 8-bit pictures (PNG,
// JPEG, TIFF), float EXR files and raw images with a film, header values and node data of the
// test's choosing.

#include "foundation/RefPtr.h"
#include "graphics/ImageMap.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace guitest
{

// w x h pixels of 1 to 4 channels; the function gives pixel (x, y) as RGBA (only the first
// channels are used: grey takes red).
RefPtr<ImageMapUInt8> makePicture(uint32_t w, uint32_t h, uint32_t channels,
                                  const std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)>& pixel);
// By the extension: "png", "jpg" (quality 95) or "tif".
void writePicture(const ImageMapUInt8& picture, const std::string& path);
// An EXR of RGBA floats, or RGB without alpha.
void writeExr(uint32_t w, uint32_t h, bool alpha,
              const std::function<std::array<float, 4>(uint32_t, uint32_t)>& pixel, const std::string& path);

struct RawImage
{
    uint32_t width = 8;
    uint32_t height = 6;
    uint32_t supersample_factor = 1;
    uint32_t margin = 4; // the film's border, image pixels
    double samples = 0;  // 0: one sample for each film pixel
    double render_time = 0;
    std::string scene_path;
    std::string node_data;
    // The one layer's film pixel (x, y), in film pixels: XYZ.
    std::function<std::array<float, 3>(uint32_t, uint32_t)> film = [](uint32_t, uint32_t) {
        return std::array<float, 3>{0.5f, 0.5f, 0.5f};
    };

    void write(const std::string& path) const;
};

} // namespace guitest
