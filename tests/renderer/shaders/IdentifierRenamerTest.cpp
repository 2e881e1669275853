/*
 * Tests the renaming of identifiers in shader source, from single names up to whole programs. The
 * first tests ask IdentifierRenamer which names it keeps, which it hashes and how it reports two
 * names with one hash. The next ones pass program_text and small snippets through
 * renameShaderFunctions and look at the printed text, at parse errors and at the results of the
 * compiled program. The last one covers renameMangledFunctionNames, which works on finished C
 * text. A renamer made with false changes no name, which lets the tests look at the printing
 * alone.
 */
#include "renderer/shaders/IdentifierRenamer.h"

#include "renderer/shaders/HashedName.h"
#include "tests/renderer/shaders/HashedNameCollision.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/parser/LangParser.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/vm/VirtualMachine.h"
#include "foundation/Exception.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>

using Sorrel::TypeRef;

namespace
{

TEST(IdentifierRenamerTest, KeepsReservedElementAndTupleNamesAndHashesTheRest)
{
    const IdentifierRenamer on(true);
    const IdentifierRenamer off(false);
    struct Case
    {
        const char* name;
        bool kept;
    };
    // The cases sit on the edges of the rules. An e followed only by digits is kept, so e12 stays
    // but e, ex and e1x are hashed. Case matters, so E1 and Tuple are hashed although e0 and tuple
    // are kept. field_2 is kept while field_4 is not, and the empty name is hashed like an
    // ordinary one.
    const Case cases[] = {
        {"e12", true},      {"e0", true},      {"e", false},       {"e1x", false},
        {"ex", false},      {"tuple", true},   {"tuple_3", true},  {"vec3", true},
        {"print", true},    {"field_2", true}, {"field_4", false}, {"FullHitInfo", true},
        {"HitInfo", false}, {"x", false},      {"", false},        {"E1", false},
        {"evalG", false},   {"mat4x4", true},  {"Tuple", false},   {"v", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.kept ? std::string(c.name) : hashedName(c.name), on.rename(c.name));
        EXPECT_EQ(c.name, off.rename(c.name));
    }
    // Pins the size of the reserved set, so that adding or removing a reserved name has to be a
    // deliberate change here as well.
    EXPECT_EQ(75u, on.reserved.size());
    for (size_t i = 0; i < IdentifierRenamer::num_reserved_names; ++i)
        EXPECT_EQ(IdentifierRenamer::reserved_names[i],
                  on.rename(IdentifierRenamer::reserved_names[i]));
}

// Two names whose hashed forms meet are refused by a renamer that saw the first.
TEST(IdentifierRenamerTest, RefusesASecondNameWithTheSameHashedForm)
{
    const std::string first = hashedNameCollision().first;
    const std::string second = hashedNameCollision().second;
    // Both checks are preconditions: with equal names or different hashes the rest of the test
    // would say nothing about collisions.
    ASSERT_NE(first, second);
    ASSERT_EQ(hashedName(first), hashedName(second));
    const IdentifierRenamer renamer(true);
    EXPECT_EQ(hashedName(first), renamer.rename(first));
    EXPECT_EQ(hashedName(first), renamer.rename(first)); // the same name again is no clash
    // Caught by hand and not with EXPECT_THROW because the message is compared too: it has to give
    // the name seen first and then the newcomer.
    try
    {
        renamer.rename(second);
        ADD_FAILURE() << "no collision reported";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ("Hashed name collision between '" + first + "' and '" + second + "'.", e.what());
    }
    // Without renaming, nothing is hashed and nothing clashes.
    const IdentifierRenamer off(false);
    EXPECT_EQ(first, off.rename(first));
    EXPECT_EQ(second, off.rename(second));
}

// A program with a structure of non-reserved field names, a named constant, lets, calls, a
// field access and an anonymous function; built-ins only from the reserved list.
const char* const program_text =
    "struct Pair { float first_val, float second_val }\n"
    "# a comment that does not survive\n"
    "SCALE = 3.0\n"
    "def scaled(Pair p, float k) float : (p.first_val + p.second_val) * k\n"
    "def makePair(float a) Pair : Pair(a, a * 2.0)\n"
    "def eval(float x, float y) float :\n"
    "    let\n"
    "        pair = makePair(x)\n"
    "        float w = y * SCALE\n"
    "        f = \\(float z) : z * w\n"
    "    in\n"
    "        f(scaled(pair, 2.0)) + sqrt(abs(y)) + floor(x * w)\n";

std::vector<std::string> identifiers(const std::string& text)
{
    // Words of letters, digits and "_"; numbers (a digit, then digits, letters and ".", as in
    // "3.f") are skipped.
    std::vector<std::string> out;
    std::string current;
    // The added space ends a word that reaches the end of the text, so the last one is pushed like
    // the others.
    for (char c : text + " ")
    {
        // The first character decides for the whole word. In "a3 + 3.f" the word a3 is reported,
        // while 3.f is collected as one number and dropped, so its f does not count as an
        // identifier. A dot outside a number ends the word, so p.x gives p and x.
        const bool number =
            !current.empty() && std::isdigit(static_cast<unsigned char>(current[0]));
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (number && c == '.'))
            current += c;
        else if (!current.empty())
        {
            if (!number)
                out.push_back(current);
            current.clear();
        }
    }
    return out;
}

TEST(RenameShaderFunctionsTest, RenamesEveryIdentifierAndWritesStructuresFirst)
{
    const IdentifierRenamer renamer(true);
    const std::string source = program_text;
    const std::string out = renameShaderFunctions(renamer, source);

    // The structure comes first, and every item is followed by an empty line.
    const std::string H = hashedName("Pair");
    EXPECT_EQ(0u, out.find("struct " + H + "\n{\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("comment"));
    // Cuts the output at each empty line. As every item ends with one, the search has to finish
    // exactly at the end of the text; anything after that is reported as a stray item.
    const std::vector<std::string> items = [&]
    {
        std::vector<std::string> v;
        size_t start = 0, end;
        while ((end = out.find("\n\n", start)) != std::string::npos)
        {
            v.push_back(out.substr(start, end - start));
            start = end + 2;
        }
        EXPECT_EQ(out.size(), start) << "text after the last item";
        return v;
    }();
    // One structure, one named constant and three functions. The comment line of the source yields
    // no item.
    ASSERT_EQ(5u, items.size()) << out;
    EXPECT_EQ(0u, items[1].find(hashedName("SCALE")));
    EXPECT_EQ(0u, items[2].find("def " + hashedName("scaled") + "("));

    // Only reserved names, keywords and hashed names are left.
    for (const std::string& id : identifiers(out))
    {
        // struct and float are allowed by name in addition to reserved names and keywords.
        // Whatever else is found must have the form of a hashed name, 33 characters of l and 1
        // beginning with l, so an identifier that was missed shows up here under its plain name.
        const bool ok =
            renamer.keepsName(id) || Sorrel::LangParser::isKeyword(id) || id == "struct" ||
            id == "float" ||
            (id.size() == 33 && id[0] == 'l' && id.find_first_not_of("l1") == std::string::npos);
        EXPECT_TRUE(ok) << id;
    }
    // Fields, parameters, let variables and the anonymous function's parameter are renamed as well
    // as functions. Looking for each hash shows that the names were replaced and not dropped.
    for (const char* name :
         {"first_val", "second_val", "pair", "w", "f", "z", "k", "p", "x", "y", "makePair", "eval"})
        EXPECT_NE(std::string::npos, out.find(hashedName(name))) << name;

    // The output parses again, and renaming is off: the text is printed back unchanged.
    const IdentifierRenamer off(false);
    // Printing the parsed output once more gives the same text, so the printer's layout is one
    // that the parser reads back without loss.
    const std::string plain = renameShaderFunctions(off, out);
    EXPECT_EQ(out, plain);
}

TEST(RenameShaderFunctionsTest, DropsDefinitionsWithoutBody)
{
    const IdentifierRenamer off(false);
    // Renaming is off so that the expected text below can be written out in full.
    const std::string out =
        renameShaderFunctions(off, "struct S { float a }\ndef f(S s) float : s.a\n");
    // The structure's constructor and getter (no body) do not reappear as items of their own.
    EXPECT_EQ("struct S\n{\n\tfloat a\n}\n\ndef f(S s) float : s.a\n\n", out);
}

TEST(RenameShaderFunctionsTest, ParseErrorsPassOutUnchanged)
{
    const IdentifierRenamer renamer(true);
    for (const char* bad : {"def f(float x) float : x +", "def (", "def f() float : \"abc",
                            "struct { }", "def f() float : 1.0 ) 2.0"})
    {
        SCOPED_TRACE(bad);
        // The lexer and the parser are run here directly to get the message they give for this
        // input. The buffer is called "source" because the position in the message includes the
        // buffer's name, and the two messages are compared whole.
        std::string direct;
        try
        {
            const RefPtr<Sorrel::SourceBuffer> buffer = new Sorrel::SourceBuffer("source", bad);
            Sorrel::TokenList tokens;
            Sorrel::Lexer::process(*buffer, tokens);
            Sorrel::LangParser parser(false, false);
            Sorrel::NamedTypesMap named;
            std::vector<RefPtr<Sorrel::StructureType>> structs;
            int32_t order = 0;
            parser.parseBuffer(tokens, *buffer, named, structs, order);
        }
        catch (const Sorrel::BaseException& e)
        {
            direct = e.what();
        }
        // An input that parsed after all would leave direct empty, and the comparison below would
        // then have no message to compare with.
        ASSERT_FALSE(direct.empty());
        EXPECT_NE(std::string::npos, direct.find("source, line")) << direct;
        try
        {
            renameShaderFunctions(renamer, bad);
            ADD_FAILURE() << "no error";
        }
        catch (const Sorrel::BaseException& e)
        {
            EXPECT_EQ(direct, e.what());
        }
    }
}

// The renamed program computes what the original computes.
TEST(RenameShaderFunctionsTest, RenamedProgramGivesTheOriginalResults)
{
    const std::string source = program_text;
    const IdentifierRenamer renamer(true);
    const std::string renamed = renameShaderFunctions(renamer, source);

    // The entry point has to be spelled as in the text being compiled, so the renamed program is
    // built and looked up under the hash of eval.
    auto build = [](const std::string& text, const std::string& entry)
    {
        Sorrel::VMConstructionArgs args;
        args.sources.push_back(new Sorrel::SourceBuffer("buf", text));
        const TypeRef f = new Sorrel::Float();
        args.entry_points.push_back(Sorrel::FunctionSignature(entry, {f, f}));
        return std::make_unique<Sorrel::VirtualMachine>(args);
    };
    // Both machines stay in scope until the last call through the function pointers taken from
    // them.
    const auto original_vm = build(source, "eval");
    const auto renamed_vm = build(renamed, hashedName("eval"));
    typedef float (*Eval)(float, float);
    const Eval original = reinterpret_cast<Eval>(original_vm->getJittedFunction(
        Sorrel::FunctionSignature("eval", {new Sorrel::Float(), new Sorrel::Float()})));
    const Eval renamed_eval = reinterpret_cast<Eval>(renamed_vm->getJittedFunction(
        Sorrel::FunctionSignature(hashedName("eval"), {new Sorrel::Float(), new Sorrel::Float()})));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-10.f, 10.f);
    for (int i = 0; i < 200; ++i)
    {
        const float x = d(rng), y = d(rng);
        const float a = original(x, y), b = renamed_eval(x, y);
        // Compares the bits, which is stricter than ==: it also tells 0.0 from -0.0. Renaming may
        // not change a single operation or its order.
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(float))) << x << " " << y;
    }
    // Worked by hand for x = 1 and y = 2: the pair is (1, 2), w is 2 * 3 = 6, scaled gives (1 + 2)
    // * 2 = 6 and f makes 36 of it. Then sqrt(2) and floor(1 * 6) = 6 are added. This ties the
    // comparison above to a known value, since two programs could agree and both be wrong.
    EXPECT_EQ(original(1.f, 2.f), (1.f + 2.f) * 2.f * 6.f + std::sqrt(2.f) + 6.f);
}

TEST(RenameMangledFunctionNamesTest, RepairsTheListedNamesOnly)
{
    // evalG with two floats is on the list, so the hash of its whole mangled name becomes the hash
    // of evalG with the parameter types in plain text after it. evalGX is not on the list, and its
    // hash has to come through untouched.
    const std::string evalg = hashedName("evalG_float__float_");
    const std::string other = hashedName("evalGX_float__float_");
    const std::string text =
        "float " + evalg + "(float a, float b);\nx = " + evalg + "(1, 2) + " + other + "(3);";
    const std::string repaired = renameMangledFunctionNames(text);
    const std::string fixed = hashedName("evalG") + "_float__float_";
    EXPECT_EQ("float " + fixed + "(float a, float b);\nx = " + fixed + "(1, 2) + " + other + "(3);",
              repaired);
    // Every entry of the list is repaired the same way; text without them is left alone.
    for (size_t i = 0; i < num_gpu_support_mangled_names; ++i)
    {
        const std::string m = gpu_support_mangled_names[i];
        // No listed function has an underscore in its bare name, so the first one marks where the
        // parameter types begin: evalG_float__float_ splits into evalG and _float__float_.
        const std::string base = m.substr(0, m.find('_'));
        EXPECT_EQ("(" + hashedName(base) + m.substr(m.find('_')) + ")",
                  renameMangledFunctionNames("(" + hashedName(m) + ")"))
            << m;
    }
    // Fixes the places of the last two of the 28 entries, since the support table of the GPU code
    // tests is matched to the list by index.
    EXPECT_EQ(std::string(gpu_support_mangled_names[26]),
              "evalBasicNormalMappedNormal_FullHitInfo__vec4__BasicMaterialData__int_");
    EXPECT_EQ(std::string(gpu_support_mangled_names[27]), "evalCoatSampleScale_float__float_");
    EXPECT_EQ("plain text", renameMangledFunctionNames("plain text"));
}

} // namespace
