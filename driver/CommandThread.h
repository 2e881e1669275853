#pragma once

#include "foundation/ArgumentParser.h"
#include "foundation/MessageableThread.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"
#include "foundation/ThreadMessageSink.h"

#include <string>
#include <vector>

namespace Vestra
{
class DataManager;
class InterfaceBase;
class RenderBuffer;
} // namespace Vestra

// What the engine's command thread of one host interface is made with.
struct CommandThreadSetup
{
    std::string resources_dir;
    std::string app_data_dir;
    ArgumentParser arguments;
    Vestra::RenderBuffer* render_buffer; // null for a thread without a scene
    Vestra::DataManager* data_manager;   // null for a thread without a scene
    ThreadMessageSink* message_sink;     // the interface's message converter
    Vestra::InterfaceBase* tone_mapper;  // the tone mapper's library object, or null
};

typedef RefPtr<MessageableThread> (*CommandThreadFactory)(const CommandThreadSetup& setup);

// The command thread the host interface launches: made by the installed factory, by default the
// engine's MainThread.
RefPtr<MessageableThread> makeCommandThread(const CommandThreadSetup& setup);

// Installs a factory (null restores the default) and returns the one it replaces.
CommandThreadFactory setCommandThreadFactory(CommandThreadFactory factory);

// Stand-in command thread for tests: keeps every message it receives, in order of arrival, until a
// KillThreadMessage ends it.
class RecordingCommandThread : public MessageableThread
{
public:
    explicit RecordingCommandThread(const CommandThreadSetup& setup);
    ~RecordingCommandThread() override;

    void doRun() override;

    const CommandThreadSetup& getSetup() const { return setup; }
    // The messages received so far (not the final KillThreadMessage).
    std::vector<RefPtr<ThreadMessage>> getReceived();
    // Waits up to about wait_s seconds until at least n messages have been received.
    bool waitForMessages(size_t n, double wait_s);

private:
    const CommandThreadSetup setup;
    Mutex mutex;
    std::vector<RefPtr<ThreadMessage>> received;
};
