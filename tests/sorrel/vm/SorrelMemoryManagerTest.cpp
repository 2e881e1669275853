// What the JIT's symbol resolver answers: the machine's own symbols first, then the fixed
// table, then the listed C library functions of the process, and nothing else.
#include "sorrel/vm/LLVMInitialisation.h"
#include "sorrel/vm/SorrelMemoryManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Sorrel;

namespace
{

float notSin(float)
{
    return 42.f;
}

template <class F> F functionAt(uint64_t address)
{
    return reinterpret_cast<F>(address);
}

TEST(SorrelMemoryManager, OwnSymbolsWinOverTheTables)
{
    initialiseLLVM();
    const std::map<std::string, void*> own = {{"sinf", reinterpret_cast<void*>(&notSin)},
                                              {"host_fn", reinterpret_cast<void*>(&notSin)}};
    SorrelMemoryManager manager(&own);
    EXPECT_EQ(functionAt<float (*)(float)>(manager.getSymbolAddress("sinf"))(0.f), 42.f);
    EXPECT_EQ(manager.getSymbolAddress("host_fn"), reinterpret_cast<uint64_t>(&notSin));
    EXPECT_EQ(functionAt<float (*)(float)>(manager.getSymbolAddress("_sinf"))(0.5f), std::sin(0.5f));
    EXPECT_TRUE(manager.unresolvedSymbols().empty());
}

// The fixed table and the process list give the functions of their names: exp2 is the double
// one in both, also where the table names it with the Mach-O underscore.
TEST(SorrelMemoryManager, TablesGiveTheFunctionsOfTheirNames)
{
    initialiseLLVM();
    const std::map<std::string, void*> own;
    SorrelMemoryManager manager(&own);
    EXPECT_EQ(manager.getSymbolAddress("tracePrintFloat"),
              reinterpret_cast<uint64_t>(&tracePrintFloat));
    EXPECT_EQ(manager.getSymbolAddress("_tracePrintFloat"), 0u);
    const double x = 0.3;
    EXPECT_EQ(functionAt<double (*)(double)>(manager.getSymbolAddress("_exp2"))(x), std::exp2(x));
    EXPECT_EQ(functionAt<double (*)(double)>(manager.getSymbolAddress("exp2"))(x), std::exp2(x));
    EXPECT_NE(std::exp2(x), static_cast<double>(std::exp2(static_cast<float>(x))));
    EXPECT_EQ(functionAt<float (*)(float)>(manager.getSymbolAddress("_exp2f"))(0.3f),
              std::exp2(0.3f));
    EXPECT_EQ(functionAt<double (*)(double, double)>(manager.getSymbolAddress("_pow"))(2.0, 0.5),
              std::pow(2.0, 0.5));
    EXPECT_EQ(functionAt<double (*)(double)>(manager.getSymbolAddress("sin"))(x), std::sin(x));
    EXPECT_EQ(functionAt<float (*)(float, float)>(manager.getSymbolAddress("fmodf"))(5.5f, 2.f),
              1.5f);

    // Every listed function is one the process has.
    for (const std::string& name : processSymbolNames())
        EXPECT_NE(manager.getSymbolAddress(name), 0u) << name;
    EXPECT_EQ(manager.unresolvedSymbols(), std::vector<std::string>{"_tracePrintFloat"});
}

// Everything else of the process is out of reach, the Darwin memset_pattern16 included; each
// name is recorded once, in the order asked.
TEST(SorrelMemoryManager, OtherNamesAreRecordedAndAnsweredWithZero)
{
    initialiseLLVM();
    const std::map<std::string, void*> own;
    SorrelMemoryManager manager(&own);
    const std::vector<std::string> names = {"getenv", "system", "_memset_pattern16",
                                            "memset_pattern16", "dlopen", "exit", "getenv",
                                            "_memset", ""};
    for (const std::string& name : names)
        EXPECT_EQ(manager.getSymbolAddress(name), 0u) << name;
    EXPECT_EQ(manager.unresolvedSymbols(),
              (std::vector<std::string>{"getenv", "system", "_memset_pattern16",
                                        "memset_pattern16", "dlopen", "exit", "_memset", ""}));
}

TEST(SorrelMemoryManager, TracePrintFloatPrintsOneLine)
{
    ::testing::internal::CaptureStdout();
    tracePrintFloat("x", 0.5f);
    tracePrintFloat("weight", -1e-7f);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "x = 0.5\nweight = -1e-7\n");
}

} // namespace
