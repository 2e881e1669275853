#pragma once

// A network slave's worker for the tests: an application-data folder of its own, and a sink
// that records what it logs.

#include "foundation/ArgumentParser.h"
#include "foundation/FileUtils.h"
#include "foundation/LogMessage.h"
#include "networking/ClientRenderThread.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/networking/SocketTestSupport.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The texts of the log lines a sink received, without their line ends.
inline std::vector<std::string> logLines(rendertest::RecordingSink& sink)
{
    std::vector<std::string> out;
    for (const RefPtr<ThreadMessage>& m : sink.ofType<LogMessage>())
    {
        std::string text = static_cast<LogMessage*>(m.getPointer())->msg;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        out.push_back(text);
    }
    return out;
}

struct SlaveRig
{
    SlaveRig()
        : slave(new ClientRenderThread("install", app.path(), ArgumentParser({"vestra"}, {}), sink))
    {
    }

    // The texts the slave logged, without their line ends.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const RefPtr<ThreadMessage>& m : sink.ofType<LogMessage>())
        {
            std::string text = static_cast<LogMessage*>(m.getPointer())->msg;
            EXPECT_EQ(text.back(), '\n');
            text.pop_back();
            out.push_back(text);
        }
        return out;
    }

    // The folder of the cached scenes and their files.
    std::string sceneDir() const
    {
        return FileUtils::join(app.path(), "cache/client_network_cache");
    }

    NetworkingInstance networking;
    ExternalTool::ScratchDir app;
    rendertest::RecordingSink sink;
    RefPtr<ClientRenderThread> slave;
};
