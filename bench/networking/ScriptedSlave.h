#pragma once

// A slave for the benchmarks that renders nothing: it takes its scene from the cache and then
// answers every frame request with the same frame (an empty one for no samples), until the
// disconnect.

#include "networking/MySocket.h"
#include "networking/NetworkProtocol.h"

#include <cstdint>
#include <string>

inline void runScriptedSlave(int port, uint64_t samples = 0, const std::string& payload = "")
{
    RefPtr<MySocket> s(new MySocket("127.0.0.1", port));
    try
    {
        s->writeUInt32(NetworkProtocol::hello);
        s->readUInt32();
        s->writeUInt32(NetworkProtocol::protocol_version);
        s->readUInt32();
        s->writeStringNullTerminated("scripted slave");
        s->readUInt64();
        s->readUInt64();
        s->readInt32();
        s->writeUInt32(1);
        s->writeUInt32(NetworkProtocol::get_files);
        s->writeUInt32(0);
        while (s->readUInt32() == NetworkProtocol::frame_request)
        {
            s->writeUInt32(NetworkProtocol::frame_transfer);
            s->writeUInt64(samples);
            s->writeUInt64(0);
            if (samples != 0)
            {
                s->writeUInt64(0); // the scene sequence number
                s->writeData(payload.data(), payload.size());
            }
        }
    }
    catch (const MySocketExcep&)
    {
    }
    s->close();
}
