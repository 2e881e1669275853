#pragma once

// Scripted peers of the master-slave conversation for the tests, over real loopback sockets:
// a fake slave that talks to a ListenerThread and a fake master that a slave's protocol pieces
// talk to. Each step has its normal form; where a test wants other bytes it sends them itself,
// built with WireBytes.

#include "foundation/RefPtr.h"
#include "networking/ClientRenderThread.h"
#include "networking/MySocket.h"
#include "networking/SocketBufferOutStream.h"
#include "renderer/film/LayerBuffers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MasterBuffer;

// Bytes in the socket encoding, written step by step.
class WireBytes
{
public:
    WireBytes& u32(uint32_t v)
    {
        out.writeUInt32(v);
        return *this;
    }
    WireBytes& u64(uint64_t v)
    {
        out.writeUInt64(v);
        return *this;
    }
    // The text and its terminating NUL.
    WireBytes& str(const std::string& s)
    {
        out.writeStringNullTerminated(s);
        return *this;
    }
    WireBytes& raw(const std::string& bytes)
    {
        out.writeData(bytes.data(), bytes.size());
        return *this;
    }
    const std::vector<unsigned char>& bytes() const { return out.buf; }

private:
    SocketBufferOutStream out;
};

struct GetFilesEntry
{
    std::string path;
    uint32_t have;
    uint64_t checksum;
};

// One answer of the master to a get-files entry; data only for 2001.
struct FileAnswer
{
    uint32_t code;
    std::string data;
};

// A film's images with every value of every present image equal to value: a frame's payload.
std::unique_ptr<LayerBuffers> constantImages(uint32_t width, uint32_t height, uint32_t layers,
                                             float value, bool with_alpha = false);
// The payload bytes of a frame (the chunk stream with region images).
std::string framePayload(const LayerBuffers& images);

// The sum of the first colour value over every pixel of layer 0 of the film, in double.
double layerSum(const LayerBuffers& images, size_t layer = 0);

// What a fake slave says in the opening.
struct SlaveOpening
{
    uint32_t hello = 1337;
    int32_t version = 16;
    std::string description = "fake slave";
};

class FakeSlave
{
public:
    // Connects to host:port.
    explicit FakeSlave(int port, const std::string& host = "127.0.0.1");
    ~FakeSlave();
    FakeSlave(const FakeSlave&) = delete;
    FakeSlave& operator=(const FakeSlave&) = delete;

    void send(const WireBytes& bytes);

    // Hello, version and description, each answer checked, then the scene identity.
    SceneIdentity open(const SlaveOpening& opening = SlaveOpening());
    // Answers the scene offer; without the scene (have false) reads it and returns its bytes.
    std::string takeScene(bool have);
    // open, takeScene(false) and an empty get-files exchange.
    SceneIdentity openAndTakeScene(const SlaveOpening& opening = SlaveOpening());
    // One get-files exchange: sends the request and reads one answer per entry.
    std::vector<FileAnswer> getFiles(const std::vector<GetFilesEntry>& entries);
    // The answers to entries whose request the test sent itself.
    std::vector<FileAnswer> readFileAnswers(size_t count);

    uint32_t readCode();

    struct Updates
    {
        uint64_t sequence;
        std::vector<std::string> documents;
    };
    // The rest of a node-update message (its code read).
    Updates readUpdates();

    // Answers a frame request (its code read) with these totals and, unless both are 0, the
    // sequence number and the images.
    void sendFrame(uint64_t full_samples, uint64_t region_samples, uint64_t sequence,
                   const LayerBuffers* images);

    // Reads until the master's disconnect, answering every frame request with an empty frame
    // and every node update with an empty get-files exchange; true when the disconnect came
    // (the socket is then closed).
    bool serveUntilDisconnect();

    RefPtr<MySocket> socket;
};

class FakeMaster
{
public:
    // Listens on a free loopback port.
    FakeMaster();
    ~FakeMaster();
    FakeMaster(const FakeMaster&) = delete;
    FakeMaster& operator=(const FakeMaster&) = delete;

    int getPort() const { return port; }
    // Takes the slave's connection.
    void accept();
    void send(const WireBytes& bytes);

    // The master's side of the opening with normal answers: reads the hello, the version and
    // the description (returned), sends the identity and, when the slave has no copy, the scene.
    std::string serveOpening(const SceneIdentity& identity, const std::string& scene);
    // The same up to the identity, leaving the slave's answer to the offer unread.
    std::string serveOpeningToTheOffer(const SceneIdentity& identity);
    // Reads a get-files request.
    std::vector<GetFilesEntry> readGetFiles();

    struct Frame
    {
        uint64_t full_samples = 0;
        uint64_t region_samples = 0;
        uint64_t sequence = 0;
        std::unique_ptr<LayerBuffers> images; // null for an empty frame
    };
    // Sends a frame request and reads the frame.
    Frame requestFrame();

    RefPtr<MySocket> listener;
    RefPtr<MySocket> socket;
    int port;
};
