#pragma once

#include <cstdint>
#include <string>

// The services the engine needs once per process: the program clock, the Embree device that
// every mesh tree builds on, the crypto library's locking, LLVM's targets for the shaders' native
// code and the Sobol direction-number table of installation_dir/data/dirdata.bin. The first initialiseGlobals starts them and the
// shutdownGlobals that balances it stops them; calls in between only count. Both may be called
// from any thread: one process-wide mutex serialises them. The services are used without it.
//
// A start-up that fails throws (Vestra::Exception, with the path of a missing table file),
// stops what it had started and leaves the count unchanged.
void initialiseGlobals(const std::string& installation_dir);

// Never lowers the count below 0: an unbalanced call does nothing.
void shutdownGlobals();

// The count of initialiseGlobals calls not yet balanced.
int32_t getGlobalsInitCount();
