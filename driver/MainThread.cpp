/*
 * Runs one command on a thread of its own and reports the outcome through a message sink. The
 * thread body announces the arguments, picks the data caches out of the host's data manager, hands
 * everything to runCommand together with this thread's message queue, and turns an exception that
 * escapes it into an ErrorMessage. The closing log line and the EngineStopped follow after success
 * and failure alike.
 */
#include "driver/MainThread.h"

#include "api/host/VestraException.h"
#include "driver/CommandRunner.h"
#include "driver/DriverMessages.h"
#include "driver/VestraDriver.h"
#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/LogMessage.h"
#include "foundation/PlatformUtils.h"
#include "foundation/ThreadMessageSink.h"
#include "host/DataManager.h"
#include "host/InterfaceBase.h"
#include "host/LibraryObjects.h"
#include "renderer/world/World.h"

#include <exception>
#include <new>

namespace
{

// The text of whatever the runner let out; engine exceptions share no base class.
std::string escapedFailureText()
{
    try
    {
        // Rethrows the exception in flight so that its type can be matched below. This works only
        // inside a catch block: with no exception active, a bare throw calls std::terminate.
        throw;
    }
    catch (const VestraDriverExcep& e)
    {
        return e.what();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    catch (const Vestra::VestraException& e)
    {
        return e.what();
    }
    catch (const WorldExcep& e)
    {
        return e.what();
    }
    catch (const ArgumentParserExcep& e)
    {
        return "ArgumentParserExcep: " + e.what();
    }
    catch (const std::bad_alloc&)
    {
        return "Memory allocation failure.";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "Unknown failure on the engine's main thread.";
    }
}

} // namespace

MainThread::MainThread(const std::string& resources_dir_, const std::string& app_data_dir_,
                       const ArgumentParser& args_, Vestra::RenderBuffer* render_buffer_,
                       Vestra::DataManager* data_manager_, ThreadMessageSink* sink_,
                       Vestra::InterfaceBase* tone_mapper_)
    : resources_dir(resources_dir_), app_data_dir(app_data_dir_), args(args_),
      render_buffer(render_buffer_), data_manager(data_manager_), sink(sink_),
      tone_mapper(tone_mapper_)
{
}

MainThread::~MainThread() {}

void MainThread::doRun()
{
    PlatformUtils::setCurrentThreadName("MainThread");
    sink->handleMessage(
        RefPtr<ThreadMessage>(new LogMessage("Executing '" + args.getArgsAsString() + "'\n")));

    DataManagers* data_managers = nullptr;
    // Either link of the chain may be missing; the runner then gets null data managers.
    if (data_manager != nullptr && data_manager->getLibraryObject() != nullptr)
        data_managers = data_manager->getLibraryObject()->getDataManagers();
    try
    {
        // The dynamic_cast gives null for a null tone_mapper and for an interface of another type,
        // so the runner sees "no tone mapper" in both cases.
        runCommand(args, resources_dir, app_data_dir, render_buffer, data_managers,
                   &getMessageQueue(), sink,
                   dynamic_cast<Vestra::ToneMapperDLLAPIInterface*>(tone_mapper));
    }
    catch (...)
    {
        sink->handleMessage(RefPtr<ThreadMessage>(new ErrorMessage(escapedFailureText())));
    }

    sink->handleMessage(RefPtr<ThreadMessage>(new LogMessage("Stopped.\n")));
    sink->handleMessage(RefPtr<ThreadMessage>(new EngineStopped()));
}
