/*
 * Plays either end of the master-slave conversation over a real socket, so a test can script one
 * side. Calls must follow the wire order: open reads up to the scene identity, takeScene answers
 * the offer, getFiles makes the file exchange, and after that codes are read and answered with
 * sendFrame or readUpdates. FakeMaster mirrors these steps and needs accept before them. No call
 * tracks the position in the stream, so a skipped or repeated step makes the next read misread its
 * bytes. A wrong code is only recorded by EXPECT_EQ and the exchange goes on.
 */
#include "tests/networking/FakePeers.h"

#include "networking/NetworkProtocol.h"
#include "renderer/film/MasterBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>

// Every pixel of a layer gets the same grey, so layerSum of the result is value times the pixel
// count: 8 by 6 at 0.5 gives 24.
std::unique_ptr<LayerBuffers> constantImages(uint32_t width, uint32_t height, uint32_t layers,
                                             float value, bool with_alpha)
{
    std::unique_ptr<LayerBuffers> b(new LayerBuffers());
    b->layers.resize(layers);
    for (uint32_t i = 0; i < layers; ++i)
    {
        b->layers[i].name = "layer " + std::to_string(i);
        b->layers[i].image.resize(width, height);
        Colour3f* p = b->layers[i].image.getData();
        std::fill(p, p + b->layers[i].image.numPixels(), Colour3f(value, value, value));
    }
    if (with_alpha)
    {
        b->alpha.resize(width, height, 1);
        std::fill(b->alpha.getData(), b->alpha.getData() + b->alpha.getDataSize(), value);
    }
    return b;
}

// Serialises to memory rather than to a socket, so a caller can send the payload whole, as
// sendFrame does, or cut it short to stall a reader mid-frame.
std::string framePayload(const LayerBuffers& images)
{
    SocketBufferOutStream out;
    MasterBuffer::writeToStream(images, out, true);
    return std::string(out.buf.begin(), out.buf.end());
}

double layerSum(const LayerBuffers& images, size_t layer)
{
    const Image& image = images.layers[layer].image;
    double sum = 0;
    for (size_t i = 0; i < image.numPixels(); ++i)
        sum += image.getData()[i].r;
    return sum;
}

FakeSlave::FakeSlave(int port, const std::string& host) : socket(new MySocket(host, port)) {}

FakeSlave::~FakeSlave()
{
    // This may be a second close, since serveUntilDisconnect or the test itself can have closed
    // the socket already.
    socket->close();
}

void FakeSlave::send(const WireBytes& bytes)
{
    socket->writeData(bytes.bytes().data(), bytes.bytes().size());
}

SceneIdentity FakeSlave::open(const SlaveOpening& opening)
{
    // Each write precedes its read because the other end speaks only in answer; reading first
    // would leave both sides waiting.
    socket->writeUInt32(opening.hello);
    EXPECT_EQ(socket->readUInt32(), NetworkProtocol::hello);
    socket->writeInt32(opening.version);
    EXPECT_EQ(socket->readUInt32(), NetworkProtocol::version_accepted);
    socket->writeStringNullTerminated(opening.description);
    SceneIdentity id;
    id.hash = socket->readUInt64();
    id.sequence_number = socket->readUInt64();
    id.seed = socket->readInt32();
    return id;
}

std::string FakeSlave::takeScene(bool have)
{
    // A 1 means the slave holds the scene and nothing follows, so no size may be read then. A 0
    // asks for it and brings a 64-bit length and that many bytes.
    socket->writeUInt32(have ? 1 : 0);
    if (have)
        return std::string();
    const uint64_t size = socket->readUInt64();
    std::string bytes(size, '\0');
    socket->readData(&bytes[0], size);
    return bytes;
}

SceneIdentity FakeSlave::openAndTakeScene(const SlaveOpening& opening)
{
    const SceneIdentity id = open(opening);
    takeScene(false);
    getFiles({});
    return id;
}

std::vector<FileAnswer> FakeSlave::getFiles(const std::vector<GetFilesEntry>& entries)
{
    // The request is built whole and sent before any answer is read. One entry with path "a" takes
    // 4 + 4 bytes for code and count, then 2 + 4 + 8, so 22 in all.
    WireBytes request;
    request.u32(NetworkProtocol::get_files).u32((uint32_t)entries.size());
    for (const GetFilesEntry& e : entries)
        request.str(e.path).u32(e.have).u64(e.checksum);
    send(request);
    return readFileAnswers(entries.size());
}

std::vector<FileAnswer> FakeSlave::readFileAnswers(size_t count)
{
    std::vector<FileAnswer> answers;
    // Answers carry no index and match entries by position only. Too large a count waits for bytes
    // that do not come; too small a one leaves answers for the next read.
    for (size_t i = 0; i < count; ++i)
    {
        FileAnswer a;
        a.code = socket->readUInt32();
        if (a.code == NetworkProtocol::file_follows)
        {
            const uint64_t size = socket->readUInt64();
            a.data.resize(size);
            socket->readData(&a.data[0], size);
        }
        answers.push_back(a);
    }
    return answers;
}

uint32_t FakeSlave::readCode()
{
    return socket->readUInt32();
}

FakeSlave::Updates FakeSlave::readUpdates()
{
    Updates u;
    u.sequence = socket->readUInt64();
    const uint64_t n = socket->readUInt64();
    for (uint64_t i = 0; i < n; ++i)
        u.documents.push_back(socket->readString(NetworkProtocol::max_update_document_length));
    return u;
}

void FakeSlave::sendFrame(uint64_t full_samples, uint64_t region_samples, uint64_t sequence,
                          const LayerBuffers* images)
{
    WireBytes frame;
    frame.u32(NetworkProtocol::frame_transfer).u64(full_samples).u64(region_samples);
    // With both totals 0 the frame ends here and images is not touched, so null is allowed;
    // otherwise images must point to real buffers. FakeMaster::requestFrame makes the same test.
    if (full_samples != 0 || region_samples != 0)
        frame.u64(sequence).raw(framePayload(*images));
    send(frame);
}

bool FakeSlave::serveUntilDisconnect()
{
    try
    {
        while (true)
        {
            const uint32_t code = readCode();
            if (code == NetworkProtocol::disconnect)
            {
                // As a slave does: the master reads until the connection ends.
                socket->close();
                return true;
            }
            if (code == NetworkProtocol::frame_request)
                sendFrame(0, 0, 0, nullptr);
            else if (code == NetworkProtocol::node_updates)
            {
                // The documents are dropped but must still be read, or their bytes would be taken
                // for the next code.
                readUpdates();
                getFiles({});
            }
        }
    }
    catch (const MySocketExcep&)
    {
        return false;
    }
}

FakeMaster::FakeMaster() : listener(new MySocket())
{
    // Port 0 lets the system choose a free port, so the real number can only be asked for after
    // the bind.
    listener->bindAndListen(IPAddress("127.0.0.1"), 0);
    port = listener->getLocalPort();
}

FakeMaster::~FakeMaster()
{
    // A test may end without calling accept, which leaves socket null.
    if (socket.nonNull())
        socket->close();
    listener->close();
}

void FakeMaster::accept()
{
    socket = listener->acceptConnection();
}

void FakeMaster::send(const WireBytes& bytes)
{
    socket->writeData(bytes.bytes().data(), bytes.bytes().size());
}

std::string FakeMaster::serveOpeningToTheOffer(const SceneIdentity& identity)
{
    EXPECT_EQ(socket->readUInt32(), NetworkProtocol::hello);
    socket->writeUInt32(NetworkProtocol::hello);
    EXPECT_EQ(socket->readUInt32(), NetworkProtocol::protocol_version);
    socket->writeUInt32(NetworkProtocol::version_accepted);
    const std::string description = socket->readString(NetworkProtocol::max_description_length);
    socket->writeUInt64(identity.hash);
    socket->writeUInt64(identity.sequence_number);
    socket->writeInt32(identity.seed);
    return description;
}

std::string FakeMaster::serveOpening(const SceneIdentity& identity, const std::string& scene)
{
    const std::string description = serveOpeningToTheOffer(identity);
    if (socket->readUInt32() == 0)
    {
        socket->writeUInt64(scene.size());
        socket->writeData(scene.data(), scene.size());
    }
    return description;
}

std::vector<GetFilesEntry> FakeMaster::readGetFiles()
{
    // Only reads the request; the test must then send one answer per entry, in the same order,
    // because readFileAnswers pairs them by position.
    EXPECT_EQ(socket->readUInt32(), NetworkProtocol::get_files);
    const uint32_t count = socket->readUInt32();
    std::vector<GetFilesEntry> entries;
    for (uint32_t i = 0; i < count; ++i)
    {
        GetFilesEntry e;
        e.path = socket->readString(NetworkProtocol::max_path_length);
        e.have = socket->readUInt32();
        e.checksum = socket->readUInt64();
        entries.push_back(e);
    }
    return entries;
}

FakeMaster::Frame FakeMaster::requestFrame()
{
    socket->writeUInt32(NetworkProtocol::frame_request);
    EXPECT_EQ(socket->readUInt32(), NetworkProtocol::frame_transfer);
    Frame f;
    f.full_samples = socket->readUInt64();
    f.region_samples = socket->readUInt64();
    if (f.full_samples != 0 || f.region_samples != 0)
    {
        f.sequence = socket->readUInt64();
        f.images.reset(new LayerBuffers());
        MasterBuffer::readFromStream(*socket, *f.images);
    }
    return f;
}
