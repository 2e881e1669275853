#pragma once

#include "foundation/ArgumentParser.h"
#include "foundation/MessageableThread.h"

#include <string>

class ThreadMessageSink;

namespace Vestra
{
class DataManager;
class InterfaceBase;
class RenderBuffer;
} // namespace Vestra

// The engine's command thread of one host interface. It runs the command line it was made with
// once through runCommand, with its own queue as the command source: for a render that is the
// local render driver, which then takes every further host command from this queue until a
// KillThreadMessage. It logs "Executing '<arguments>'" first and "Stopped." last, the latter
// also when the runner failed: whatever escapes the runner is posted as an ErrorMessage rather
// than ending the process. An EngineStopped follows "Stopped.", so that a host waiting for a
// render's halt learns that none will come.
//
// The render buffer, data manager, sink and tone mapper are borrowed from the interface, which
// keeps them alive longer than the thread; all but the sink may be null.
class MainThread : public MessageableThread
{
public:
    MainThread(const std::string& resources_dir, const std::string& app_data_dir,
               const ArgumentParser& args, Vestra::RenderBuffer* render_buffer,
               Vestra::DataManager* data_manager, ThreadMessageSink* sink,
               Vestra::InterfaceBase* tone_mapper);
    ~MainThread() override;

    void doRun() override;

private:
    std::string resources_dir;
    std::string app_data_dir;
    ArgumentParser args;
    Vestra::RenderBuffer* render_buffer;
    Vestra::DataManager* data_manager;
    ThreadMessageSink* sink;
    Vestra::InterfaceBase* tone_mapper;
};
