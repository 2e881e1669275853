/*
 * Runs a process as a network slave and plugs the networking classes into the command level.
 * registerNetworkRendering hands over a table of function pointers; its slave entry builds a
 * driver on the stack and stays in run until the driver is told to stop. Messages flow two ways:
 * run takes commands from the host's queue and passes render controls to the threads it started,
 * while those threads report back through handleMessage, on their own threads, to the host's sink.
 */
#include "networking/NetworkClientDriver.h"

#include "driver/AppSettings.h"
#include "driver/DriverThreadMessages.h"
#include "driver/NetworkRendering.h"
#include "driver/ProductIdentity.h"
#include "driver/VestraDriver.h"
#include "foundation/Exception.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/LogMessage.h"
#include "networking/ClientDiscoveryPacketSender.h"
#include "networking/ClientRenderThread.h"
#include "networking/DiscoveryPacketListener.h"
#include "networking/ListenerThread.h"
#include "networking/Networking.h"
#include "renderer/integrators/RenderThreadMessages.h"

NetworkClientDriver::NetworkClientDriver(const std::string& install_dir_,
                                         const std::string& app_data_dir_,
                                         const ArgumentParser& args_,
                                         BlockingQueue<RefPtr<ThreadMessage>>& command_queue_,
                                         ThreadMessageSink& host_sink_, double back_off_s_)
    : install_dir(install_dir_), app_data_dir(app_data_dir_), args(args_), back_off_s(back_off_s_),
      command_queue(&command_queue_), host_sink(&host_sink_)
{
}

NetworkClientDriver::~NetworkClientDriver()
{
    // The threads hold a pointer to this driver, so they must have ended before its members go.
    // After a normal run none are left; this matters when run is left by an exception.
    slave_threads.killThreadsBlocking();
}

void NetworkClientDriver::handleMessage(const RefPtr<ThreadMessage>& message)
{
    host_sink->handleMessage(message);
}

int32_t NetworkClientDriver::run()
{
    handleMessage(RefPtr<ThreadMessage>(new LogMessage(getVersionDescription() + "\n")));
    AppSettings settings;
    try
    {
        // Loaded before any thread starts, so the failure path can return 1 with nothing to stop.
        settings = AppSettings::load(install_dir, app_data_dir);
    }
    catch (const Vestra::Exception& e)
    {
        handleMessage(
            RefPtr<ThreadMessage>(new LogMessage("Error parsing settings: " + e.what() + "\n")));
        return 1;
    }
    VestraDriver::createCacheDirectories(settings.getCacheDirectory(app_data_dir), nullptr);

    // The driver passes itself as the sink, so what this thread reports goes through
    // handleMessage.
    slave_threads.addThread(RefPtr<MessageableThread>(
        new ClientRenderThread(install_dir, app_data_dir, args, *this, back_off_s)));
    if (!args.isArgPresent("-h") && settings.do_master_search_broadcast)
        slave_threads.addThread(RefPtr<MessageableThread>(new ClientDiscoveryPacketSender(this)));

    while (true)
    {
        RefPtr<ThreadMessage> message;
        // Waits for the next command. The loop has no other exit than a kill message, so the host
        // must post one to get run to return.
        command_queue->dequeue(message);
        if (dynamic_cast<KillThreadMessage*>(message.getPointer()))
            break;
        // Messages of other types are dropped here.
        if (dynamic_cast<RenderControlMessage*>(message.getPointer()))
            slave_threads.enqueueMessage(message);
    }
    // Joining before the return means no slave thread reports to the host's sink once run is over.
    slave_threads.killThreadsBlocking();
    return 0;
}

namespace
{

void startNetworkServices()
{
    Networking::createInstance();
}

void stopNetworkServices()
{
    Networking::destroyInstance();
}

int runSlave(const ArgumentParser& args, const std::string& resources_dir,
             const std::string& app_data_dir, BlockingQueue<RefPtr<ThreadMessage>>& command_queue,
             ThreadMessageSink& sink)
{
    // The driver lives only for this call, so the queue and sink need to outlive nothing more than
    // runSlave.
    NetworkClientDriver driver(resources_dir, app_data_dir, args, command_queue, sink);
    return driver.run();
}

RefPtr<MessageableThread> makeMasterListener(const MasterListenerSettings& settings,
                                             PrintOutput& print_output, ThreadMessageSink& sink)
{
    ListenerOptions options;
    options.listen_address = settings.listen_address;
    options.allowed_hosts = settings.allowed_hosts;
    options.renders_locally = settings.renders_locally;
    // The film is dereferenced here, so settings.film must not be null.
    return RefPtr<MessageableThread>(new ListenerThread(
        settings.port, settings.scene_file_path, settings.scene_checksum, settings.scene_sequence,
        *settings.film, settings.seed, settings.dependencies,
        settings.wait_for_slave_frames_on_stop, print_output, sink, options));
}

bool deliverUpdate(MessageableThread& thread, const RefPtr<UpdateNodeXMLMsg>& update)
{
    ListenerThread* listener = dynamic_cast<ListenerThread*>(&thread);
    // False tells the caller that the thread is not a network listener and the update was not
    // queued.
    if (listener == nullptr)
        return false;
    listener->addUpdateMessage(update);
    return true;
}

RefPtr<MessageableThread> makeDiscoveryListener(int master_port, PrintOutput& print_output)
{
    return RefPtr<MessageableThread>(new DiscoveryPacketListener(master_port, &print_output));
}

} // namespace

void registerNetworkRendering()
{
    // The initialiser is positional: the pointers must stand in the order of NetworkRendering's
    // fields.
    const NetworkRendering entries{&startNetworkServices, &stopNetworkServices, &runSlave,
                                   &makeMasterListener,   &deliverUpdate,       &makeDiscoveryListener};
    setNetworkRendering(&entries);
}
