// Lexes, parses and links arbitrary bytes as one Sorrel buffer and runs every pass over it in
// the machine's order, with and without the domain checks: a machine without native code whose
// entry points are every function the text defines. A program may be refused only with a
// Sorrel::BaseException carrying a message; anything else thrown, a crash, a hang (the replay's
// time limit) or a leak is a finding.

#include "fuzz/sorrel/DefinedSignatures.h"
#include "sorrel/vm/VirtualMachine.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Sorrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VMConstructionArgs args;
    args.sources.push_back(
        new SourceBuffer("fuzz", std::string(reinterpret_cast<const char*>(data), size)));
    args.entry_points = SorrelFuzz::definedSignatures(*args.sources[0]);
    args.compile_native = false;
    for (const bool unsafe : {false, true})
    {
        args.skip_bounds_proofs = unsafe;
        try
        {
            const VirtualMachine vm(args);
        }
        catch (const BaseException& e)
        {
            if (e.what().empty())
                abort();
        }
    }
    return 0;
}
