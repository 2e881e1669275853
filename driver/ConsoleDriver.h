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
// interface, runs a network slave ("-n s", runSlaveMode), or runs a one-shot command. The
// network roles ("-n s", "-n m", "-n wm") need the network rendering the program registered
// (driver/NetworkRendering.h); without it they are refused with "Network rendering is not
// supported yet.". Runs on the calling thread; standard output gets the
// engine's log texts, standard error its errors, and "log.txt" in the application-data
// directory a time-stamped copy of both.
int runConsole(ConsoleRunState& state, const std::vector<std::string>& args);

// Slave mode ("-n s"): a network slave made through the run state's context, for the master of
// "-h" or, without it, the one discovery finds, with the thread count of "-t"; its messages are printed and logged every 50 ms
// until one halts it. Returns 0 after a halt event, 1 when an error message halted it or the
// slave could not start ("Error: Vestra Initialisation failed: " + its error text on standard
// error), 128 + the signal's number after SIGINT or SIGTERM. The process-wide services must
// be running.
int runSlaveMode(ConsoleRunState& state, const ArgumentParser& options, std::ostream& log);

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
