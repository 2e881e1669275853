// The console program: renders a scene file or a render queue, or runs a one-shot command, from
// its command line; the exit status is the console driver's.

#include "driver/ConsoleDriver.h"
#include "foundation/Clock.h"
#include "foundation/PlatformUtils.h"
#include "networking/NetworkClientDriver.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    PlatformUtils::ignoreUnixSignals();
    Clock::init();
    // Before the first initialiseGlobals, which starts the network services through it.
    registerNetworkRendering();

    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);

    int status;
    {
        ConsoleRunState state;
        status = runConsole(state, args);
    }
    return status;
}
