/*
 * Stands between a slave and its master, forwarding both directions while adding up the frames
 * that pass. One thread accepts connections and serves them one after another: it parses the
 * slave's messages through a TeeSocket, whose reads are also the forwarding, while a second thread
 * per connection copies the master's bytes back unparsed. A test arms a hold or a cut through
 * atomics, and the serving thread takes it up at the next frame with samples. The mutex covers the
 * current sockets and the first error, which other threads reach as well.
 */
#include "tests/networking/CountingRelay.h"

#include "foundation/Exception.h"
#include "networking/IPAddress.h"
#include "networking/NetworkProtocol.h"
#include "networking/SocketInterface.h"
#include "renderer/film/LayerBuffers.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

namespace
{

// Reads the slave's side of the connection and passes every byte it reads on to the master at
// once, so that what the master receives is exactly what was read, and no more. Within a frame
// payload it counts bytes, so that the relay can act in the middle of one.
class TeeSocket : public SocketInterface
{
public:
    TeeSocket(MySocket& from_, MySocket& to_) : from(from_), to(to_) {}

    // Splits a read that crosses act_at, so that exactly that many payload bytes have gone to the
    // master when the action runs. With act_at 256 and 240 bytes counted, a read of 100 passes 16,
    // runs the action, then passes the other 84.
    void readData(void* buffer, uint64_t num_bytes) override
    {
        unsigned char* p = static_cast<unsigned char*>(buffer);
        while (num_bytes > 0)
        {
            // Up to the point where the relay acts, then the rest.
            uint64_t n = num_bytes;
            if (in_payload && act_at > payload_bytes)
                n = std::min<uint64_t>(n, act_at - payload_bytes);
            from.readData(p, n);
            to.writeData(p, n);
            if (in_payload)
            {
                payload_bytes += n;
                if (payload_bytes == act_at && action)
                {
                    // If the action throws, the rest of this read is skipped: the bytes beyond
                    // act_at are neither taken from the slave nor sent to the master.
                    action();
                    action = nullptr;
                }
            }
            p += n;
            num_bytes -= n;
        }
    }
    // Takes at most one byte, since readData() returns only with all it was asked for, and a
    // larger request could wait for bytes the slave has not sent yet.
    size_t readSomeBytes(void* buffer, size_t max_num_bytes) override
    {
        readData(buffer, max_num_bytes == 0 ? 0 : 1);
        return max_num_bytes == 0 ? 0 : 1;
    }
    void writeData(const void*, uint64_t) override
    {
        throw std::logic_error("the relay writes nothing to the slave from here");
    }
    void close() override
    {
        from.close();
        to.close();
    }
    void setNoDelayEnabled(bool) override {}
    void enableTCPKeepAlive(float) override {}
    bool readable(double timeout_s) override { return from.readable(timeout_s); }
    void setReadDeadline(double t) override { from.setReadDeadline(t); }
    double getReadDeadline() const override { return from.getReadDeadline(); }

    // Starts counting a payload: after `at` of its bytes the action runs (once).
    void startPayload(uint64_t at, std::function<void()> action_)
    {
        in_payload = true;
        payload_bytes = 0;
        act_at = at;
        // An empty function is allowed: the payload is then counted and nothing happens at act_at.
        action = std::move(action_);
    }
    void endPayload() { in_payload = false; }

private:
    MySocket& from;
    MySocket& to;
    bool in_payload = false;
    uint64_t payload_bytes = 0;
    uint64_t act_at = 0;
    std::function<void()> action;
};

// Where in a payload the relay holds or cuts: past its header, inside the images of any film of
// 16 x 16 pixels or more.
const uint64_t act_after_bytes = 256;

} // namespace

CountingRelay::CountingRelay(const std::string& master_host_, int master_port_)
    : listener(new MySocket()), port(-1), master_host(master_host_), master_port(master_port_)
{
    listener->bindAndListen(IPAddress("127.0.0.1"), 0);
    port = listener->getLocalPort();
    // Started last, when the port is known and the other members are built, because the thread
    // uses them at once.
    accepting = std::thread([this] { acceptLoop(); });
}

CountingRelay::~CountingRelay()
{
    // The flag goes up before the sockets close, so that acceptLoop() finds it set when serve()
    // returns because of the closing.
    stopping.store(true);
    listener->close();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (slave_socket.nonNull())
            slave_socket->close();
        if (master_socket.nonNull())
            master_socket->close();
    }
    // The thread uses this object's members and must be over before they are destroyed.
    accepting.join();
}

void CountingRelay::holdNextFrame(double hold_s)
{
    // Kept in whole milliseconds, with 0 for no hold: 0.3 s is stored as 300, and anything under 1
    // ms asks for nothing.
    hold_ms.store((int)(hold_s * 1000));
}

void CountingRelay::cutNextFrame()
{
    cut.store(true);
}

std::string CountingRelay::error() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return first_error;
}

void CountingRelay::acceptLoop()
{
    while (!stopping.load())
    {
        RefPtr<MySocket> slave;
        try
        {
            slave = listener->acceptConnection();
        }
        catch (const MySocketExcep&)
        {
            return;
        }
        // Returns when this connection is over; until then no other slave is accepted.
        serve(slave);
    }
}

void CountingRelay::serve(RefPtr<MySocket> slave)
{
    RefPtr<MySocket> master;
    try
    {
        master = new MySocket(master_host, master_port);
    }
    catch (const MySocketExcep&)
    {
        slave->close();
        // A slave whose master cannot be reached counts as an ended connection too.
        ++ended;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        slave_socket = slave;
        master_socket = master;
    }
    // The master's side is passed on as it comes.
    std::thread down(
        [slave, master]
        {
            std::vector<unsigned char> buf(1 << 16);
            try
            {
                while (true)
                {
                    const size_t n = master->readSomeBytes(buf.data(), buf.size());
                    if (n == 0)
                        break;
                    slave->writeData(buf.data(), n);
                }
            }
            catch (const MySocketExcep&)
            {
            }
            slave->close();
            master->close();
        });

    TeeSocket tee(*slave, *master);
    try
    {
        tee.readUInt32();                                            // hello
        tee.readUInt32();                                            // protocol version
        tee.readString(NetworkProtocol::max_description_length);     // description
        tee.readUInt32();                                            // the answer to the scene
        while (true)
        {
            // Each message has to be read field by field to its end, as that is the only way to
            // find where the next code begins.
            const uint32_t code = tee.readUInt32();
            if (code == NetworkProtocol::get_files)
            {
                const uint32_t n = tee.readUInt32();
                for (uint32_t i = 0; i < n; ++i)
                {
                    tee.readString(NetworkProtocol::max_path_length);
                    tee.readUInt32();
                    tee.readUInt64();
                }
            }
            else if (code == NetworkProtocol::frame_transfer)
            {
                const uint64_t f = tee.readUInt64();
                const uint64_t r = tee.readUInt64();
                // A frame without samples has no sequence number or images after its counts. It
                // still adds to the number of frames, but leaves a pending hold or cut for a later
                // one.
                if (f != 0 || r != 0)
                {
                    tee.readUInt64(); // the scene sequence number
                    std::function<void()> action;
                    // exchange() takes the request and clears it in one step, so it applies to a
                    // single frame. A cut goes first; a hold that is pending as well stays for the
                    // next frame with samples.
                    if (cut.exchange(false))
                        action = [&tee]
                        {
                            tee.close();
                            // Unwinds out of the image reading and the message loop, past the sums
                            // below, so that the cut frame adds nothing to them.
                            throw MySocketExcep("cut by the relay", MySocketExcep::Kind_Other);
                        };
                    else if (const int ms = hold_ms.exchange(0))
                        action = [ms]
                        { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
                    tee.startPayload(act_after_bytes, action);
                    LayerBuffers images;
                    images.readFromStream(tee);
                    tee.endPayload();
                }
                // Reached only once the whole payload has been read, and therefore written to the
                // master.
                full_samples += f;
                region_samples += r;
                ++frames;
            }
            else
                throw std::runtime_error("unexpected message " + std::to_string(code) +
                                         " from the slave");
        }
    }
    catch (const MySocketExcep&)
    {
        // The connection ended: by either side, or cut.
    }
    catch (const std::exception& e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (first_error.empty())
            first_error = e.what();
    }
    catch (const Vestra::Exception& e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (first_error.empty())
            first_error = e.what();
    }
    slave->close();
    master->close();
    // The copying thread has to be joined before its std::thread object goes out of scope, or the
    // program would be terminated.
    down.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        slave_socket = RefPtr<MySocket>();
        master_socket = RefPtr<MySocket>();
    }
    // Comes last, so that when the number rises for a served connection both sockets are closed
    // and the copying thread is gone.
    ++ended;
}
