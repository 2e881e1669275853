/*
 * Tests the command line parser against a small syntax of its own: which lines it accepts, how it
 * words its refusals, and how parsed options are read, edited and copied. Most tests run a table
 * of cases through parse(), which adds a program name and builds the parser, and compare the free
 * argument and the options listed back as strings. Failures are compared by message through
 * exceptionMessage().
 */
#include "foundation/ArgumentParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

typedef std::vector<std::string> Strings;

// Maps each option to the types of the values that must follow it. -f and --render take none, and
// -p takes three of different types, so a case can fail at a chosen position.
ArgumentParser::Syntax testSyntax()
{
    ArgumentParser::Syntax syntax;
    syntax["-o"] = {ArgumentParser::ArgType_String};
    syntax["-i"] = {ArgumentParser::ArgType_Int};
    syntax["-d"] = {ArgumentParser::ArgType_Double};
    syntax["-f"] = {};
    syntax["--render"] = {};
    syntax["-p"] = {ArgumentParser::ArgType_Int, ArgumentParser::ArgType_Double,
                    ArgumentParser::ArgType_String};
    return syntax;
}

// The parser expects the program name first and does not report it: an empty list gives an empty
// free argument and no strings.
ArgumentParser parse(Strings args)
{
    args.insert(args.begin(), "/usr/bin/prog");
    return ArgumentParser(args, testSyntax());
}

// Runs f and returns the text of its ArgumentParserExcep. The fixed text for no exception makes a
// missing failure show up as a mismatch, and other exception types pass through.
template <class F> std::string exceptionMessage(F f)
{
    try
    {
        f();
    }
    catch (const ArgumentParserExcep& e)
    {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

TEST(ArgumentParserTest, ParsesCommandLines)
{
    struct Case
    {
        Strings args;
        std::string free_arg;
        // The free argument comes first if there is one, then the options sorted by name whatever
        // order they were given in. Numbers are written from the converted value, so 1e5 comes
        // back as 100000.
        Strings as_strings;
    };
    // Integers are read leniently: leading blanks are skipped, reading stops at the first other
    // character, and only the low 32 bits are kept, so 4294967297 = 2^32 + 1 becomes 1. A repeated
    // option keeps its last value.
    const Case cases[] = {
        {{}, "", {}},
        {{"scene.xml", "-o", "out.png"}, "scene.xml", {"scene.xml", "-o", "out.png"}},
        {{"-o", "out.png", "scene.xml"}, "scene.xml", {"scene.xml", "-o", "out.png"}},
        // A value is consumed without looking at it, even when it looks like an option.
        {{"-o", "-f"}, "", {"-o", "-f"}},
        {{"-o", "a", "-o", "b"}, "", {"-o", "b"}},
        {{"-i", "12abc"}, "", {"-i", "12"}},
        {{"-i", " -7"}, "", {"-i", "-7"}},
        {{"-i", "4294967297"}, "", {"-i", "1"}},
        {{"-d", "1e5"}, "", {"-d", "100000"}},
        {{"-d", "-0.125"}, "", {"-d", "-0.125"}},
        {{"-p", "1", "2.5", "x y"}, "", {"-p", "1", "2.5", "x y"}},
        {{"-f", "-f"}, "", {"-f"}},
        // Names in byte order: '-' sorts before letters.
        {{"-o", "x", "-f", "s.xml", "--render", "-d", "2"},
         "s.xml",
         {"s.xml", "--render", "-d", "2", "-f", "-o", "x"}},
        // Anything that is not an option is the free argument, dashes or not.
        {{"-x"}, "-x", {"-x"}},
    };
    for (const Case& c : cases)
    {
        const ArgumentParser p = parse(c.args);
        EXPECT_EQ(p.free_arg, c.free_arg) << ::testing::PrintToString(c.args);
        EXPECT_EQ(p.getArgsAsStrings(), c.as_strings) << ::testing::PrintToString(c.args);
    }
}

TEST(ArgumentParserTest, RejectsBadCommandLines)
{
    struct Case
    {
        Strings args;
        std::string message;
    };
    // There is room for one free argument, and an empty string already fills it, so "b" after ""
    // is refused. Doubles are strict where integers are not: a trailing letter or a leading blank
    // fails. With several values, the first that does not convert is the one named.
    const Case cases[] = {
        {{"a.xml", "b.xml"}, "Unknown option 'b.xml'"},
        {{"a.xml", "-o", "x", "-unknown"}, "Unknown option '-unknown'"},
        {{"", "b"}, "Unknown option 'b'"},
        {{"-o"}, "Failed to find expected token following '-o'"},
        {{"-p", "1", "2"}, "Failed to find expected token following '-p'"},
        {{"-i", "abc"}, "Failed to convert 'abc' to an int."},
        {{"-i", ""}, "Failed to convert '' to an int."},
        {{"-d", "1.5x"}, "Failed to convert '1.5x' to a double."},
        {{"-d", " 1"}, "Failed to convert ' 1' to a double."},
        {{"-p", "x", "1", "s"}, "Failed to convert 'x' to an int."},
        {{"-p", "1", "y", "s"}, "Failed to convert 'y' to a double."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exceptionMessage([&] { parse(c.args); }), c.message)
            << ::testing::PrintToString(c.args);
}

// A value that does not convert names its option and carries the value as given.
TEST(ArgumentParserTest, ConversionFailuresCarryTheOptionAndTheValue)
{
    struct Case
    {
        Strings args;
        std::string option, value;
    };
    const Case cases[] = {
        {{"-i", "abc"}, "-i", "abc"},
        {{"-d", ""}, "-d", ""},
        {{"s.xml", "-p", "1", " 2", "s"}, "-p", " 2"},
    };
    for (const Case& c : cases)
    {
        // These markers stay if nothing is thrown, so a missing failure is reported as a mismatch.
        // "-i abc" is also caught as ArgumentParserExcep in the test above, so ArgumentValueExcep
        // has to remain derived from it.
        std::string option = "(none)", value = "(none)";
        try
        {
            parse(c.args);
        }
        catch (const ArgumentValueExcep& e)
        {
            option = e.option();
            value = e.value();
        }
        EXPECT_EQ(option, c.option) << ::testing::PrintToString(c.args);
        EXPECT_EQ(value, c.value) << ::testing::PrintToString(c.args);
    }
}

TEST(ArgumentParserTest, TheTextOfEachValueIsKeptAsGiven)
{
    // The text is kept apart from the converted value: " 12abc" keeps its blank and letters while
    // the integer reads 12, and "+3" and "0.50" are not rewritten.
    ArgumentParser p = parse({"-i", " 12abc", "-d", "1e5", "-p", "+3", "0.50", "x"});
    EXPECT_EQ(p.getArgText("-i", 0), " 12abc");
    EXPECT_EQ(p.getArgIntValue("-i", 0), 12);
    EXPECT_EQ(p.getArgText("-d", 0), "1e5");
    EXPECT_EQ(p.getArgText("-p", 0), "+3");
    EXPECT_EQ(p.getArgText("-p", 1), "0.50");
    EXPECT_EQ(p.getArgText("-p", 2), "x");
    p.setStringArg("-o", "set");
    EXPECT_EQ(p.getArgText("-o", 0), "set");
    EXPECT_EQ(exceptionMessage([&] { p.getArgText("-f", 0); }), "arg with name '-f' not present.");
    EXPECT_EQ(exceptionMessage([&] { p.getArgText("-i", 1); }), "value_index out of bounds");
}

TEST(ArgumentParserTest, Getters)
{
    const ArgumentParser p = parse({"-o", "out.png", "-i", "-42", "-d", "0.5", "-f"});
    EXPECT_EQ(p.getArgStringValue("-o", 0), "out.png");
    EXPECT_EQ(p.getArgIntValue("-i", 0), -42);
    EXPECT_EQ(p.getArgDoubleValue("-d", 0), 0.5);
    EXPECT_TRUE(p.isArgPresent("-f"));
    EXPECT_FALSE(p.isArgPresent("-p"));
    EXPECT_FALSE(p.isArgPresent("out.png"));

    struct Case
    {
        std::function<void()> get;
        std::string message;
    };
    // Presence is checked first, then the index, then the type. So -z with index 5 is reported as
    // not present, and -i read as a string at index 1 is out of bounds rather than of the wrong
    // type.
    const Case cases[] = {
        {[&] { p.getArgIntValue("-p", 0); }, "arg with name '-p' not present."},
        {[&] { p.getArgStringValue("-z", 5); }, "arg with name '-z' not present."},
        {[&] { p.getArgIntValue("-o", 0); }, "incorrect type"},
        {[&] { p.getArgDoubleValue("-i", 0); }, "incorrect type"},
        {[&] { p.getArgStringValue("-d", 0); }, "incorrect type"},
        // The index is checked before the type.
        {[&] { p.getArgStringValue("-i", 1); }, "value_index out of bounds"},
        {[&] { p.getArgIntValue("-i", 1); }, "value_index out of bounds"},
        {[&] { p.getArgStringValue("-f", 0); }, "value_index out of bounds"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exceptionMessage(c.get), c.message);
}

TEST(ArgumentParserTest, SetAndRemoveEditTheParsedOptions)
{
    ArgumentParser p = parse({"scene.xml", "-p", "1", "2", "three", "-f"});
    // The new string replaces all three values of -p, whatever their declared types, so index 1 no
    // longer exists afterwards.
    p.setStringArg("-p", "replaced");
    EXPECT_EQ(p.getArgStringValue("-p", 0), "replaced");
    EXPECT_EQ(exceptionMessage([&] { p.getArgStringValue("-p", 1); }), "value_index out of bounds");
    p.setStringArg("-new", "v"); // Not in the syntax: set options need not be.
    EXPECT_TRUE(p.isArgPresent("-new"));
    EXPECT_EQ(p.getArgsAsString(), "scene.xml -f -new v -p replaced");

    p.removeArg("-p");
    // Removing an option that was not given does nothing and does not throw.
    p.removeArg("-absent");
    EXPECT_FALSE(p.isArgPresent("-p"));
    EXPECT_EQ(p.getArgsAsStrings(), Strings({"scene.xml", "-f", "-new", "v"}));
    EXPECT_EQ(exceptionMessage([&] { p.getArgStringValue("-p", 0); }),
              "arg with name '-p' not present.");
}

TEST(ArgumentParserTest, CopiesAreIndependent)
{
    const ArgumentParser original = parse({"a.xml", "-o", "x"});
    ArgumentParser copy = original;
    copy.removeArg("-o");
    // Stored as a string although the syntax declares -i an integer; setting does not consult the
    // declared types.
    copy.setStringArg("-i", "7");
    copy.free_arg = "b.xml";
    EXPECT_EQ(original.getArgsAsString(), "a.xml -o x");
    EXPECT_EQ(copy.getArgsAsString(), "b.xml -i 7");
}
