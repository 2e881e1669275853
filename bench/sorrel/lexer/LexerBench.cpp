/*
 * Times the lexer on a large generated text, with and without the release of its tokens, and on
 * one long string literal of growing size. mixedSource makes the text on first use and keeps it,
 * and each benchmark run wraps it in a SourceBuffer before its timed loop. As a baseline, one
 * benchmark lexes the text once untimed, records the kind of each token, and then times only the
 * creation and release of tokens of those kinds.
 */
#include "bench/AllocationCounter.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/lexer/Lexer.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

using namespace Sorrel;

namespace
{

// About 8 MB of shader-like source: definitions and let blocks of identifiers, integer, real and
// hexadecimal literals with suffixes, operators, string and character literals with escapes, and
// comments, in roughly the mix of hand-written VSL.
const std::string& mixedSource()
{
    // Generated once and shared; threads that ask for it during generation wait until it is
    // complete.
    static const std::string source = []
    {
        // The fixed seed gives the same text on each run of a build, so timings can be compared.
        std::mt19937 rng(8);
        // Gives a number from 0 to n - 1; n must not be zero.
        auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
        auto identifier = [&]
        {
            // The pick(10) below must match the number of stems. A third of the names get a
            // numeric suffix, as in albedo_42.
            static const char* const stems[] = {"x",     "pos",    "normal", "albedo", "uv",
                                                "scale", "offset", "t",      "colour", "i_0"};
            std::string s = stems[pick(10)];
            if (pick(3) == 0)
                s += "_" + std::to_string(pick(100));
            return s;
        };
        // There are 21 operators, the count that pick(21) relies on below.
        static const char* const operators[] = {"+",  "-",  "*",  "/",  "<",  "<=", ">",
                                                ">=", "==", "!=", "&&", "||", "->", "<<",
                                                ">>", "&",  "|",  "^",  "!",  "?",  ":"};
        std::string s;
        s.reserve(8u << 20);
        // The size is checked only between definitions, so the text ends with a complete one and
        // may run slightly past 8 MiB.
        while (s.size() < (8u << 20))
        {
            s += "def " + identifier() + "(float " + identifier() + ", vec3 " + identifier() +
                 ") float :";
            // The newline added next ends this comment; without it the let would be swallowed.
            if (pick(3) == 0)
                s += " # " + std::string(10 + pick(50), 'c');
            s += "\n\tlet\n";
            // Two to seven bindings, each of one to five terms. The text only has to lex, so names
            // are picked at random and need not be defined.
            const unsigned lets = 2 + pick(6);
            for (unsigned l = 0; l < lets; ++l)
            {
                s += "\t\t" + identifier() + " = ";
                const unsigned terms = 1 + pick(5);
                for (unsigned t = 0; t < terms; ++t)
                {
                    if (t > 0)
                        s += std::string(" ") + operators[pick(21)] + " ";
                    // Cases 0 to 6 come up once in nine each; 7 and 8 fall to the default, so
                    // member accesses are twice as frequent as each other kind.
                    switch (pick(9))
                    {
                    case 0:
                        s += std::to_string(pick(1000));
                        break;
                    case 1:
                        s += std::to_string(pick(100)) + "." + std::to_string(pick(1000)) +
                             (pick(2) ? "f" : "");
                        break;
                    case 2:
                        s += "1.0e-" + std::to_string(pick(30));
                        break;
                    case 3:
                        // The random part is always two decimal digits, giving literals such as
                        // 0x42FFu.
                        s += "0x" + std::to_string(10 + pick(90)) + "FFu";
                        break;
                    case 4:
                        // The doubled backslash puts a backslash and an n into the text, so the
                        // lexer meets an escape and not a raw line break.
                        s += "\"label " + identifier() + "\\n\"";
                        break;
                    case 5:
                        s += pick(2) ? "'a'" : "'\\u{e9}'";
                        break;
                    case 6:
                        s += identifier() + "(" + identifier() + ", " + std::to_string(pick(10)) +
                             "i64)";
                        break;
                    default:
                        s += identifier() + "." + identifier();
                    }
                }
                s += "\n";
            }
            s += "\tin\n\t\tif " + identifier() + " < 0.5 then [1.0, 2.0]v else " + identifier() +
                 "\n\n";
        }
        return s;
    }();
    return source;
}

void BM_LexMixedSource(benchmark::State& state)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("mixed", mixedSource());
    size_t num_tokens = 0;
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        TokenList tokens;
        // Read right before and right after the lexer call, so that nothing else this thread does
        // in the loop is counted.
        const uint64_t allocations0 = AllocationCounter::allocations();
        Lexer::process(*buffer, tokens);
        allocations += AllocationCounter::allocations() - allocations0;
        num_tokens = tokens.size();
        benchmark::DoNotOptimize(tokens.data());
        state.PauseTiming(); // freeing the tokens is the list owner's cost, not the lexer's
        tokens.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer->source.size()));
    state.counters["tokens"] = static_cast<double>(num_tokens);
    // Per token: the token itself; the list's growth adds about log2(tokens) more per run. The
    // count is process-wide, so it only means this with one thread.
    if (state.threads() == 1)
        state.counters["allocs/token"] =
            static_cast<double>(allocations) / static_cast<double>(state.iterations() * num_tokens);
}
BENCHMARK(BM_LexMixedSource)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8)->UseRealTime();

// The floor under the two above: one allocation per token of the same classes, in the same order,
// into a list grown the same way, and their release, without reading any source (the payloads are
// placeholders that fit the classes' own storage).
void BM_MakeSameTokensOnly(benchmark::State& state)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("mixed", mixedSource());
    std::vector<int8_t> kinds;
    {
        // The block frees these tokens before timing starts; only their kinds are kept, in one
        // byte each.
        TokenList lexed;
        Lexer::process(*buffer, lexed);
        for (const RefPtr<TokenBase>& t : lexed)
            kinds.push_back(static_cast<int8_t>(t->kind));
    }
    for (auto _ : state)
    {
        TokenList tokens;
        uint32_t index = 0;
        for (const int8_t kind : kinds)
        {
            RefPtr<TokenBase> t;
            // Literals and identifiers carry a payload and are constructed directly; the other
            // kinds need only their kind and position.
            switch (kind)
            {
            case FloatLiteralToken::KIND:
                t = new FloatLiteralToken(1.0, 0, index);
                break;
            case IntLiteralToken::KIND:
                t = new IntLiteralToken(1, 32, true, index);
                break;
            case BoolLiteralToken::KIND:
                t = new BoolLiteralToken(true, index);
                break;
            case StringLiteralToken::KIND:
                t = new StringLiteralToken(std::string(), index);
                break;
            case CharLiteralToken::KIND:
                t = new CharLiteralToken(std::string(), index);
                break;
            case IdentifierToken::KIND:
                t = new IdentifierToken(std::string(), index);
                break;
            default:
                t = makeTokenObject(kind, index);
            }
            tokens.push_back(std::move(t));
            // An invented position, since no text is read in this loop.
            index += 4;
        }
        // The tokens are released at the end of the body with the timer running, so the figure to
        // set this against is BM_LexAndReleaseMixedSource, not BM_LexMixedSource.
        benchmark::DoNotOptimize(tokens.data());
    }
    // Uses the size of the text the kinds came from, although none of it is read here, so that the
    // rate compares directly with the lexing benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer->source.size()));
}
BENCHMARK(BM_MakeSameTokensOnly)
    ->Unit(benchmark::kMillisecond)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// Lexing and releasing the tokens, as a compilation does with its list in the end.
void BM_LexAndReleaseMixedSource(benchmark::State& state)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("mixed", mixedSource());
    for (auto _ : state)
    {
        // Declared inside the loop so that its destructor, which releases the tokens, is timed.
        TokenList tokens;
        Lexer::process(*buffer, tokens);
        benchmark::DoNotOptimize(tokens.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer->source.size()));
}
BENCHMARK(BM_LexAndReleaseMixedSource)
    ->Unit(benchmark::kMillisecond)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// One string literal of 8 to 64 MB with an escape every 64 bytes: the time must grow linearly.
void BM_LexLongStringLiteral(benchmark::State& state)
{
    // The argument is in MiB: 8 becomes 8,388,608 bytes.
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    std::string text;
    text.reserve(size + 2);
    text += '"';
    // The opening quote and 63 letters fill the first 64 bytes. At length 64 a two-byte escape is
    // added, then 62 letters bring the length to 128, where the next escape goes. Stepping by
    // single letters is what makes the length land on each multiple of 64.
    while (text.size() < size)
        text += text.size() % 64 == 0 ? "\\t" : "s";
    text += '"';
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("long", text);
    for (auto _ : state)
    {
        TokenList tokens;
        Lexer::process(*buffer, tokens);
        benchmark::DoNotOptimize(tokens.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    // The size in MiB is the N of the complexity fit.
    state.SetComplexityN(state.range(0));
}
// Runs 8, 16, 32 and 64 MiB and fits a line through the times. From first to last, linear growth
// takes 8 times as long, while quadratic growth would take 64 times.
BENCHMARK(BM_LexLongStringLiteral)
    ->Unit(benchmark::kMillisecond)
    ->RangeMultiplier(2)
    ->Range(8, 64)
    ->Complexity(benchmark::oN);

} // namespace
