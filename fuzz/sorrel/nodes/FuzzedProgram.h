#pragma once

// One buffer of arbitrary bytes lexed, parsed, linked and through every pass, for the harnesses of
// the passes and of the code generation. The buffer and tokens outlive the tree; the Linker
// holds the definitions.

#include "sorrel/base/BaseException.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/Linker.h"
#include "sorrel/parser/LangParser.h"
#include "tests/sorrel/PassDriver.h"

#include <cstdlib>
#include <string>
#include <vector>

struct FuzzedProgram
{
    // variant: the domain checks skipped and integer literal arguments retried as double
    // before float.
    FuzzedProgram(const std::string& text, bool variant)
        : buffer(new Sorrel::SourceBuffer("fuzz", text)), parser(false, false), linker(variant)
    {
        try
        {
            Sorrel::Lexer::process(*buffer, tokens);
            const RefPtr<Sorrel::BufferRoot> root =
                parser.parseBuffer(tokens, *buffer, named_types, structure_types, order_number);
            linker.addTopLevelDefs(root->top_level_defs);
            PassDriver::Options options;
            options.allow_unsafe_operations = variant;
            PassDriver::runPasses(linker, options);
            accepted = true;
        }
        catch (const Sorrel::BaseException& e)
        {
            refused(e);
        }
    }

    // A refusal must say why.
    static void refused(const Sorrel::BaseException& e)
    {
        if (e.what().empty())
            abort();
    }

    RefPtr<Sorrel::SourceBuffer> buffer;
    Sorrel::TokenList tokens;
    Sorrel::LangParser parser;
    Sorrel::NamedTypesMap named_types;
    std::vector<RefPtr<Sorrel::StructureType>> structure_types;
    int32_t order_number = 0;
    Sorrel::Linker linker;
    bool accepted = false;
};
