#pragma once

// A TCP forwarder between one network slave and its master, for the tests: it listens on a
// loopback port of its own, and for each slave that connects there it connects to the master and
// passes the bytes on both ways. It reads what the slave sends as the slave's end of the
// conversation (the opening, the answer to the scene offer, get-files requests and frames) and
// sums the sample counts of every frame it has passed whole; the master's totals can then be
// checked against exactly what reached it. It can hold a frame half passed for a while, or cut
// the connection in the middle of one.

#include "foundation/RefPtr.h"
#include "networking/MySocket.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class CountingRelay
{
public:
    // Forwards to master_host:master_port; listens on 127.0.0.1 (any free port).
    CountingRelay(const std::string& master_host, int master_port);
    // Ends the connections and joins the relay's threads.
    ~CountingRelay();
    CountingRelay(const CountingRelay&) = delete;
    CountingRelay& operator=(const CountingRelay&) = delete;

    int getPort() const { return port; }

    // The next frame with samples: half of its payload is passed, then the slave's side is held
    // for hold_s seconds before the rest follows.
    void holdNextFrame(double hold_s);
    // The next frame with samples: half of its payload is passed, then both connections are
    // closed. The frame counts for nothing.
    void cutNextFrame();

    // Sums over the frames passed whole so far, and their number.
    uint64_t fullSamples() const { return full_samples.load(); }
    uint64_t regionSamples() const { return region_samples.load(); }
    uint64_t framesPassed() const { return frames.load(); }
    // Connections that ended, for whatever reason.
    uint64_t connectionsEnded() const { return ended.load(); }
    // The first thing that went wrong in the relay's reading of the slave, or "".
    std::string error() const;

private:
    void acceptLoop();
    void serve(RefPtr<MySocket> slave);

    RefPtr<MySocket> listener;
    int port;
    std::string master_host;
    int master_port;
    std::atomic<bool> stopping{false};
    std::atomic<int> hold_ms{0};
    std::atomic<bool> cut{false};
    std::atomic<uint64_t> full_samples{0};
    std::atomic<uint64_t> region_samples{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> ended{0};
    mutable std::mutex mutex;
    std::string first_error;
    RefPtr<MySocket> slave_socket;  // the connection being served, under mutex
    RefPtr<MySocket> master_socket; // under mutex
    std::thread accepting;
};
