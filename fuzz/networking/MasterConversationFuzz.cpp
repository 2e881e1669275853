// The master's end of a whole conversation over bytes from any slave: the opening, one
// get-files request, then frame exchanges, through the in-memory socket that shares its readers
// with MySocket. A slave can only end its connection with one of the failures the connection
// thread logs; whatever it sends, the master's film holds finite values and sample totals, and
// no file outside the allowed set is sent.
//
// Input: the slave's bytes.

#include "api/host/VestraException.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "foundation/PrintOutput.h"
#include "foundation/ThreadMessageSink.h"
#include "networking/ClientProxy.h"
#include "networking/NetworkClock.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/networking/BufferSocket.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

class Quiet : public PrintOutput, public ThreadMessageSink
{
public:
    void print(const std::string&) override {}
    void printStr(const std::string&) override {}
    void handleMessage(const RefPtr<ThreadMessage>&) override {}
};

// Every reading is a second later than the one before: frame intervals pass at once.
class RacingClock : public NetworkClock
{
public:
    double now() override { return t += 1.0; }
    void sleep(double) override {}
    double t = 0;
};

const char* const secret = "SECRET-BYTES-OF-A-FILE-OUTSIDE-THE-SET";

struct Master
{
    Master()
    {
        char dir_template[] = "/tmp/vestra_fuzz_master_XXXXXX";
        if (!mkdtemp(dir_template))
            std::abort();
        dir = dir_template;
        FileUtils::writeEntireFile(dir + "/scene.vrs", std::string("<scene/>\n"));
        FileUtils::writeEntireFile(dir + "/tex.png", std::string("texture bytes"));
        FileUtils::writeEntireFile(dir + "/empty.png", std::string());
        // Beside the allowed files, never to be sent.
        FileUtils::writeEntireFile(dir + "/secret.txt", std::string(secret));
        allowed = {"tex.png", dir + "/tex.png", "empty.png", "gone.png"};

        film.reset(
            new MasterBuffer(8, 6, 2, 8, 6, 0, 1, {"a", "b"}, false, {}, true, false, 0, false));
        shared.scene_file_path = dir + "/scene.vrs";
        shared.scene_hash = 1;
        shared.film = film.get();
        shared.sink = &quiet;
        shared.print_output = &quiet;
        shared.clock = &clock;
    }

    ~Master() { FileUtils::deleteDirectoryRecursive(dir); }

    std::string dir;
    std::set<std::string> allowed;
    std::unique_ptr<MasterBuffer> film;
    Quiet quiet;
    RacingClock clock;
    MasterServerShared shared;
};

bool finite(const LayerBuffers& b)
{
    for (const LayerRecord& layer : b.layers)
        for (size_t i = 0; i < layer.image.numPixels(); ++i)
        {
            const Colour3f& c = layer.image.getData()[i];
            if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b))
                return false;
        }
    for (size_t i = 0; i < b.alpha.getDataSize(); ++i)
        if (!std::isfinite(b.alpha.getData()[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Master master;
    {
        Lock image_lock(master.film->imageMutex);
        Lock count_lock(master.film->sampleCountMutex);
        master.film->clearAll();
    }

    RefPtr<BufferSocket> socket(new BufferSocket(data, size));
    RefPtr<ClientProxy> proxy(new ClientProxy(RefPtr<SocketInterface>(socket.getPointer()), "fuzz",
                                              master.shared, 1, master.allowed));
    try
    {
        const std::string description = proxy->runOpening("fuzz");
        if (description.size() > 4000)
            std::abort();
        proxy->serveFileRequests();
        NetworkTimer timer(master.clock);
        for (int i = 0; i < 8; ++i)
            proxy->receiveFrame("fuzz", description, timer);
    }
    catch (const MySocketExcep&)
    {
    }
    catch (const Vestra::Exception&)
    {
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
    }
    catch (const ClientProxy::DropSlave&)
    {
    }

    const std::string sent(socket->out.begin(), socket->out.end());
    if (sent.find(secret) != std::string::npos)
        std::abort();

    Lock image_lock(master.film->imageMutex);
    Lock count_lock(master.film->sampleCountMutex);
    const double full = master.film->getFullSampleTotal();
    const double region = master.film->getRegionSampleTotal();
    if (!std::isfinite(full) || full < 0 || !std::isfinite(region) || region < 0)
        std::abort();
    if (!finite(master.film->getLayerBuffers()))
        std::abort();
    return 0;
}
