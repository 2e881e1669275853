#pragma once

#include "foundation/RefPtr.h"
#include "networking/MySocket.h"
#include "networking/RemoteWorkerThread.h"
#include "networking/SocketBufferOutStream.h"

#include <cstdint>
#include <string>
#include <vector>

// The other application of remote control, for tests: it connects to a listener and speaks the
// three commands, or sends any bytes. The byte forms are also there without a connection, for
// the in-memory socket.
class RemoteControlClient
{
public:
    // One document of a node update with the value sent before it.
    struct Document
    {
        uint64_t value;
        std::string xml;
    };

    RemoteControlClient(const std::string& host, int port) : socket(new MySocket(host, port)) {}
    ~RemoteControlClient()
    {
        // The listener sends nothing, so there is nothing to wait for at the end.
        socket->close();
    }
    RemoteControlClient(const RemoteControlClient&) = delete;
    RemoteControlClient& operator=(const RemoteControlClient&) = delete;

    static std::vector<unsigned char>
    nodeUpdateBytesWithValues(const std::vector<Document>& documents)
    {
        SocketBufferOutStream out;
        out.writeUInt32(RemoteWorkerThread::node_update_code);
        out.writeUInt64(documents.size());
        for (const Document& d : documents)
        {
            out.writeUInt64(d.value);
            out.writeData(d.xml.c_str(), d.xml.size() + 1);
        }
        return out.buf;
    }

    // Each document preceded by the value 0.
    static std::vector<unsigned char> nodeUpdateBytes(const std::vector<std::string>& documents)
    {
        std::vector<Document> d;
        for (const std::string& xml : documents)
            d.push_back({0, xml});
        return nodeUpdateBytesWithValues(d);
    }

    static std::vector<unsigned char> disconnectBytes() { return codeBytes(RemoteWorkerThread::disconnect_code); }

    static std::vector<unsigned char> resourceInvalidatedBytes(const std::string& text)
    {
        SocketBufferOutStream out;
        out.writeUInt32(RemoteWorkerThread::resource_invalidated_code);
        out.writeData(text.c_str(), text.size() + 1);
        return out.buf;
    }

    static std::vector<unsigned char> codeBytes(uint32_t code)
    {
        SocketBufferOutStream out;
        out.writeUInt32(code);
        return out.buf;
    }

    void sendNodeUpdate(const std::vector<std::string>& documents)
    {
        sendBytes(nodeUpdateBytes(documents));
    }
    void sendDisconnect() { sendBytes(disconnectBytes()); }
    void sendResourceInvalidated(const std::string& text)
    {
        sendBytes(resourceInvalidatedBytes(text));
    }
    void sendCode(uint32_t code) { sendBytes(codeBytes(code)); }
    void sendBytes(const std::vector<unsigned char>& bytes)
    {
        socket->writeData(bytes.data(), bytes.size());
    }
    void sendBytes(const std::string& bytes) { socket->writeData(bytes.data(), bytes.size()); }

    RefPtr<MySocket> socket;
};
