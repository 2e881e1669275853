#pragma once

#include "foundation/ArgumentParser.h"

#include <string>
#include <vector>

// The option table of every command line of the system (the console program's, the GUI
// program's and the option list a front end hands to the engine). args[0] is the program name.
// Throws ArgumentParserExcep for a line that does not fit the table, and for a "-n" value other
// than "s", "m" or "wm"; ArgumentValueExcep, naming the option and the value, for a value
// outside its option's range: "-t" 1 to 4096 threads, "-p" a port from 1 to 65535, "-seed" and
// "--benchmark" any signed 32-bit number, the "--resize" width 1 or more (each of these whole
// numbers in decimal digits and an optional sign alone), "-halt", "-haltspp",
// "-image_save_period" and "-frame_upload_period" finite and above 0, "--thread_priority"
// "belownormal" or "normal".
ArgumentParser parseProgramArguments(const std::vector<std::string>& args);

// The option table alone, for parsing a line without the checks of the values (whose own
// checks at their point of use are tested that way).
const ArgumentParser::Syntax& programOptionTable();

// Writes the documented options to standard output.
void printUsage();
