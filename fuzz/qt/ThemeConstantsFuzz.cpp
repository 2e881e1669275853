// A theme's constants.txt comes from a folder anyone may have written: the constants parser and
// the colour parser get arbitrary text. Each either succeeds or throws Vestra::Exception, and
// what the constants parser returns keeps its shape: keys "$identifier$", values trimmed and
// without line feeds.

#include "foundation/Exception.h"
#include "qt/shell/Theme.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace
{

bool isIdentifierChar(char c, bool first)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           (!first && c >= '0' && c <= '9');
}

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void checkKey(const std::string& key)
{
    if (key.size() < 3 || key.front() != '$' || key.back() != '$')
        abort();
    for (size_t i = 1; i + 1 < key.size(); ++i)
        if (!isIdentifierChar(key[i], i == 1))
            abort();
}

void checkValue(const std::string& value)
{
    if (value.find('\n') != std::string::npos)
        abort();
    if (!value.empty() && (isWhitespace(value.front()) || isWhitespace(value.back())))
        abort();
}

void parseColour(const std::string& text)
{
    try
    {
        const QColor c = Theme::parseColour(text);
        if (text.compare(0, 3, "rgb") != 0 || c.alpha() != 255)
            abort();
    }
    catch (const Vestra::Exception&)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    parseColour(text);
    try
    {
        const std::map<std::string, std::string> constants = Theme::parseConstants(text);
        for (const auto& [key, value] : constants)
        {
            checkKey(key);
            checkValue(value);
            parseColour(value);
        }
        if (text.size() < 1024)
            Theme::substituteConstants(text, constants);
    }
    catch (const Vestra::Exception&)
    {
    }
    return 0;
}
