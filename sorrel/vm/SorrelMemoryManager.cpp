/*
 * Decides which addresses generated code can link to. A name is looked up in the machine's own
 * map, then in a fixed table compiled in here, and last in the process, but there only if it is on
 * a list of permitted names. A name that passes none of these steps is remembered in unresolved
 * and answered with 0, so the caller can report it after linking.
 */
#include "sorrel/vm/SorrelMemoryManager.h"

#include "foundation/ConsolePrint.h"
#include "foundation/StringUtils.h"

#include <llvm/Support/DynamicLibrary.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Sorrel
{

namespace
{

// The casts to these types pick one overload where the maths header declares several, as it may
// for sin; without them the template below could not deduce F.
typedef float (*FloatFunction)(float);
typedef float (*FloatFunction2)(float, float);
typedef double (*DoubleFunction)(double);
typedef double (*DoubleFunction2)(double, double);
typedef void* (*CopyFunction)(void*, const void*, size_t);

struct FixedSymbol
{
    const char* name;
    void* address;
};

template <class F> void* address(F f)
{
    return reinterpret_cast<void*>(f);
}

// The double-precision functions only with the Mach-O "_" in front, the float ones and memcpy
// with and without it, tracePrintFloat only without.
const FixedSymbol fixed_symbols[] = {
    {"tracePrintFloat", address(&tracePrintFloat)},
    {"sinf", address(static_cast<FloatFunction>(::sinf))},
    {"cosf", address(static_cast<FloatFunction>(::cosf))},
    {"powf", address(static_cast<FloatFunction2>(::powf))},
    {"expf", address(static_cast<FloatFunction>(::expf))},
    {"logf", address(static_cast<FloatFunction>(::logf))},
    {"memcpy", address(static_cast<CopyFunction>(::memcpy))},
    {"_sinf", address(static_cast<FloatFunction>(::sinf))},
    {"_cosf", address(static_cast<FloatFunction>(::cosf))},
    {"_powf", address(static_cast<FloatFunction2>(::powf))},
    {"_expf", address(static_cast<FloatFunction>(::expf))},
    {"_logf", address(static_cast<FloatFunction>(::logf))},
    {"_memcpy", address(static_cast<CopyFunction>(::memcpy))},
    {"_sin", address(static_cast<DoubleFunction>(::sin))},
    {"_cos", address(static_cast<DoubleFunction>(::cos))},
    {"_pow", address(static_cast<DoubleFunction2>(::pow))},
    {"_exp", address(static_cast<DoubleFunction>(::exp))},
    {"_log", address(static_cast<DoubleFunction>(::log))},
    {"_exp2f", address(static_cast<FloatFunction>(::exp2f))},
    {"_exp2", address(static_cast<DoubleFunction>(::exp2))},
};

} // namespace

// The map is kept by pointer, not copied, so it must outlive this object.
SorrelMemoryManager::SorrelMemoryManager(const std::map<std::string, void*>* native_symbols_)
    : native_symbols(native_symbols_)
{
}

// The order sets precedence: a machine function named "sinf" hides the table's entry. For "_sin"
// the table answers; "sin" is not in the table, so it goes on to the process search.
uint64_t SorrelMemoryManager::getSymbolAddress(const std::string& name)
{
    const auto own = native_symbols->find(name);
    if (own != native_symbols->end())
        return reinterpret_cast<uint64_t>(own->second);
    if (void* fixed = fixedSymbolAddress(name))
        return reinterpret_cast<uint64_t>(fixed);
    // The list is checked before the search, because the search itself would find other symbols of
    // the process too. A permitted name that the process lacks falls through to the unresolved
    // ones.
    const std::vector<std::string>& allowed = processSymbolNames();
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end())
        if (void* found = llvm::sys::DynamicLibrary::SearchForAddressOfSymbol(name.c_str()))
            return reinterpret_cast<uint64_t>(found);
    // A name asked for repeatedly is recorded once, at its first request.
    if (std::find(unresolved.begin(), unresolved.end(), name) == unresolved.end())
        unresolved.push_back(name);
    return 0;
}

void* fixedSymbolAddress(const std::string& name)
{
    // Comparing a std::string with a C string compares the characters, and the match must be
    // exact, leading underscore included.
    for (const FixedSymbol& s : fixed_symbols)
        if (name == s.name)
            return s.address;
    return nullptr;
}

// The list is built on the first call, which C++ makes safe across threads, and is not changed
// afterwards, so the returned reference can be kept.
const std::vector<std::string>& processSymbolNames()
{
    // The libm calls of the maths intrinsics (also of their vector forms, taken apart lane by
    // lane), of the combinations the optimiser makes of them (sincos, exp2 and ldexp from pow),
    // of frem, and the memory functions of copies and zeroing.
    static const std::vector<std::string> names = {
        "memcpy", "memmove", "memset",
        "sinf", "sin", "cosf", "cos", "sincosf", "sincos", "tanf", "tan",
        "powf", "pow", "expf", "exp", "exp2f", "exp2", "ldexpf", "ldexp",
        "logf", "log", "log2f", "log2", "log10f", "log10",
        "fmodf", "fmod", "sqrtf", "sqrt", "fabsf", "fabs",
        "floorf", "floor", "ceilf", "ceil", "truncf", "trunc", "roundf", "round",
        "rintf", "rint", "nearbyintf", "nearbyint",
        "fminf", "fmin", "fmaxf", "fmax", "copysignf", "copysign", "fmaf", "fma"};
    return names;
}

// The label must be a NUL-terminated string and not null, since a std::string is built from it.
void tracePrintFloat(const char* label, float value)
{
    consolePrint(std::string(label) + " = " + StringUtils::floatToString(value));
}

} // namespace Sorrel
