#pragma once

#include <string>

// The private temporary folder of this process (mode 0700, inside a folder of this process
// alone), in which the GUI puts its temporary files, so that no name in the shared temporary
// folder is ever trusted. The main window sets it once it has made the folder and clears it
// before the folder goes; tests set it directly. Work that has no window (unpacking, downloads)
// finds it here. Any thread may read it.
namespace PrivateTempDirectory
{

void set(const std::string& path);
void clear();
// Empty while none is set.
std::string get();

} // namespace PrivateTempDirectory
