/*
 * Reads a command line in one pass, driven by a table of option names and value types, and stores
 * the typed values per option. The typed getters go through getValue, which adds a type check to
 * the presence and range checks of findValue. setStringArg and removeArg edit the stored options
 * afterwards, and getArgsAsStrings turns the current state back into a flat list.
 */
#include "foundation/ArgumentParser.h"

#include "foundation/StringUtils.h"

ArgumentParser::ArgumentParser(const std::vector<std::string>& args, const Syntax& syntax_)
    : syntax(syntax_)
{
    bool free_arg_taken = false;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        // Only an exact match with a syntax key makes an option; a leading dash has no meaning
        // here. The first unmatched argument becomes the free argument and a second one throws.
        const auto option = syntax.find(arg);
        if (option == syntax.end())
        {
            if (free_arg_taken)
                throw ArgumentParserExcep("Unknown option '" + arg + "'");
            free_arg = arg;
            free_arg_taken = true;
            continue;
        }

        // The entry is created even for an option that takes no values, which is what lets
        // isArgPresent find plain flags.
        std::vector<ParsedArg>& values = parsed_args[arg];
        values.clear();
        for (const ArgType type : option->second)
        {
            // Advances the outer loop's index too, so values are not looked at again as options.
            // With "-r" taking two ints, "-r 640 480" at index 1 leaves i at 3, and the outer loop
            // goes on at 4.
            ++i;
            if (i >= args.size())
                throw ArgumentParserExcep("Failed to find expected token following '" + arg + "'");
            ParsedArg value;
            value.text = args[i];
            try
            {
                if (type == ArgType_Double)
                    value.double_val = StringUtils::stringToDouble(args[i]);
                else if (type == ArgType_Int)
                    value.int_val = StringUtils::stringToInt(args[i]);
                else
                    value.string_val = args[i];
            }
            catch (const StringUtilsExcep& e)
            {
                throw ArgumentValueExcep(e.what(), arg, args[i]);
            }
            value.type = type;
            values.push_back(value);
        }
    }
}

bool ArgumentParser::isArgPresent(const std::string& name) const
{
    return parsed_args.count(name) != 0;
}

// The reference points into parsed_args, so it holds only until setStringArg or removeArg changes
// that option; the public getters return copies.
const ArgumentParser::ParsedArg& ArgumentParser::findValue(const std::string& name,
                                                           size_t value_index) const
{
    const auto option = parsed_args.find(name);
    if (option == parsed_args.end())
        throw ArgumentParserExcep("arg with name '" + name + "' not present.");
    if (value_index >= option->second.size())
        throw ArgumentParserExcep("value_index out of bounds");
    return option->second[value_index];
}

const ArgumentParser::ParsedArg& ArgumentParser::getValue(const std::string& name,
                                                          size_t value_index, ArgType type) const
{
    const ParsedArg& value = findValue(name, value_index);
    // Kinds are not converted into each other: asking for an int value as a double throws.
    if (value.type != type)
        throw ArgumentParserExcep("incorrect type");
    return value;
}

std::string ArgumentParser::getArgStringValue(const std::string& name, size_t value_index) const
{
    return getValue(name, value_index, ArgType_String).string_val;
}

int32_t ArgumentParser::getArgIntValue(const std::string& name, size_t value_index) const
{
    return getValue(name, value_index, ArgType_Int).int_val;
}

double ArgumentParser::getArgDoubleValue(const std::string& name, size_t value_index) const
{
    return getValue(name, value_index, ArgType_Double).double_val;
}

std::string ArgumentParser::getArgText(const std::string& name, size_t value_index) const
{
    return findValue(name, value_index).text;
}

// The syntax is not consulted, so the stored value is a string even for an option declared as int,
// and getArgIntValue on it then throws.
void ArgumentParser::setStringArg(const std::string& name, const std::string& value)
{
    ParsedArg parsed;
    parsed.string_val = value;
    parsed.type = ArgType_String;
    parsed.text = value;
    parsed_args[name] = std::vector<ParsedArg>(1, parsed);
}

void ArgumentParser::removeArg(const std::string& name)
{
    parsed_args.erase(name);
}

std::vector<std::string> ArgumentParser::getArgsAsStrings() const
{
    std::vector<std::string> strings;
    if (!free_arg.empty())
        strings.push_back(free_arg);
    // Map order replaces command-line order: "-b 2 scene -a", with "-b" taking an int, gives
    // "scene", "-a", "-b", "2". Numbers are written from their parsed values, not from the text
    // first given.
    for (const auto& option : parsed_args)
    {
        strings.push_back(option.first);
        for (const ParsedArg& value : option.second)
        {
            if (value.type == ArgType_Double)
                strings.push_back(StringUtils::doubleToString(value.double_val));
            else if (value.type == ArgType_Int)
                strings.push_back(StringUtils::toString(value.int_val));
            else if (value.type == ArgType_String)
                strings.push_back(value.string_val);
            else
                strings.push_back("[ERROR]");
        }
    }
    return strings;
}

std::string ArgumentParser::getArgsAsString() const
{
    const std::vector<std::string> strings = getArgsAsStrings();
    std::string joined;
    for (size_t i = 0; i < strings.size(); ++i)
    {
        if (i > 0)
            joined += ' ';
        joined += strings[i];
    }
    return joined;
}
