// Parses an argument list made by splitting the input at NUL bytes against a fixed
// option table, then reads every option back. Bad lists must end in an
// ArgumentParserExcep, nothing else.

#include "foundation/ArgumentParser.h"

#include <cstdint>
#include <string>
#include <vector>

// The input becomes the argument list, the list is parsed once, and the parsed result is then
// queried and edited through a copy.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The list has a first entry even when the input is empty.
    std::vector<std::string> args(1, "prog");
    std::string current;
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
        {
            // Pushed even when empty, so "a", NUL, NUL, "b" gives "prog", "a", "", "b".
            args.push_back(current);
            current.clear();
        }
        else
            current += static_cast<char>(data[i]);
    }
    // Text after the last NUL still counts as an argument; an empty remainder adds none.
    if (!current.empty())
        args.push_back(current);

    ArgumentParser::Syntax syntax;
    syntax["-o"] = {ArgumentParser::ArgType_String};
    syntax["-i"] = {ArgumentParser::ArgType_Int};
    syntax["-d"] = {ArgumentParser::ArgType_Double};
    syntax["-f"] = {};
    syntax["-p"] = {ArgumentParser::ArgType_Int, ArgumentParser::ArgType_Double,
                    ArgumentParser::ArgType_String};
    try
    {
        ArgumentParser parser(args, syntax);
        for (const auto& option : syntax)
        {
            // The longest option, "-p", has values 0 to 2, so index 3 is past the end for every
            // option.
            for (size_t index = 0; index < 4; ++index)
            {
                // Each getter has its own try, so a refusal for an absent option, wrong type or
                // bad index does not skip the remaining reads.
                try
                {
                    parser.getArgStringValue(option.first, index);
                }
                catch (const ArgumentParserExcep&)
                {
                }
                try
                {
                    parser.getArgIntValue(option.first, index);
                }
                catch (const ArgumentParserExcep&)
                {
                }
                try
                {
                    parser.getArgDoubleValue(option.first, index);
                }
                catch (const ArgumentParserExcep&)
                {
                }
            }
        }
        parser.getArgsAsString();
        ArgumentParser copy = parser;
        copy.removeArg("-o");
        // "-i" is declared as an integer, so this puts a string where the syntax expects another
        // type before the list is written out again.
        copy.setStringArg("-i", parser.free_arg);
        copy.getArgsAsStrings();
    }
    catch (const ArgumentParserExcep&)
    {
    }
    return 0;
}
