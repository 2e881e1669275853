// Arbitrary bytes as the one source buffer of a machine, through the whole constructor with
// its native build: every function the text defines is an entry point, so that pruning leaves
// the most to compile. Made with and without the bounds proofs. A program may be refused only
// with a Sorrel::BaseException itself, carrying a message; anything else thrown, a crash, a
// hang (the replay's time limit) or a leak is a finding. The native code is not run; each
// machine also writes its whole program as OpenCL C (with bounds assertions when the proofs
// are skipped), which may fail the same way only.

#include "sorrel/vm/VirtualMachine.h"
#include "tests/sorrel/DefinedSignatures.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <typeinfo>

using namespace Sorrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const RefPtr<SourceBuffer> buffer =
        new SourceBuffer("fuzz", std::string(reinterpret_cast<const char*>(data), size));
    VMConstructionArgs args;
    args.sources.push_back(buffer);
    args.entry_points = SorrelTest::definedSignatures({buffer});
    for (const bool skip_proofs : {false, true})
    {
        args.skip_bounds_proofs = skip_proofs;
        args.opencl_bounds_asserts = skip_proofs;
        try
        {
            VirtualMachine vm(args);
            vm.buildOpenCLCode();
        }
        catch (const BaseException& e)
        {
            if (e.what().empty() || typeid(e) != typeid(BaseException))
                abort();
        }
    }
    return 0;
}
