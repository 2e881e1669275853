// Lexes, parses and links arbitrary bytes as one Sorrel buffer and runs every pass in the
// machine's order over it, with and without the domain checks. A program may be refused only
// with a Sorrel::BaseException carrying a message; anything else thrown, a crash, a hang (the
// replay's time limit) or a leak is a finding.

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/parser/LangParser.h"
#include "tests/sorrel/PassDriver.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Sorrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool unsafe : {false, true})
    {
        // The buffer and tokens outlive the tree; the Linker holds the definitions.
        const RefPtr<SourceBuffer> buffer = new SourceBuffer("fuzz", text);
        TokenList tokens;
        LangParser parser(false, false);
        NamedTypesMap named_types;
        std::vector<RefPtr<StructureType>> structure_types;
        int32_t order_number = 0;
        Linker linker(unsafe);
        try
        {
            Lexer::process(*buffer, tokens);
            const RefPtr<BufferRoot> root =
                parser.parseBuffer(tokens, *buffer, named_types, structure_types, order_number);
            linker.addTopLevelDefs(root->top_level_defs);
            PassDriver::Options options;
            options.allow_unsafe_operations = unsafe;
            PassDriver::runPasses(linker, options);
        }
        catch (const BaseException& e)
        {
            if (e.what().empty())
                abort();
        }
    }
    return 0;
}
