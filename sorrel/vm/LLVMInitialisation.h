#pragma once

namespace Sorrel
{

// The process-wide set-up of LLVM that native machines need: the x86 target's information,
// target, machine-code layer and assembly printer, the MCJIT engine, and the process itself as a
// library whose symbols can be searched. Done once, however often it is called and from however
// many threads; every machine that compiles natively calls it too, so a host that forgets it
// still works.
void initialiseLLVM();

// The counterpart at process end, which leaves LLVM running: PoCL loads the same libLLVM into the
// process and may still compile with it, and LLVM cannot be started again once shut down, so a
// later library start-up would find it unusable.
void shutdownLLVM();

} // namespace Sorrel
