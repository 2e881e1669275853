#pragma once

#include "foundation/MessageableThread.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "networking/NetworkClock.h"
#include "networking/SocketInterface.h"
#include "renderer/film/LayerBuffers.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class MasterBuffer;
class PrintOutput;
class ThreadMessageSink;
class UpdateNodeXMLMsg;

// What every connection of one master server shares. The ListenerThread owns it and outlives
// its connection threads. The print output and the sink are called from every connection's
// thread at once, so both must be safe for that (the render driver's are).
struct MasterServerShared
{
    std::string scene_file_path; // the scene written for the slaves
    uint64_t scene_hash = 0;     // its content checksum
    uint64_t scene_sequence_number = 0;
    MasterBuffer* film = nullptr;
    ThreadMessageSink* sink = nullptr;
    PrintOutput* print_output = nullptr;
    bool wait_for_slave_frames_on_stop = false;
    // The longest a frame exchange may take, from the request to the last payload byte; a slave
    // that stalls meanwhile is dropped, so it cannot hold the receive buffer for long.
    double frame_read_timeout_s = 30;
    // After the kill hook a connection gets this long (real time) to finish its closing.
    double kill_grace_s = 10;
    NetworkClock* clock = &NetworkClock::real();

    // Frames are read into this one buffer, one connection at a time, so the master needs
    // memory for one frame whatever the number of slaves. Lock order: receive_mutex, then the
    // film's imageMutex, then its sampleCountMutex.
    Mutex receive_mutex;
    LayerBuffers receive_buffer;
};

// When the master asks its slave for the next frame: every interval seconds, starting at 2 s.
// After each frame exchange of d seconds the interval becomes d times the factor (at least 2 s,
// at most 1200 s) and the factor doubles up to 10, so a slave on a slow link is asked less
// often; a node update starts over at 2 s and factor 1, so the changed render comes back soon.
struct FrameSchedule
{
    static constexpr double min_interval_s = 2.0;
    static constexpr double max_interval_s = 1200.0;
    static constexpr double max_factor = 10.0;

    double interval_s = min_interval_s;
    double factor = 1.0;

    void afterFrame(double exchange_s);
    void reset();
};

// The master's end of the conversation with one slave, on a thread of its own: the opening, the
// scene, the dependency files, node updates and frames, and the closing. Launched by the
// ListenerThread for each accepted connection; it ends when the conversation ends, posting a
// ClientDisconnectedMessage.
//
// Every failure ends this connection only, after one or two log lines that say what happened.
class ClientProxy : public MessageableThread
{
public:
    // slave_address: the peer's address and port as text. allowed_files: the paths this slave
    // may download; the node updates sent on this connection add theirs.
    ClientProxy(const RefPtr<SocketInterface>& socket, const std::string& slave_address,
                MasterServerShared& shared, int32_t seed,
                const std::set<std::string>& allowed_files);
    ~ClientProxy() override;

    // Ends a connection whose slave breaks the render (its line, then "Dropping connection to
    // slave."), thrown by receiveFrame.
    class DropSlave
    {
    public:
        explicit DropSlave(std::string message) : message_(std::move(message)) {}
        const std::string& what() const { return message_; }

    private:
        std::string message_;
    };

    void doRun() override;

    // Gives the connection kill_grace_s more to finish: its socket's deadline moves that far
    // ahead (never later than it was), so a live slave still sends its last frame and sees the
    // disconnect, and a silent one is cut off. Called with the thread manager's mutex held.
    void kill() override;

    // The whole conversation; returns when it has ended, after its last log line.
    void handleConnection(const std::string& slave_address);

    // The opening up to the scene transfer; answers the slave's description.
    std::string runOpening(const std::string& slave_address);
    // Reads one get-files request and answers every entry.
    void serveFileRequests();
    // Asks for a frame, reads it and merges it when it fits the master's film; restarts the
    // frame timer, then reports the slave's rate (samples since the timer's previous start per
    // second). Answers the seconds the exchange took.
    double receiveFrame(const std::string& slave_address, const std::string& description,
                        NetworkTimer& frame_timer);
    // Sends the pending node updates as one message (they add their files to the allowed set).
    void sendNodeUpdates(const std::vector<RefPtr<UpdateNodeXMLMsg>>& updates);

    const std::set<std::string>& getAllowedFiles() const { return allowed_files; }

    // Frames in a row that are refused or do not fit the master's film before the slave is
    // dropped.
    static const int max_bad_frames_in_a_row = 3;
    // The most samples per final-image pixel a frame may carry per second of the time since the
    // previous frame (plus one second).
    static constexpr double max_samples_per_pixel_per_second = 65536.0;
    static constexpr double update_batch_period_s = 0.5;
    static constexpr double queue_wait_s = 0.1;

private:
    // The steady state after the first get-files exchange, then the closing.
    void serveSlave(const std::string& slave_address, const std::string& description);
    // The socket deadline for a frame exchange, never later than the kill hook's.
    void setDeadline(double monotonic_time_s);
    // Whether the frame just read into the receive buffer may be merged; logs every reason not
    // to. The caller holds the receive buffer's mutex and both of the film's, so that the film
    // the frame was checked against is the film it is merged into.
    bool frameFits(uint64_t full_samples, uint64_t region_samples, uint64_t sequence,
                   double frame_seconds, bool& counts_as_bad);
    void print(const std::string& text);

    RefPtr<SocketInterface> socket;
    std::string slave_address;
    MasterServerShared& shared;
    int32_t seed;
    std::set<std::string> allowed_files;
    FrameSchedule schedule;
    int bad_frames_in_a_row;

    Mutex deadline_mutex;
    double kill_deadline; // under deadline_mutex
};
