#pragma once

// The GUI program's start-up after its application object exists, and its choice of road: the
// console driver in-process ("--noninteractive"), the network-slave window ("-n s"), the two
// image tools ("--diff", "--resize"), the two test stubs ("--test", "--uitest") or the main
// window with its event loop. main constructs the application and calls runGuiProgram; the tests
// call it in process with their own arguments.

#include <string>
#include <vector>

class VestraApplication;

// args: the command line as UTF-8 bytes, the program path first, as the process received it
// (whatever the locale says). Relative paths among the option values that name files ("-r",
// "-o", "-vrio", "-texro", "-uexro", "--diff", "--resize") and the free argument are taken from
// the folder the program was started in; afterwards the current folder is the resources folder.
// Returns the exit status. GUI thread.
int runGuiProgram(VestraApplication& app, const std::vector<std::string>& args);

// "--uitest" in a build without the UI tests: prints that they cannot be run; returns the exit
// status 1.
int reportUITestsDisabled();

// The command line with the relative paths of the options named above, and of the free argument
// (without blank space around it; blank space alone becomes empty), joined to start_dir; a line
// that does not fit the option table is rewritten as far as it goes.
// The names of the options met (as the table reads the line) go to options_out when given.
std::vector<std::string> resolveCommandLinePaths(const std::vector<std::string>& args,
                                                 const std::string& start_dir,
                                                 std::vector<std::string>* options_out = nullptr);
