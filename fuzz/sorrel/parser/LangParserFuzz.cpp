// Lexes and parses arbitrary bytes as one Sorrel buffer, under both settings of the parser's
// flags. Lexing and parsing may refuse the text only with a Sorrel::BaseException carrying a
// message; anything else thrown, a crash, a hang or a leak is a finding. A text that parses is
// written back as source, which must parse to a tree of the same dump and be written back the
// same.

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/parser/LangParser.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace Sorrel;

namespace
{

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The dump without what differs between two parses of one program: the addresses "(" + hex +
// ")" become "(@)", and the token indices in the names of anonymous functions are dropped.
std::string shape(const ASTNode& root)
{
    std::ostringstream s;
    root.print(0, s);
    const std::string dump = s.str();
    std::string out;
    out.reserve(dump.size());
    const std::string anon = "anon_func_";
    for (size_t i = 0; i < dump.size();)
    {
        if (dump[i] == '(')
        {
            size_t j = i + 1;
            while (j < dump.size() && isHexDigit(dump[j]))
                ++j;
            if (j < dump.size() && dump[j] == ')' && j - i - 1 >= 6)
            {
                out += "(@)";
                i = j + 1;
                continue;
            }
        }
        if (dump.compare(i, anon.size(), anon) == 0)
        {
            out += anon;
            i += anon.size();
            while (i < dump.size() && ((dump[i] >= '0' && dump[i] <= '9') || dump[i] == '_'))
                ++i;
            continue;
        }
        out.push_back(dump[i++]);
    }
    return out;
}

struct Parsed
{
    RefPtr<SourceBuffer> buffer;
    TokenList tokens;
    RefPtr<BufferRoot> root;
};

// Null root when lexing or parsing refused the text.
void parse(const std::string& text, bool flags, Parsed& out)
{
    out.buffer = new SourceBuffer("fuzz", text);
    LangParser parser(flags, flags);
    NamedTypesMap named_types;
    std::vector<RefPtr<StructureType>> structure_types;
    int32_t order_number = 0;
    try
    {
        Lexer::process(*out.buffer, out.tokens);
        out.root = parser.parseBuffer(out.tokens, *out.buffer, named_types, structure_types,
                                      order_number);
    }
    catch (const BaseException& e)
    {
        if (e.what().empty())
            abort();
        out.root = nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool flags : {false, true})
    {
        Parsed first;
        parse(text, flags, first);
        if (first.root.isNull())
            continue;
        const std::string source = first.root->sourceString();
        Parsed second;
        parse(source, flags, second);
        if (second.root.isNull() || shape(*second.root) != shape(*first.root) ||
            second.root->sourceString() != source)
            abort();
    }
    return 0;
}
