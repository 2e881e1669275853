// Arbitrary bytes as the text of a VSL shader, as scene files hand it over: compiled without
// native code in a machine with the renderer's built-ins, the standard library and the env
// rewriter (constant folding calls the built-ins' interpreted twins on whatever constants the
// text holds), and put through the three GPU text rewrites. A text may be refused only with a
// Sorrel::BaseException carrying a message; a rewritten text parses again. Anything else thrown,
// a crash or a hang (the replay's time limit) is a finding.

#include "renderer/shaders/EnvArgRewriter.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/shaders/ShaderRewriting.h"
#include "renderer/shaders/ShaderSourceText.h"
#include "renderer/shaders/VSLBuiltIns.h"
#include "renderer/textures/Noise.h"

#include "foundation/PlatformUtils.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/vm/VirtualMachine.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

const RefPtr<Sorrel::SourceBuffer>& stdlib()
{
    static const RefPtr<Sorrel::SourceBuffer> buffer = Sorrel::SourceBuffer::loadFromDisk(
        PlatformUtils::getResourceDirectoryPath() + "/VSL_stdlib.txt");
    return buffer;
}

void refusedProperly(const Sorrel::BaseException& e)
{
    if (e.what().empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool noise_ready = (NoiseTables::init(), true);
    (void)noise_ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try
    {
        Sorrel::VMConstructionArgs args;
        addEnvArgRewriter(args);
        addVSLBuiltInFunctions(args);
        args.sources.push_back(stdlib());
        args.sources.push_back(new Sorrel::SourceBuffer("shader", text));
        args.compile_native = false;
        Sorrel::VirtualMachine vm(args);
    }
    catch (const Sorrel::BaseException& e)
    {
        refusedProperly(e);
    }

    const MaterialOpenCLTypes types;
    for (int transform = 0; transform < 3; ++transform)
    {
        std::string out;
        try
        {
            if (transform == 0)
                out = combineShaderCode(types, text, "fz");
            else if (transform == 1)
                out = rewriteVSLStdLibCalls(types, text);
            else
                out = renameShaderSymbols(text, {"f", "eval", "x"}, "fz");
        }
        catch (const Sorrel::BaseException& e)
        {
            refusedProperly(e);
            continue;
        }
        try
        {
            ParsedShaderText again(out);
        }
        catch (const Sorrel::BaseException&)
        {
            std::abort();
        }
    }
    return 0;
}
