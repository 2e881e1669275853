#pragma once

#include "graphics/ImageMap.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Image;
class Image4f;

struct EXRSaveOptions
{
    // 0 none, 1 RLE, 2 ZIP (16-line blocks), 3 PIZ, 4 PXR24, 5 B44A.
    int32_t compression_method = 2;
    // 1: 32-bit float samples; 0: 16-bit half samples.
    int32_t float_samples = 0;
};

// Writing of float pixel data as OpenEXR files, coded by the library's global
// thread pool. Failures raise Vestra::Exception ("Error writing EXR file: "
// followed by the library's message); a failed write may leave a partial file.
class EXREncoder
{
public:
    // Shrinks the library's process-wide thread pool to no threads, joining its workers; the
    // next read or write sizes it again. Called at process shut-down.
    static void stopThreadPool();

    // data holds width x height pixels of `channels` floats, rows from the top.
    // Writes R; G and B from elements 1 and 2 when channels > 2; and A from the
    // last element when save_alpha is set and channels is 2 or 4. An invalid
    // compression method is refused before the file is touched.
    static void write(const float* data, size_t width, size_t height, size_t channels,
                      bool save_alpha, const std::string& path, const EXRSaveOptions& options);

    // R, G and B of the image.
    static void saveImage(const Image& image, const std::string& path,
                          const EXRSaveOptions& options);
    // R, G and B, and A when save_alpha is set.
    static void saveImage4f(const Image4f& image, bool save_alpha, const std::string& path,
                            const EXRSaveOptions& options);
    // Maps of 1, 3 or 4 channels; the fourth is written as alpha.
    static void saveImageMap(const ImageMapFloat& map, const std::string& path,
                             const EXRSaveOptions& options);
};
