/*
 * Saves a film and its render settings as one binary file and loads them back, so that a render
 * can be resumed. Writing runs through a byte-counting wrapper around the file stream, and the
 * count is compared with the size on disk once the file is closed. Both readers share one header
 * parser, which consumes the fields in exactly the order the writer emits them. Errors raised
 * below as Vestra::Exception are rethrown with a prefix naming the operation.
 */
#include "renderer/film/VriIO.h"

#include "foundation/Exception.h"
#include "foundation/FileInStream.h"
#include "foundation/FileOutStream.h"
#include "foundation/StringUtils.h"
#include "renderer/film/LayerBuffers.h"

#include <filesystem>
#include <system_error>

namespace
{

// Counts what passes through, so that the writer can tell a file cut short when
// it was closed (a full disk shows only at the last flush).
class CountingOutStream : public OutStream
{
public:
    explicit CountingOutStream(OutStream& out_) : out(out_), count(0) {}

    void writeInt32(int32_t value) override
    {
        out.writeInt32(value);
        // Added after the forwarded call, so a write that throws is not counted.
        count += sizeof(value);
    }
    void writeUInt32(uint32_t value) override
    {
        out.writeUInt32(value);
        count += sizeof(value);
    }
    void writeData(const void* data, uint64_t num_bytes) override
    {
        out.writeData(data, num_bytes);
        count += num_bytes;
    }

    // Not owned: the wrapped stream must outlive this object. In write() the file is declared
    // first and so destroyed last.
    OutStream& out;
    uint64_t count;
};

const char* const kReadErrorPrefix = "Error while reading VRI from file: ";

} // namespace

namespace VriIO
{

void write(const LayerBuffers& buffers, uint32_t width, uint32_t height,
           uint32_t supersample_factor, const std::string& path, uint32_t seed, double sample_count,
           double render_time, const std::string& scene_path, const std::string& scene_data)
{
    try
    {
        // A file that its own reader would refuse cannot resume a render: refuse it here,
        // before an existing file is truncated.
        if (scene_path.size() > kMaxScenePathLength)
            throw Vestra::Exception("Scene path of " +
                                    StringUtils::toString((uint64_t)scene_path.size()) +
                                    " bytes is longer than the " +
                                    StringUtils::toString(kMaxScenePathLength) + " allowed.");
        // The limit itself is allowed: 1000000 bytes pass, 1000001 are refused. readHeader hands
        // the same constant to its string read.
        if (scene_data.size() > kMaxSceneDataLength)
            throw Vestra::Exception("Scene data of " +
                                    StringUtils::toString((uint64_t)scene_data.size()) +
                                    " bytes is longer than the " +
                                    StringUtils::toString(kMaxSceneDataLength) + " allowed.");
        // Declared outside the inner block because the block's end destroys both streams. Only
        // after that is the size on disk final; bytes still buffered would make a good file look
        // short.
        uint64_t written;
        {
            FileOutStream file(path);
            CountingOutStream out(file);
            out.writeUInt32(kMagic);
            out.writeUInt32(kVersion);
            // From here to the scene data, a change of order or type needs the same change in
            // readHeader and a new version number, because the fields carry no tags.
            out.writeDouble(sample_count);
            out.writeUInt32(width);
            out.writeUInt32(height);
            out.writeUInt32(supersample_factor);
            out.writeDouble(render_time);
            out.writeUInt32(seed);
            out.writeStringLengthFirst(scene_path);
            out.writeStringLengthFirst(scene_data);
            buffers.writeToStream(out, /*with_regions=*/false);
            written = out.count;
        }
        // A regular file must hold every byte; devices and pipes have no size to
        // compare with.
        std::error_code ec;
        const bool regular = std::filesystem::is_regular_file(path, ec);
        const bool complete = !regular || std::filesystem::file_size(path, ec) == written;
        // If the file type cannot be determined, regular is false and complete becomes true, so ec
        // has to be tested as well.
        if (!complete || ec)
            throw Vestra::Exception("Write to file failed.");
    }
    catch (const Vestra::Exception& e)
    {
        // The length and size checks throw inside the try, so their messages get this prefix too.
        throw Vestra::Exception("Error while writing VRI to file: " + e.what());
    }
}

void readHeader(InStream& in, VriHeader& header_out)
{
    const uint32_t magic = in.readUInt32();
    if (magic != kMagic)
        throw Vestra::Exception("Invalid Image File: magic number invalid");
    const uint32_t version = in.readUInt32();
    if (version < 7)
        throw Vestra::Exception("Invalid Image File: version " + StringUtils::toString(version) +
                                " is too old, current version is " +
                                StringUtils::toString(kVersion));
    header_out.sample_count = in.readDouble();
    header_out.width = in.readUInt32();
    header_out.height = in.readUInt32();
    header_out.supersample_factor = in.readUInt32();
    header_out.render_time = in.readDouble();
    header_out.seed = in.readUInt32();
    header_out.scene_path = in.readStringLengthFirst(kMaxScenePathLength);
    // In a version 7 file the film's stream follows the scene path directly; reading a string here
    // would take the film's first bytes for a length.
    if (version >= 8)
        header_out.scene_data = in.readStringLengthFirst(kMaxSceneDataLength);
}

void read(const std::string& path, LayerBuffers& buffers_out, VriHeader& header_out)
{
    try
    {
        FileInStream in(path);
        // Must run first, since the images start where the header ends.
        readHeader(in, header_out);
        buffers_out.readFromStream(in);
    }
    catch (const Vestra::Exception& e)
    {
        throw Vestra::Exception(kReadErrorPrefix + e.what());
    }
}

void readHeaderOnly(const std::string& path, VriHeader& header_out)
{
    try
    {
        FileInStream in(path);
        readHeader(in, header_out);
    }
    catch (const Vestra::Exception& e)
    {
        throw Vestra::Exception(kReadErrorPrefix + e.what());
    }
}

} // namespace VriIO
