#pragma once

#include <cstdint>
#include <string>

class InStream;
class LayerBuffers;

// The header of a raw image file (.vri), in file order.
struct VriHeader
{
    double sample_count = 0; // samples accumulated in the film
    uint32_t width = 0;      // finished image, pixels
    uint32_t height = 0;
    uint32_t supersample_factor = 0;
    double render_time = 0; // seconds
    uint32_t seed = 0;
    std::string scene_path;
    // A "scenedata" element with the scene's render settings and tone mapping.
    std::string scene_data;
};

// Raw image files: a little-endian header (magic 0x03F8707D, version 8, the
// VriHeader fields, the two strings length first) followed by the film's images
// as a chunk stream without the region images.
namespace VriIO
{

const uint32_t kMagic = 0x03F8707D;
const uint32_t kVersion = 8;
const uint64_t kMaxScenePathLength = 100000;
const uint64_t kMaxSceneDataLength = 1000000;

// Creates or truncates the file and writes it in place. Any failure is thrown as
// Vestra::Exception "Error while writing VRI to file: " + the cause; a partly
// written file stays on disk. A scene path or scene data longer than the reader
// accepts (kMaxScenePathLength, kMaxSceneDataLength) is refused before the file
// is opened.
void write(const LayerBuffers& buffers, uint32_t width, uint32_t height,
           uint32_t supersample_factor, const std::string& path, uint32_t seed, double sample_count,
           double render_time, const std::string& scene_path, const std::string& scene_data);

// Reads and checks the header from a stream at the start of a raw image file,
// leaving it at the first byte of the film's stream. Throws Vestra::Exception
// "Invalid Image File: magic number invalid", "Invalid Image File: version <v> is
// too old, current version is 8" (below 7), or the stream's own message. Versions
// above 8 read as 8; version 7 files have no scene data, which then stays as the
// caller left it.
void readHeader(InStream& in, VriHeader& header_out);

// The whole file: header, then the film's images into buffers. Every failure is
// thrown as "Error while reading VRI from file: " + the cause, leaving the
// header and buffers partly filled.
void read(const std::string& path, LayerBuffers& buffers_out, VriHeader& header_out);

// The header only; the film's stream is never read, so a damaged one does not
// matter. Failures as for read.
void readHeaderOnly(const std::string& path, VriHeader& header_out);

} // namespace VriIO
