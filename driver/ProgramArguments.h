#pragma once

#include "foundation/ArgumentParser.h"

#include <string>
#include <vector>

// The option table of every command line of the system (the console program's, the GUI
// program's and the option list a front end hands to the engine). args[0] is the program name.
// Throws ArgumentParserExcep for a line that does not fit the table, and for a "-n" value other
// than "s", "m" or "wm".
ArgumentParser parseProgramArguments(const std::vector<std::string>& args);

// Writes the documented options to standard output.
void printUsage();
