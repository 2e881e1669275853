#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Thrown by ArgumentParser for a command line that does not fit its syntax and
// for lookups of absent or mistyped values.
class ArgumentParserExcep
{
public:
    explicit ArgumentParserExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// Thrown for a value its option cannot take: one that does not convert to the option's kind
// (by the parser), or one outside what the option allows (by the caller's checks). Carries the
// option's name and the value as given.
class ArgumentValueExcep : public ArgumentParserExcep
{
public:
    ArgumentValueExcep(std::string message, std::string option, std::string value)
        : ArgumentParserExcep(std::move(message)), option_(std::move(option)),
          value_(std::move(value))
    {
    }

    const std::string& option() const { return option_; }
    const std::string& value() const { return value_; }

private:
    std::string option_;
    std::string value_;
};

// Turns an argument list into typed option values. The caller supplies the
// syntax: for each option name (with its dashes, e.g. "-o") the types of the
// values that follow it. At most one argument may stand outside the options: the
// free argument (the scene path), read directly from the parsed object.
class ArgumentParser
{
public:
    enum ArgType
    {
        ArgType_String = 0,
        ArgType_Int = 1,
        ArgType_Double = 2
    };

    struct ParsedArg
    {
        // Only the field of type is set; the others keep these defaults.
        std::string string_val;
        double double_val = -666.0;
        int32_t int_val = -666;
        ArgType type = ArgType_String;
        // The command-line element the value came from, whatever its kind.
        std::string text;
    };

    typedef std::map<std::string, std::vector<ArgType>> Syntax;

    // args[0] is the program path and is skipped. Values are consumed without
    // looking at them, so a value may start with "-"; an option given twice keeps
    // the values of its last occurrence. A value that does not convert to its kind
    // throws ArgumentValueExcep with the converter's message.
    ArgumentParser(const std::vector<std::string>& args, const Syntax& syntax);

    bool isArgPresent(const std::string& name) const;

    std::string getArgStringValue(const std::string& name, size_t value_index) const;
    int32_t getArgIntValue(const std::string& name, size_t value_index) const;
    double getArgDoubleValue(const std::string& name, size_t value_index) const;
    // The value as it stood on the command line, for a value of any kind.
    std::string getArgText(const std::string& name, size_t value_index) const;

    // Replaces all values of the option by one text value, adding the option
    // when absent.
    void setStringArg(const std::string& name, const std::string& value);
    void removeArg(const std::string& name);

    // The free argument when present, then each option in name order followed by
    // its values as text.
    std::vector<std::string> getArgsAsStrings() const;
    std::string getArgsAsString() const;

private:
    const ParsedArg& findValue(const std::string& name, size_t value_index) const;
    const ParsedArg& getValue(const std::string& name, size_t value_index, ArgType type) const;

    Syntax syntax;
    std::map<std::string, std::vector<ParsedArg>> parsed_args;

public:
    std::string free_arg; // Empty when there is none.
};
