// The one file that uses the OpenEXR library: EXR reading
// (ImFormatDecoder::decodeEXR) and writing (EXREncoder).
#include "graphics/EXREncoder.h"

#include "foundation/AlignedArray.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "graphics/Half.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/Image.h"
#include "graphics/Image4f.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfThreading.h>

#include <exception>
#include <fstream>
#include <mutex>

namespace
{

std::mutex thread_count_mutex;

// Sizes the library's process-wide pool to the processor count. Resizing joins
// or starts worker threads, so it is done only when the size differs, not on
// every call of many parallel decodes.
void useAllProcessors()
{
    const int count = (int)PlatformUtils::getNumLogicalProcessors();
    std::lock_guard<std::mutex> lock(thread_count_mutex);
    if (Imf::globalThreadCount() != count)
        Imf::setGlobalThreadCount(count);
}

// Below this many pixels an image is written on the calling thread: its few chunks compress in
// about a millisecond, and the library's pool would start a worker per processor (each with its
// stack and heap arena, some megabytes in all) to save part of that.
const size_t kPixelsForThreadedWrite = 1u << 20;

// At most how many bytes of pixels one byte of chunk data decodes to, by the
// header's compression code (none, RLE, ZIPS, ZIP, PIZ, PXR24, B44, B44A), with a
// factor of 4 to spare for subsampled channels; 0: no known bound (DWAA, DWAB).
uint64_t maxExpansion(int compression)
{
    static const uint64_t kRatios[8] = {1, 128, 1032, 1032, 2048, 1376, 3, 11};
    return compression >= 0 && compression < 8 ? 4 * kRatios[compression] : 0;
}

bool readCString(std::istream& in, std::string& out)
{
    out.clear();
    for (int i = 0; i < 256; ++i)
    {
        const int c = in.get();
        if (c == EOF)
            return false;
        if (c == 0)
            return true;
        out.push_back((char)c);
    }
    return false;
}

// Walks the attributes of the file's headers before the library reads them. The
// library allocates each attribute at its stated size, and the pixel buffers at
// the data window's size, before it finds out that the file cannot hold them; a
// few bytes with a lying size would cost gigabytes. Headers that cannot be
// walked are left for the library to report.
void checkHeaderAgainstFileSize(const std::string& path)
{
    std::ifstream in(FileUtils::toFileStreamPath(path), std::ios::in | std::ios::binary);
    in.seekg(0, std::ios::end);
    const int64_t file_size = (int64_t)in.tellg();
    in.seekg(0, std::ios::beg);
    uint8_t start[8];
    if (file_size < 8 || !in.read(reinterpret_cast<char*>(start), 8))
        return;
    const bool multipart = (start[5] & 0x10) != 0;
    bool first = true;
    int compression = -1;
    int32_t box[4] = {0, 0, -1, -1};
    for (;;)
    {
        std::string name, type;
        if (!readCString(in, name))
            return;
        if (name.empty())
        {
            if (!multipart || in.peek() == 0 || in.peek() == EOF)
                break;
            first = false;
            continue;
        }
        int32_t size;
        if (!readCString(in, type) || !in.read(reinterpret_cast<char*>(&size), 4))
            return;
        const int64_t pos = (int64_t)in.tellg();
        if (size < 0 || pos + size > file_size)
            throw ImFormatExcep("Error reading EXR file: attribute '" + name +
                                "' runs past the end of the file.");
        if (first && name == "compression" && size == 1)
            compression = in.get();
        else if (first && name == "dataWindow" && type == "box2i" && size == 16)
            in.read(reinterpret_cast<char*>(box), 16);
        else
            in.seekg(size, std::ios::cur);
        if (!in)
            return;
    }
    const uint64_t ratio = maxExpansion(compression);
    const int64_t width = (int64_t)box[2] - box[0] + 1;
    const int64_t height = (int64_t)box[3] - box[1] + 1;
    if (ratio == 0 || width <= 0 || height <= 0)
        return;
    // Every pixel has at least one 16-bit sample somewhere in the file.
    if ((uint64_t)width * (uint64_t)height * 2 / ratio > (uint64_t)file_size)
        throw ImFormatExcep("Error reading EXR file: the data window is larger than the "
                            "file's pixel data can fill.");
}

const char* const kChannelLetters[4] = {"R", "G", "B", "A"};
const char* const kLowerChannelLetters[4] = {"r", "g", "b", "a"};

template <class MapType>
RefPtr<Map2D> readPixels(Imf::InputFile& file, Imf::PixelType type, uint32_t width, uint32_t height,
                         uint32_t channels, const std::string names[4])
{
    typedef typename MapType::Value Value;
    RefPtr<MapType> map;
    try
    {
        map = new MapType(width, height, channels);
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep(e.what());
    }
    map->setGamma(1.f);

    // Element of each pixel that receives R, G, B and A (-1: not read).
    int element[4] = {0, -1, -1, -1};
    if (channels == 2)
        element[3] = 1;
    if (channels >= 3)
    {
        element[1] = 1;
        element[2] = 2;
    }
    if (channels == 4)
        element[3] = 3;

    const Imath::Box2i window = file.header().dataWindow();
    const size_t x_stride = channels * sizeof(Value);
    const size_t y_stride = (size_t)width * x_stride;
    Imf::FrameBuffer frame_buffer;
    for (int k = 0; k < 4; ++k)
        if (element[k] >= 0)
            // Make places the window's minimum corner at the map's first pixel.
            frame_buffer.insert(names[k], Imf::Slice::Make(type, map->getData() + element[k],
                                                           window, x_stride, y_stride, 1, 1, 0.0));
    file.setFrameBuffer(frame_buffer);
    file.readPixels(window.min.y, window.max.y);
    return map;
}

} // namespace

void EXREncoder::stopThreadPool()
{
    std::lock_guard<std::mutex> lock(thread_count_mutex);
    Imf::setGlobalThreadCount(0);
}

RefPtr<Map2D> ImFormatDecoder::decodeEXR(const std::string& path)
{
    try
    {
        useAllProcessors();
        checkHeaderAgainstFileSize(path);
        std::ifstream stream(FileUtils::toFileStreamPath(path), std::ios::in | std::ios::binary);
        Imf::StdIFStream exr_stream(stream, path.c_str());
        Imf::InputFile file(exr_stream, Imf::globalThreadCount());

        const Imf::ChannelList& list = file.header().channels();
        bool present[4];
        std::string names[4];
        for (int k = 0; k < 4; ++k)
        {
            present[k] = true;
            if (list.findChannel(kLowerChannelLetters[k]))
                names[k] = kLowerChannelLetters[k];
            else if (list.findChannel(kChannelLetters[k]))
                names[k] = kChannelLetters[k];
            else
                present[k] = false;
        }

        // The list is ordered by name; the last channel's type decides.
        size_t n = 0;
        Imf::PixelType type = Imf::HALF;
        for (Imf::ChannelList::ConstIterator it = list.begin(); it != list.end(); ++it)
        {
            ++n;
            type = it.channel().type;
        }

        if (n == 0)
            throw ImFormatExcep("EXR file had no channels.");
        if (!present[0])
            throw ImFormatExcep("Expected R channel in EXR file.");
        if (n >= 3 && !present[1])
            throw ImFormatExcep("Expected G channel in EXR file.");
        if (n >= 3 && !present[2])
            throw ImFormatExcep("Expected B channel in EXR file.");
        if ((n == 2 || n >= 4) && !present[3])
            throw ImFormatExcep("Expected A channel in EXR file.");

        const uint32_t channels = n < 4 ? (uint32_t)n : 4u;
        const Imath::Box2i window = file.header().dataWindow();
        const int64_t width = (int64_t)window.max.x - window.min.x + 1;
        const int64_t height = (int64_t)window.max.y - window.min.y + 1;
        if (width <= 0 || height <= 0)
            throw ImFormatExcep("Error reading EXR file: invalid data window.");

        if (type == Imf::HALF)
            return readPixels<ImageMapHalf>(file, type, (uint32_t)width, (uint32_t)height, channels,
                                            names);
        if (type == Imf::FLOAT)
            return readPixels<ImageMapFloat>(file, type, (uint32_t)width, (uint32_t)height,
                                             channels, names);
        throw ImFormatExcep("EXR pixel type must be HALF or FLOAT.");
    }
    catch (const std::exception& e)
    {
        throw ImFormatExcep("Error reading EXR file: " + std::string(e.what()));
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep(e.what());
    }
}

void EXREncoder::write(const float* data, size_t width, size_t height, size_t channels,
                       bool save_alpha, const std::string& path, const EXRSaveOptions& options)
{
    static const Imf::Compression kCompressions[6] = {
        Imf::NO_COMPRESSION,  Imf::RLE_COMPRESSION,   Imf::ZIP_COMPRESSION,
        Imf::PIZ_COMPRESSION, Imf::PXR24_COMPRESSION, Imf::B44A_COMPRESSION};
    // Checked before the file is opened, so a bad option leaves any existing file.
    if (options.compression_method < 0 || options.compression_method > 5)
        throw Vestra::Exception("invalid compression method");
    if (channels < 1 || channels > 4)
        throw Vestra::Exception("Require 1, 3 or 4 components.");
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        throw Vestra::Exception("Error writing EXR file: image too large");

    try
    {
        const bool threaded = width * height >= kPixelsForThreadedWrite;
        if (threaded)
            useAllProcessors();
        std::ofstream stream(FileUtils::toFileStreamPath(path),
                             std::ios::out | std::ios::binary | std::ios::trunc);
        Imf::StdOFStream exr_stream(stream, path.c_str());

        Imf::Header header((int)width, (int)height, 1.f, Imath::V2f(0, 0), 1.f, Imf::INCREASING_Y,
                           kCompressions[options.compression_method]);
        const Imf::PixelType type = options.float_samples == 1 ? Imf::FLOAT : Imf::HALF;
        const bool write_alpha = save_alpha && (channels == 2 || channels == 4);
        // Element of each pixel that holds R, G, B and A (-1: not written).
        const int element[4] = {0, channels > 2 ? 1 : -1, channels > 2 ? 2 : -1,
                                write_alpha ? (int)channels - 1 : -1};
        for (int k = 0; k < 4; ++k)
            if (element[k] >= 0)
                header.channels().insert(kChannelLetters[k], Imf::Channel(type, 1, 1));

        AlignedArray<half, 64> halves;
        const char* base = reinterpret_cast<const char*>(data);
        size_t sample_size = sizeof(float);
        if (type == Imf::HALF)
        {
            const size_t count = width * height * channels;
            halves.resize(count);
            for (size_t i = 0; i < count; ++i)
                halves[i] = half(data[i]);
            base = reinterpret_cast<const char*>(halves.data());
            sample_size = sizeof(half);
        }

        const size_t x_stride = channels * sample_size;
        const size_t y_stride = width * x_stride;
        Imf::FrameBuffer frame_buffer;
        for (int k = 0; k < 4; ++k)
            if (element[k] >= 0)
                frame_buffer.insert(kChannelLetters[k],
                                    Imf::Slice(type,
                                               const_cast<char*>(base) + element[k] * sample_size,
                                               x_stride, y_stride));

        Imf::OutputFile file(exr_stream, header, threaded ? Imf::globalThreadCount() : 0);
        file.setFrameBuffer(frame_buffer);
        file.writePixels((int)height);
    }
    catch (const std::exception& e)
    {
        throw Vestra::Exception("Error writing EXR file: " + std::string(e.what()));
    }
}

void EXREncoder::saveImage(const Image& image, const std::string& path,
                           const EXRSaveOptions& options)
{
    static_assert(sizeof(Colour3f) == 3 * sizeof(float), "Image pixels are 3 floats");
    write(reinterpret_cast<const float*>(image.getData()), image.width(), image.height(), 3, false,
          path, options);
}

void EXREncoder::saveImage4f(const Image4f& image, bool save_alpha, const std::string& path,
                             const EXRSaveOptions& options)
{
    static_assert(sizeof(Vec4f) == 4 * sizeof(float), "Image4f pixels are 4 floats");
    write(reinterpret_cast<const float*>(image.getData()), image.width(), image.height(), 4,
          save_alpha, path, options);
}

void EXREncoder::saveImageMap(const ImageMapFloat& map, const std::string& path,
                              const EXRSaveOptions& options)
{
    const uint32_t channels = map.channelCount();
    if (channels != 1 && channels != 3 && channels != 4)
        throw Vestra::Exception("Require 1, 3 or 4 components.");
    write(map.getData(), map.width(), map.height(), channels, channels == 4, path, options);
}
