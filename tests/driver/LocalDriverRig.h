#pragma once

// The local render driver run on a thread of its own, the way the engine's main thread runs it:
// the test posts commands to its queue and reads what reached a recording sink.

#include "api/scene/SceneNodeRoot.h"
#include "driver/CommandMessages.h"
#include "driver/DriverMessages.h"
#include "driver/DriverThreadMessages.h"
#include "driver/NonNetworkDriver.h"
#include "driver/ProgramArguments.h"
#include "foundation/BlockingQueue.h"
#include "foundation/ErrorMessage.h"
#include "foundation/KillThreadMessage.h"
#include "foundation/LogMessage.h"
#include "host/RenderBuffer.h"
#include "renderer/loader/DataManagers.h"
#include "tests/driver/DriverRig.h"
#include "tests/foundation/ExternalTool.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace localdriver
{

// The Cornell box at a size a test renders many passes of quickly.
inline std::string smallBox(int size = 32)
{
    std::string text = driverrig::cornellBoxText();
    text = driverrig::replaced(text, "<width>256</width>",
                               "<width>" + std::to_string(size) + "</width>");
    text = driverrig::replaced(text, "<height>256</height>",
                               "<height>" + std::to_string(size) + "</height>");
    return text;
}

template <class T> std::vector<T*> messagesOf(rendertest::RecordingSink& sink)
{
    std::vector<T*> out;
    for (const RefPtr<ThreadMessage>& m : sink.ofType<T>())
        out.push_back(static_cast<T*>(m.getPointer()));
    return out;
}

struct LocalDriverRig
{
    // options follow the program name and the scene path. Without a film the driver is made
    // with no render buffer.
    // app_data_dir: the driver's application-data folder, the rig's scratch folder when empty.
    LocalDriverRig(const std::string& scene_text, std::vector<std::string> options = {},
                   bool with_film = true, bool master = false, bool working_master = false,
                   const std::string& app_data_dir = "")
        : sobol_loaded_here(getSobolDirectionNumbers() == nullptr),
          scene_path(FileUtils::join(dir.path(), "scene.vrs")),
          data_managers(new DataManagers(PlatformUtils::getResourceDirectoryPath()))
    {
        if (sobol_loaded_here)
            SobolTestSupport::ensureLoaded();
        root = driverrig::parseText(scene_text, scene_path);
        if (with_film)
            render_buffer = new Vestra::RenderBuffer(root);
        options.insert(options.begin(), scene_path);
        options.insert(options.begin(), "vestra");
        // The table alone: the driver's own answer to values a parse would refuse is tested too.
        driver.reset(new NonNetworkDriver(PlatformUtils::getResourceDirectoryPath(),
                                          app_data_dir.empty() ? dir.path() : app_data_dir,
                                          ArgumentParser(options, programOptionTable()), &queue,
                                          &sink, master, working_master, render_buffer.getPointer(),
                                          data_managers.getPointer(), nullptr));
    }

    ~LocalDriverRig()
    {
        if (runner.joinable())
            stop();
        driver.reset();
        if (sobol_loaded_here)
            freeSobolDirectionNumbers();
    }

    void post(ThreadMessage* message) { queue.enqueue(RefPtr<ThreadMessage>(message)); }

    void start()
    {
        runner = std::thread([this] { result = driver->run(); });
    }

    // Posts a kill and joins the loop; its result.
    int stop()
    {
        post(new KillThreadMessage());
        return join();
    }

    int join()
    {
        runner.join();
        return result.load();
    }

    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (LogMessage* m : messagesOf<LogMessage>(sink))
            out.push_back(m->msg);
        return out;
    }

    size_t count(const std::string& line)
    {
        size_t n = 0;
        for (const std::string& l : lines())
            n += l == line + "\n";
        return n;
    }

    std::vector<int32_t> statuses()
    {
        std::vector<int32_t> out;
        for (StatusMessage* m : messagesOf<StatusMessage>(sink))
            out.push_back(m->status);
        return out;
    }

    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (ErrorMessage* m : messagesOf<ErrorMessage>(sink))
            out.push_back(m->msg);
        return out;
    }

    // Waits for the n-th status message of the given code.
    bool waitForStatus(int32_t code, size_t n = 1, double timeout_s = 60)
    {
        for (int i = 0; i < 600; ++i)
        {
            size_t seen = 0;
            for (int32_t s : statuses())
                seen += s == code;
            if (seen >= n)
                return true;
            sink.waitFor<ThreadMessage>(sink.ofType<ThreadMessage>().size() + 1, timeout_s / 600);
        }
        return false;
    }

    bool sobol_loaded_here;
    ExternalTool::ScratchDir dir;
    std::string scene_path;
    rendertest::RecordingSink sink;
    BlockingQueue<RefPtr<ThreadMessage>> queue;
    RefPtr<DataManagers> data_managers;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::Reference<Vestra::RenderBuffer> render_buffer;
    std::unique_ptr<NonNetworkDriver> driver;
    std::thread runner;
    std::atomic<int> result{-100};
};

} // namespace localdriver
