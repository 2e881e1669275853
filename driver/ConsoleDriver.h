#pragma once

#include "api/host/Reference.h"
#include "foundation/ArgumentParser.h"
#include "host/VestraContext.h"

#include <ostream>
#include <string>
#include <vector>

class RenderQueue;

// What a console run shares with its caller: created empty by the caller (the console program's
// main, or the GUI program's non-interactive mode), filled by runConsole, released by the caller
// after runConsole returns.
struct ConsoleRunState
{
    std::string resources_dir;
    std::string app_data_dir;
    // Every host object of the run is made through it; null until runConsole creates it.
    Vestra::Reference<Vestra::VestraContext> context;
};

// The whole console run over the command line (args[0] is the program name); returns the exit
// status: 0 on success, 1 on any failure, 128 + the signal's number when a render was
// interrupted by SIGINT or SIGTERM (130, 143: its images saved, the rest of a queue not
// rendered). Renders the scene path (or every item of a ".vrq" render queue) through the host
// interface, or runs a one-shot command. Runs on the calling thread; standard output gets the
// engine's log texts, standard error its errors, and "log.txt" in the application-data
// directory a time-stamped copy of both.
int runConsole(ConsoleRunState& state, const std::vector<std::string>& args);

// Answers "--test" in a build without the test programs: prints that they cannot be run and
// returns the exit status 1 for the caller to return. The flags are accepted and ignored.
int reportTestsDisabled(const std::string& app_data_dir, bool serial, bool render_test_scenes,
                        bool comprehensive);

// Renders the queue's current item from start to end through the host interface: reads the
// scene (unpacking a ".pvrs" archive into the application-data directory first), builds and
// starts it in a new engine, polls the engine's messages every 50 ms while saving images
// whenever the save period has passed (without waiting for the files), saves the final images
// when the render halts, and shuts the engine down. Before the build it refuses outputs that
// cannot be written. An interrupt (interruptSignal) ends the render as a halt does, saving
// nothing when no sample was rendered. Does not advance the queue. Throws Vestra::Exception with
// the reason of any failure, also when the engine stops without a halt.
void renderQueueItem(ConsoleRunState& state, const ArgumentParser& options, RenderQueue& queue,
                     std::ostream& log);
