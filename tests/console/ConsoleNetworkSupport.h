#pragma once

// Console programs in the network roles, each a process of its own in a sandbox, whose output
// the test reads line by line while they run (standard error joined to standard output).

#include "networking/MySocket.h"
#include "tests/console/ConsoleProgramSupport.h"
#include "tests/networking/HelperProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace consoletest
{

// The command that runs the console in the sandbox's folder with the sandbox as its home and
// application-data folder. AddressSanitizer keeps to the signal stack it finds: a slave asks for
// the OpenCL runtime on a thread of its own, and PoCL's compiler puts a signal stack of its own
// there (as the slave-loop tests say).
inline std::vector<std::string> consoleCommand(const Sandbox& box,
                                               const std::vector<std::string>& args)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string script = "cd " + quoted(box.path()) + " && exec env HOME=" + quoted(box.path()) +
                         " XDG_DATA_HOME=" + quoted(box.path() + "/data") + " ASAN_OPTIONS=" +
                         quoted(std::string(asan ? asan : "") + ":use_sigaltstack=0") + " " +
                         quoted(VESTRA_CONSOLE_PROGRAM);
    for (const std::string& a : args)
        script += " " + quoted(a);
    return {"/bin/sh", "-c", script + " 2>&1"};
}

// A TCP port nobody listens on now, below the system's range of ports for outgoing connections
// and the ports a listener on port 0 gets, so that the tests running beside this one do not take
// it before the program does.
inline int freePort()
{
    static unsigned seed = (unsigned)::getpid();
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const int port = 20000 + (int)(rand_r(&seed) % 12000);
        try
        {
            RefPtr<MySocket> s(new MySocket());
            s->bindAndListen(port);
            s->close();
            return port;
        }
        catch (const MySocketExcep&)
        {
        }
    }
    ADD_FAILURE() << "no free port";
    return 0;
}

// Whether a process lists a TCP socket listening on the port ("ss -ltn").
inline bool listensOn(int port, const std::string& in_namespace = "")
{
    const std::string ss = in_namespace.empty() ? "ss -ltnH" : "ip netns exec " + in_namespace +
                                                                   " ss -ltnH";
    const ExternalTool::Result r = ExternalTool::run(ss);
    return r.output.find(":" + std::to_string(port) + " ") != std::string::npos;
}

inline std::string lineText(const HelperProcess& process, int index)
{
    return index < 0 ? std::string() : process.getLines()[(size_t)index].text;
}

} // namespace consoletest
