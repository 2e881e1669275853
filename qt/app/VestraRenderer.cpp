// The GUI program, Vestra Renderer: the main window, or one of the program's other roads chosen
// by its command line; the exit status is the road's.

#include "networking/NetworkClientDriver.h"
#include "qt/mainwindow/GuiProgram.h"
#include "qt/shell/VestraApplication.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Before the main window's initialiseGlobals, which starts the network services through it.
    registerNetworkRendering();

    int status;
    {
        VestraApplication app(argc, argv);
        // The arguments Qt left, as the bytes the process was given: UTF-8 whatever the locale.
        std::vector<std::string> args;
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        status = runGuiProgram(app, args);
    }
    return status;
}
