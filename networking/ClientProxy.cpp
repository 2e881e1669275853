/*
 * Holds the master's whole conversation with one connected slave. doRun calls handleConnection,
 * which goes through the opening, the slave's file requests and then the serveSlave loop, where
 * node updates are sent and frames are asked for until a kill message arrives. receiveFrame reads
 * each frame into the receive buffer of the shared state, has frameFits judge it and adds it to
 * the film. Failures in any of these steps travel as exceptions to handleConnection, which reports
 * them and closes the socket. FrameSchedule spaces the requests by how long the exchanges take.
 */
#include "networking/ClientProxy.h"

#include "driver/DriverThreadMessages.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/Lock.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadMessageSink.h"
#include "foundation/Timer.h"
#include "networking/NetworkProtocol.h"
#include "renderer/film/MasterBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{

using StringUtils::doubleToStringNDecimalPlaces;
using StringUtils::toString;

// An InStream over the socket that refuses to read more than a budget of bytes, so that a frame
// announcing larger images than the master's film holds ends before it has taken more storage
// than one frame of this render needs.
class BoundedInStream : public InStream
{
public:
    BoundedInStream(SocketInterface& socket_, uint64_t budget_) : socket(socket_), budget(budget_)
    {
    }

    int32_t readInt32() override
    {
        take(4);
        return socket.readInt32();
    }
    uint32_t readUInt32() override
    {
        take(4);
        return socket.readUInt32();
    }
    void readData(void* buffer, uint64_t num_bytes) override
    {
        take(num_bytes);
        socket.readData(buffer, num_bytes);
    }
    // Always false, so a reader cannot use it to find the end of a frame and has to go by the
    // counts and tags in the data.
    bool endOfStream() override { return false; }

private:
    // Charged before the socket is touched, so a refused read takes nothing. The budget covers the
    // whole frame, not one read: with 10 bytes left, readInt32 leaves 6 and a readData of 8 then
    // throws. The test must come before the subtraction, as the unsigned budget would otherwise
    // wrap to a huge value.
    void take(uint64_t n)
    {
        if (n > budget)
            throw MySocketExcep("Frame is larger than this render's film.",
                                MySocketExcep::Kind_Other);
        budget -= n;
    }

    SocketInterface& socket;
    uint64_t budget;
};

// The most bytes a frame of this film can take on the wire: its pixel data, its layer names
// twice (layers and region layers) and generous room for the version words, chunk tags, counts
// and image headers. The caller holds the film's imageMutex.
uint64_t frameByteLimit(const LayerBuffers& film)
{
    uint64_t names = 0;
    // The 64 bytes per layer leave room beside the name. Layers with names of 5 and 7 bytes give
    // 69 + 71 = 140, so the limit is the serialised size + 280 + 65536.
    for (const LayerRecord& layer : film.layers)
        names += layer.name.size() + 64;
    return film.getSerialisedSize() + 2 * names + 65536;
}

// Empties the receive buffer, so that a chunk missing from this frame cannot let the previous
// frame's image be merged again.
void clearReceiveBuffer(LayerBuffers& b)
{
    b.layers.clear();
    b.region_layers.clear();
    b.alpha.resize(0, 0, 1);
    b.region_alpha.resize(0, 0, 1);
    b.spectral.resize(0, 0, 1);
}

bool allFinite(const float* data, size_t n)
{
    // A value is an infinity or a NaN when its exponent bits are all set. One pass over the bits
    // without branches, which the compiler vectorises: a 1080p frame costs about a millisecond.
    const uint32_t exponent = 0x7f800000u;
    // Gathers the result over the whole array instead of returning at the first hit, which keeps
    // the loop free of branches. 1.0f has the bits 0x3f800000 and adds 0; an infinity, 0x7f800000,
    // adds 1. An empty array counts as finite.
    uint32_t any = 0;
    for (size_t i = 0; i < n; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, data + i, sizeof(bits));
        any |= (uint32_t)((bits & exponent) == exponent);
    }
    return any == 0;
}

bool imagesFinite(const LayerArray& layers)
{
    for (const LayerRecord& layer : layers)
        if (!allFinite(reinterpret_cast<const float*>(layer.image.getData()),
                       layer.image.numPixels() * 3))
            return false;
    return true;
}

bool mapFinite(const ImageMapFloat& map)
{
    return allFinite(map.getData(), map.getDataSize());
}

std::string twoDecimals(double x)
{
    return doubleToStringNDecimalPlaces(x, 2);
}

} // namespace

// Waits longer after slow exchanges, and longer still the more frames have gone by since reset.
// With exchanges of 2 s and factors of 1, 2 and 4 the intervals are 2, 4 and 8 s, as far as the
// limits on interval and factor allow. The factor is doubled after its use, so the first frame
// after a reset is spaced by its plain exchange time.
void FrameSchedule::afterFrame(double exchange_s)
{
    const double d = exchange_s * factor;
    interval_s = d < min_interval_s ? min_interval_s : std::min(d, max_interval_s);
    factor = std::min(2 * factor, max_factor);
}

void FrameSchedule::reset()
{
    interval_s = min_interval_s;
    factor = 1.0;
}

ClientProxy::ClientProxy(const RefPtr<SocketInterface>& socket_, const std::string& slave_address_,
                         MasterServerShared& shared_, int32_t seed_,
                         const std::set<std::string>& allowed_files_)
    : socket(socket_), slave_address(slave_address_), shared(shared_), seed(seed_),
      allowed_files(allowed_files_), bad_frames_in_a_row(0),
      kill_deadline(SocketInterface::no_deadline)
{
}

ClientProxy::~ClientProxy() {}

void ClientProxy::print(const std::string& text)
{
    shared.print_output->print(text);
}

void ClientProxy::doRun()
{
    handleConnection(slave_address);
    shared.sink->handleMessage(RefPtr<ThreadMessage>(new ClientDisconnectedMessage(slave_address)));
}

// Only bounds how long the socket may still be read; the loop in serveSlave ends on a
// KillThreadMessage, which is not posted here. Taking the minimum means a second call cannot
// extend the grace: with 10 s of grace, calls at 100 s and 105 s both leave the deadline at 110 s.
void ClientProxy::kill()
{
    Lock lock(deadline_mutex);
    kill_deadline = std::min(kill_deadline, Clock::getMonotonicSeconds() + shared.kill_grace_s);
    socket->setReadDeadline(std::min(socket->getReadDeadline(), kill_deadline));
}

// Sets the read deadline, but never later than a kill allows. The mutex is shared with kill, so a
// kill arriving at the same moment cannot have its deadline overwritten by a later one.
void ClientProxy::setDeadline(double monotonic_time_s)
{
    Lock lock(deadline_mutex);
    socket->setReadDeadline(std::min(monotonic_time_s, kill_deadline));
}

void ClientProxy::handleConnection(const std::string& address)
{
    try
    {
        socket->enableTCPKeepAlive(NetworkProtocol::keep_alive_period_s);
        const std::string description = runOpening(address);
        serveFileRequests();
        serveSlave(address, description);
        print("Slave disconnected.");
    }
    catch (const MySocketExcep& e)
    {
        // Other kinds of socket error leave out the detail and print only the line about dropping
        // the slave.
        if (e.getKind() == MySocketExcep::Kind_Other)
            print("ClientProxy: MySocketExcep: " + e.what());
        print("Dropping connection to slave.");
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        print("ClientProxy: FileUtilsExcep: " + e.what());
        print("Dropping connection to slave.");
    }
    catch (const ClientProxy::DropSlave& e)
    {
        print(e.what());
        print("Dropping connection to slave.");
    }
    catch (const Vestra::Exception& e)
    {
        print("ClientProxy: " + e.what());
        print("Slave disconnected.");
    }
    catch (const std::bad_alloc&)
    {
        print("ClientProxy: Memory allocation failed.");
        print("Dropping connection to slave.");
    }
    catch (const std::exception& e)
    {
        print(std::string("ClientProxy: ") + e.what());
        print("Dropping connection to slave.");
    }
    // Whatever ended the conversation, nothing more is read or sent: the socket is shut down
    // now, so that its release does not wait for a peer that never closes.
    socket->close();
}

std::string ClientProxy::runOpening(const std::string& address)
{
    if (socket->readUInt32() != NetworkProtocol::hello)
        throw MySocketExcep("protocol error.", MySocketExcep::Kind_Other);
    socket->writeUInt32(NetworkProtocol::hello);

    const int32_t version = socket->readInt32();
    const int32_t ours = (int32_t)NetworkProtocol::protocol_version;
    socket->writeUInt32(version == ours  ? NetworkProtocol::version_accepted
                        : version < ours ? NetworkProtocol::version_too_old
                                         : NetworkProtocol::version_too_new);

    // The slave's own description is kept by the caller, since every later ClientConnectedMessage
    // repeats it. This first one reports a rate of 0, as no frame has been received yet.
    const std::string description = socket->readString(NetworkProtocol::max_description_length);
    shared.sink->handleMessage(
        RefPtr<ThreadMessage>(new ClientConnectedMessage(address, description, 0.f)));

    socket->writeUInt64(shared.scene_hash);
    socket->writeUInt64(shared.scene_sequence_number);
    socket->writeInt32(seed);

    // The slave answers the hash, sequence number and seed with one word: 0 asks for the scene,
    // and any other value skips the transfer. The scene goes out as a 64-bit size followed by its
    // bytes.
    if (socket->readUInt32() == 0)
    {
        std::string scene;
        FileUtils::readEntireFile(shared.scene_file_path, scene);
        print("Sending packed scene '" + shared.scene_file_path + "' to slave (" +
              toString((uint64_t)scene.size()) + " B)...");
        socket->writeUInt64(scene.size());
        socket->writeData(scene.data(), scene.size());
    }
    return description;
}

void ClientProxy::serveFileRequests()
{
    if (socket->readUInt32() != NetworkProtocol::get_files)
        throw Vestra::Exception("Expected get files msg.");
    const uint32_t count = socket->readUInt32();
    // Checked before the reserve below, so that the announced count alone cannot make the master
    // set aside storage for more entries than the scene can account for.
    if ((uint64_t)count > allowed_files.size() + NetworkProtocol::max_extra_get_files_entries)
        throw MySocketExcep("Get files request for " + toString(count) +
                                " files, more than this scene has.",
                            MySocketExcep::Kind_Other);

    struct Entry
    {
        std::string path;
        bool have;
        uint64_t checksum;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        Entry e;
        e.path = socket->readString(NetworkProtocol::max_path_length);
        e.have = socket->readUInt32() == 1;
        e.checksum = socket->readUInt64();
        entries.push_back(std::move(e));
    }

    // Relative paths of the scene are relative to the scene file, wherever this process runs.
    const std::string scene_dir = FileUtils::getDirectory(shared.scene_file_path);
    // Answering starts once the whole request has been read. The answers carry no path, so they
    // must stay in the order of the entries, with exactly one status word for each, also when a
    // file is refused or cannot be opened.
    for (const Entry& e : entries)
    {
        // The path is compared as text with the scene's own list, before the file system is asked
        // anything. A different spelling of a listed file is refused as well: with "a/b.png" in
        // the list, "a/../a/b.png" is denied.
        if (allowed_files.count(e.path) == 0)
        {
            socket->writeUInt32(NetworkProtocol::file_access_denied);
            continue;
        }
        const std::string file = FileUtils::join(scene_dir, e.path);
        if (!FileUtils::fileExists(file) || FileUtils::isDirectory(file))
        {
            socket->writeUInt32(NetworkProtocol::file_cannot_open);
            continue;
        }
        // An empty file has no checksum: it is sent (as nothing) like any changed file.
        if (e.have && FileUtils::getFileSize(file) > 0 &&
            FileChecksum::fileChecksum(file) == e.checksum)
        {
            socket->writeUInt32(NetworkProtocol::file_up_to_date);
            continue;
        }
        print("Sending file '" + e.path + "'...");
        socket->writeUInt32(NetworkProtocol::file_follows);
        std::string data;
        FileUtils::readEntireFile(file, data);
        socket->writeUInt64(data.size());
        if (!data.empty())
            socket->writeData(data.data(), data.size());
    }
}

// Needs at least one update, because the message opens with the sequence number of the last one.
// Updates numbered 7, 8 and 9 are sent as 9, then the count 3, then the three XML texts in order.
void ClientProxy::sendNodeUpdates(const std::vector<RefPtr<UpdateNodeXMLMsg>>& updates)
{
    socket->writeUInt32(NetworkProtocol::node_updates);
    socket->writeUInt64(updates.back()->scene_sequence_num);
    socket->writeUInt64(updates.size());
    for (const RefPtr<UpdateNodeXMLMsg>& u : updates)
    {
        // The files an update refers to become allowed here, before the caller runs
        // serveFileRequests; otherwise the slave's request for a newly added texture would be
        // denied.
        allowed_files.insert(u->dependencies.begin(), u->dependencies.end());
        socket->writeStringNullTerminated(u->xml);
    }
}

void ClientProxy::serveSlave(const std::string& address, const std::string& description)
{
    NetworkClock& clock = *shared.clock;
    NetworkTimer frame_timer(clock);
    double last_update_send = clock.now();
    std::vector<RefPtr<UpdateNodeXMLMsg>> pending;
    schedule.reset();

    bool killed = false;
    while (!killed)
    {
        RefPtr<ThreadMessage> message;
        // Waits for the first message only; the inner loop then takes whatever else is queued
        // without waiting, so a burst of updates ends up in one batch. Messages that are neither a
        // kill nor an update are dropped.
        if (getMessageQueue().dequeueWithTimeout(message, queue_wait_s))
        {
            do
            {
                if (dynamic_cast<KillThreadMessage*>(message.getPointer()))
                {
                    killed = true;
                    break;
                }
                if (UpdateNodeXMLMsg* update =
                        dynamic_cast<UpdateNodeXMLMsg*>(message.getPointer()))
                    pending.push_back(RefPtr<UpdateNodeXMLMsg>(update));
            } while (getMessageQueue().dequeueWithTimeout(message, 0.0));
            // Leaves before the batch is sent, so updates still pending at a kill never reach the
            // slave.
            if (killed)
                break;
        }

        // The period runs from the last send, or from the start of the loop for the first batch.
        // Updates that arrive sooner stay in pending and go out together.
        if (!pending.empty() && clock.now() - last_update_send > update_batch_period_s)
        {
            sendNodeUpdates(pending);
            // The slave follows an update with a file request, even when it needs nothing new, and
            // this must be read before any frame is requested, or its words would be taken for the
            // frame's answer. Both resets then start the spacing afresh, so that the changed scene
            // shows up after a short interval.
            serveFileRequests();
            frame_timer.reset();
            schedule.reset();
            pending.clear();
            last_update_send = clock.now();
        }

        if (frame_timer.elapsed() > schedule.interval_s)
        {
            schedule.afterFrame(receiveFrame(address, description, frame_timer));
        }
    }

    // Asked for after the loop, so the samples rendered since the last exchange are not lost. The
    // schedule is ignored here, as no further frame follows.
    if (shared.wait_for_slave_frames_on_stop)
    {
        print("Telling client to send last frame...");
        receiveFrame(address, description, frame_timer);
    }
    else
        print("Not waiting for last frame, stopping immediately.");
    socket->writeUInt32(NetworkProtocol::disconnect);
    // Reads on until the slave closes its end. After a call of kill this wait is bounded too,
    // because setDeadline keeps the kill's deadline in force.
    socket->readTillClosed();
}

double ClientProxy::receiveFrame(const std::string& address, const std::string& description,
                                 NetworkTimer& frame_timer)
{
    const double start = shared.clock->now();
    // The deadline is a point in time for the whole exchange, so time spent waiting for
    // receive_mutex below counts against it as well.
    setDeadline(Clock::getMonotonicSeconds() + shared.frame_read_timeout_s);
    socket->writeUInt32(NetworkProtocol::frame_request);
    if (socket->readUInt32() != NetworkProtocol::frame_transfer)
        throw MySocketExcep("Invalid message, expected frameTransferMessage",
                            MySocketExcep::Kind_Other);
    const uint64_t full_samples = socket->readUInt64();
    const uint64_t region_samples = socket->readUInt64();
    // Taken before the wait for the lock and the transfer, so that frameFits sets the sample
    // counts against the time since the last frame and not against a slow network.
    const double frame_seconds = frame_timer.elapsed();

    // With both counts at 0 the slave sends neither a sequence number nor images, so nothing more
    // may be read. Such an exchange still updates the schedule and is reported with a rate of 0.
    if (full_samples != 0 || region_samples != 0)
    {
        const uint64_t sequence = socket->readUInt64();
        print("Receiving frame from " + address + " :");

        Timer lock_timer;
        // Held until the frame has been merged or discarded, since the receive buffer belongs to
        // the shared state. The film's mutex is taken only to work out the limit and again for the
        // merge, so a slow transfer does not hold up other users of the film.
        Lock receive_lock(shared.receive_mutex);
        const double lock_wait = lock_timer.elapsed();
        Timer transfer_timer;

        uint64_t limit;
        {
            Lock image_lock(shared.film->imageMutex);
            limit = frameByteLimit(shared.film->getLayerBuffers());
        }
        LayerBuffers& received = shared.receive_buffer;
        clearReceiveBuffer(received);
        BoundedInStream in(*socket, limit);
        MasterBuffer::readFromStream(in, received);
        // The lower bound keeps the division for the throughput below away from zero.
        const double transfer_s = std::max(transfer_timer.elapsed(), 1e-6);
        const uint64_t size = received.getSerialisedSize();

        std::string line = "\tFrame received. ";
        if (lock_wait > 0.0001)
            line += "lock wait time: " + twoDecimals(lock_wait) + " s, ";
        line += StringUtils::getNiceByteSize(size) + ", transfer time: " + twoDecimals(transfer_s) +
                " s, throughput: " + twoDecimals((double)size / 1000000.0 / transfer_s) + " MB/s";
        print(line);

        bool counts_as_bad = false;
        bool merged = false;
        {
            // Checked and merged under the film's mutexes in one go: a node update that starts
            // the film again at a new sequence number comes before the check or after the merge.
            Lock image_lock(shared.film->imageMutex);
            Lock count_lock(shared.film->sampleCountMutex);
            merged =
                frameFits(full_samples, region_samples, sequence, frame_seconds, counts_as_bad);
            if (merged)
                shared.film->addRemoteSamples(received, (double)full_samples,
                                              (double)region_samples);
        }
        // Only a merged frame clears the count. One refused merely for its sequence number neither
        // raises nor clears it, so bad frames on either side of a node update still add up. The
        // exception ends the conversation in handleConnection.
        if (merged)
            bad_frames_in_a_row = 0;
        else if (counts_as_bad && ++bad_frames_in_a_row >= max_bad_frames_in_a_row)
            throw DropSlave("Dropping slave: its frames do not match this render.");
    }
    setDeadline(SocketInterface::no_deadline);

    const double elapsed = frame_timer.elapsed();
    // Uses the larger of the two counts, not their sum: 6,000,000 full and 2,000,000 region
    // samples over 4 s are reported as 1,500,000 per second.
    const double rate =
        elapsed > 0 ? (double)std::max(full_samples, region_samples) / elapsed : 0.0;
    // The exchange's time and the next interval are taken before the report, so that whoever
    // waits for the report finds them settled.
    const double exchange_s = shared.clock->now() - start;
    frame_timer.reset();
    shared.sink->handleMessage(
        RefPtr<ThreadMessage>(new ClientConnectedMessage(address, description, (float)rate)));
    return exchange_s;
}

// Decides whether the frame in the receive buffer may be merged. The caller holds receive_mutex
// and both film mutexes, and must pass counts_as_bad as false, because it is only ever set here.
// Bad values or sample counts return at once, while the later checks run on, so that one frame can
// log several mismatches.
bool ClientProxy::frameFits(uint64_t full_samples, uint64_t region_samples, uint64_t sequence,
                            double frame_seconds, bool& counts_as_bad)
{
    const LayerBuffers& received = shared.receive_buffer;
    MasterBuffer& film = *shared.film;

    // Values that no render makes: a pixel that is not a finite number would spoil the master's
    // image for good, and sample counts beyond any machine's would make every pixel too dark.
    if (!imagesFinite(received.layers) || !imagesFinite(received.region_layers) ||
        !mapFinite(received.alpha) || !mapFinite(received.region_alpha) ||
        !mapFinite(received.spectral))
    {
        print("WARNING: Discarded received frame, as it holds a pixel value that is not a finite "
              "number.");
        counts_as_bad = true;
        return false;
    }
    // A negative time counts as 0, and the extra second gives room to very short intervals. After
    // 9 s, a film of 100 by 50 pixels may bring 10 * 5000 = 50,000 times
    // max_samples_per_pixel_per_second.
    const double seconds = std::max(frame_seconds, 0.0) + 1.0;
    const double full_limit = max_samples_per_pixel_per_second * seconds *
                              (double)film.getFinalWidth() * (double)film.getFinalHeight();
    const double region_limit =
        max_samples_per_pixel_per_second * seconds * (double)film.getRenderRegionsArea();
    if ((double)full_samples > full_limit || (double)region_samples > region_limit)
    {
        print("WARNING: Discarded received frame, as its sample counts (" + toString(full_samples) +
              " full image, " + toString(region_samples) + " region) exceed what " +
              doubleToStringNDecimalPlaces(seconds, 1) + " s of rendering can give.");
        counts_as_bad = true;
        return false;
    }

    bool fits = true;
    const LayerBuffers& own = film.getLayerBuffers();
    // The sizes are compared only when the layer counts agree, because the loop indexes both lists
    // with the same i.
    if (received.getNumLayers() != own.getNumLayers())
    {
        print("WARNING: Discarded received frame, as incoming number of layers (" +
              toString((uint64_t)received.getNumLayers()) +
              ") does not match current number of layers (" +
              toString((uint64_t)own.getNumLayers()) + ").");
        fits = false;
        counts_as_bad = true;
    }
    else
        for (size_t i = 0; i < own.getNumLayers(); ++i)
        {
            const Image& in = received.layers[i].image;
            const Image& mine = own.layers[i].image;
            if (in.width() != mine.width())
            {
                print("WARNING: Discarded received frame, as incoming buffer width " +
                      toString((uint64_t)in.width()) + " does not match current buffer width " +
                      toString((uint64_t)mine.width()) + ".");
                fits = false;
                counts_as_bad = true;
            }
            if (in.height() != mine.height())
            {
                print("WARNING: Discarded received frame, as incoming buffer height " +
                      toString((uint64_t)in.height()) + " does not match current buffer height " +
                      toString((uint64_t)mine.height()) + ".");
                fits = false;
                counts_as_bad = true;
            }
        }
    // A frame rendered before the slave applied the latest node update: expected after every
    // update, so it does not count against the slave.
    if (sequence != film.scene_sequence)
    {
        print("WARNING: Discarded received frame, as incoming scene sequence number " +
              toString(sequence) + " does not match current scene sequence number " +
              toString(film.scene_sequence) + ".");
        fits = false;
    }
    return fits;
}
