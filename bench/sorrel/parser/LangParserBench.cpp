#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"
#include "sorrel/parser/LangParser.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <random>
#include <string>

using namespace Sorrel;

namespace
{

// About 1 MB of a valid program in the mix of hand-written shader code: structures, named
// constants, and functions whose bodies are let blocks of arithmetic, comparisons, calls, field
// access, subscripts, conditionals, collection literals and closures.
const std::string& generatedProgram()
{
    static const std::string source = []
    {
        std::mt19937 rng(78);
        auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
        static const char* const names[] = {"x", "pos", "normal", "albedo", "uv", "t", "k"};
        auto name = [&] { return std::string(names[pick(7)]) + "_" + std::to_string(pick(50)); };
        // At most one comparison per expression: comparisons do not chain.
        static const char* const operators[] = {" + ", " - ", " * ", " / ", " && ", " | ", " << "};
        auto term = [&]() -> std::string
        {
            switch (pick(10))
            {
            case 0:
                return std::to_string(pick(1000));
            case 1:
                return std::to_string(pick(100)) + "." + std::to_string(pick(1000));
            case 2:
                return name() + "(" + name() + ", " + std::to_string(pick(10)) + "i64)";
            case 3:
                return name() + "." + name();
            case 4:
                return name() + "[" + std::to_string(pick(4)) + "]";
            case 5:
                return "[1.0, 2.0, " + name() + "]v";
            case 6:
                return "(if " + name() + " < 0.5 then " + name() + " else -" + name() + ")";
            case 7:
                return "\"label\"";
            default:
                return name();
            }
        };
        auto expression = [&]
        {
            std::string s = term();
            for (unsigned t = pick(5); t > 0; --t)
                s += std::string(operators[pick(7)]) + term();
            if (pick(4) == 0)
                s += " == " + term();
            return s;
        };
        std::string s;
        s.reserve((1u << 20) + 4096);
        int item = 0;
        while (s.size() < (1u << 20))
        {
            ++item;
            switch (pick(8))
            {
            case 0:
                s += "struct S" + std::to_string(item) + " { float a, vector<float, 4> b, " +
                     "array<int, 8> c, tuple<int, float> d }\n\n";
                break;
            case 1:
                s += "K" + std::to_string(item) + " = " + expression() + "\n\n";
                break;
            default:
            {
                s += "def f" + std::to_string(item) + "(float " + name() + ", S " + name() +
                     ", map<string, array<float, 4> > m) float :\n\tlet\n";
                // Names distinct within the block.
                for (unsigned l = 2 + pick(6); l > 0; --l)
                    s += "\t\t" + name() + "_" + std::to_string(l) + " = " + expression() + "\n";
                if (pick(4) == 0)
                    s += "\t\tg = \\(float y) float -> y * " + name() + "\n";
                s += "\tin\n\t\t" + expression() + "\n\n";
            }
            }
        }
        return s;
    }();
    return source;
}

// Bytes allocated and not yet freed, as glibc's allocator counts them.
size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void parseOnce(const SourceBuffer& buffer, TokenList& tokens, RefPtr<BufferRoot>& root)
{
    Lexer::process(buffer, tokens);
    LangParser parser(false, false);
    NamedTypesMap named_types;
    std::vector<RefPtr<StructureType>> structure_types;
    int32_t order_number = 0;
    root = parser.parseBuffer(tokens, buffer, named_types, structure_types, order_number);
}

// Lexing and parsing the program, and releasing tokens and tree. memory/source: the heap the
// tokens and the tree hold at the end of a parse, per byte of source, measured once before the
// timed runs (reading glibc's counters consolidates its free lists, which costs more than the
// parse).
void BM_LexAndParseGeneratedProgram(benchmark::State& state)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("generated", generatedProgram());
    size_t held = 0;
    size_t items = 0;
    try
    {
        const size_t before = heapInUse();
        TokenList tokens;
        RefPtr<BufferRoot> root;
        parseOnce(*buffer, tokens, root);
        held = heapInUse() - before;
        items = root->top_level_defs.size();
    }
    catch (const BaseException& e)
    {
        state.SkipWithError(e.what().c_str());
        return;
    }
    for (auto _ : state)
    {
        TokenList tokens;
        RefPtr<BufferRoot> root;
        parseOnce(*buffer, tokens, root);
        benchmark::DoNotOptimize(root.getPointer());
        // Releasing is the owner's cost, measured below.
        state.PauseTiming();
        root = nullptr;
        tokens.clear();
        tokens.shrink_to_fit();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer->source.size()));
    state.counters["MB"] = static_cast<double>(buffer->source.size()) / (1 << 20);
    state.counters["items"] = static_cast<double>(items);
    if (state.threads() == 1)
        state.counters["memory/source"] =
            static_cast<double>(held) / static_cast<double>(buffer->source.size());
}
BENCHMARK(BM_LexAndParseGeneratedProgram)
    ->Unit(benchmark::kMillisecond)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// The same with the release of tokens and tree, as a compilation ends. Much of the release is
// glibc's: freeing the token list's large block consolidates the many small blocks freed before.
void BM_LexParseAndReleaseGeneratedProgram(benchmark::State& state)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("generated", generatedProgram());
    for (auto _ : state)
    {
        TokenList tokens;
        RefPtr<BufferRoot> root;
        parseOnce(*buffer, tokens, root);
        benchmark::DoNotOptimize(root.getPointer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer->source.size()));
}
BENCHMARK(BM_LexParseAndReleaseGeneratedProgram)
    ->Unit(benchmark::kMillisecond)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// The lexing part alone, for the parser's share of the above.
void BM_LexGeneratedProgram(benchmark::State& state)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("generated", generatedProgram());
    for (auto _ : state)
    {
        TokenList tokens;
        Lexer::process(*buffer, tokens);
        benchmark::DoNotOptimize(tokens.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer->source.size()));
}
BENCHMARK(BM_LexGeneratedProgram)
    ->Unit(benchmark::kMillisecond)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// Deeply nested input refused at the nesting limit: 10^5 parentheses cost the lexing of them and
// 257 levels of parse.
void BM_RefuseHundredThousandParentheses(benchmark::State& state)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer(
        "deep", "def f() int : " + std::string(100000, '(') + "1" + std::string(100000, ')'));
    for (auto _ : state)
    {
        TokenList tokens;
        RefPtr<BufferRoot> root;
        try
        {
            parseOnce(*buffer, tokens, root);
            state.SkipWithError("parsed");
            return;
        }
        catch (const BaseException&)
        {
        }
    }
}
BENCHMARK(BM_RefuseHundredThousandParentheses)->Unit(benchmark::kMillisecond);

} // namespace
