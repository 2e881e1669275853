#pragma once

#include <fstream>
#include <string>

// The GUI's log, "log.txt" in the application-data folder. A main window and a network-slave
// window of one user may write it at the same time, so it is opened for appending and never
// truncated. Each start writes the banner line and a line with the local time, the program and
// the process id, and flushes them. A file that cannot be opened leaves the stream failed: every
// later write to it is dropped. Returns the file's path.
std::string openGuiLogFile(std::ofstream& log, const std::string& app_data_dir);
