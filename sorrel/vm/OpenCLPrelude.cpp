/*
 * Builds, as one string, the OpenCL C source of the helper functions that translated code calls.
 * The three flags choose between alternative definitions: the conversions from float come first,
 * then the print functions, the double versions and the bounds assertion. Where printing is off,
 * functions of the same names and signatures are still defined, so calling code compiles
 * unchanged.
 */
#include "sorrel/vm/OpenCLPrelude.h"

namespace Sorrel
{

namespace
{

const char* const printf_disabled_note =
    "// NOTE: printf calls have been disabled as emit_opencl_printf_calls vm arg is false.\n";

} // namespace

// The float limit is 2147483648.0f, which is 2 to the power 31, because INT_MAX has no exact
// float. So 3000000000.0f gives INT_MIN, while -2147483648.0f passes the test and converts
// exactly. In the vector form the comparisons set all bits of a lane that is true, and select
// takes INT_MIN for the lanes whose top bit is set.
std::string openCLPrelude(bool printf_calls, bool doubles, bool bounds_asserts)
{
    // The truncations give INT_MIN for NaN and every value outside the int range, as the
    // interpreter and the native code do; OpenCL C leaves such conversions undefined.
    std::string s =
        "#pragma OPENCL FP_CONTRACT OFF\n"
        "// Sorrel built-in functions\n"
        "float toFloat_int_(int x) { return (float)x; }\n"
        "int truncateToInt_float_(float x) { return (isnan(x) || x >= 2147483648.0f || x < "
        "-2147483648.0f) ? INT_MIN : (int)x; }\n"
        "int8 truncateToInt_vector_float__8__(float8 v) { return select(convert_int8(v), "
        "(int8)(INT_MIN), isnan(v) | isgreaterequal(v, (float8)(2147483648.0f)) | isless(v, "
        "(float8)(-2147483648.0f))); }\n"
        "long toInt_opaque_(void* p) { return (long)p; }\n"
        "int toInt32_int64_(long x) { return (int)x; }\n"
        "long toInt64_int_(int x) { return (long)x; }\n"
        "bool isFinite_float_(float x) { return isfinite(x); }\n"
        "bool isNAN_float_(float x) { return isnan(x); }\n";

    if (printf_calls)
    {
        s += "float print_bool_(bool x) { if (x) printf((__constant char *)\"true\\n\"); else "
             "printf((__constant char *)\"false\\n\"); return x; }\n";
        // Without doubles OpenCL C passes a float to printf as a float, which clang's format
        // check takes for a mistake.
        const char* const print_float =
            "float print_float_(float x) { printf((__constant char *)\"%1.7f\\n\", x); return "
            "x; }\n";
        if (doubles)
            s += print_float;
        else
            s += std::string("#ifdef __clang__\n#pragma clang diagnostic push\n"
                             "#pragma clang diagnostic ignored \"-Wformat\"\n#endif\n") +
                 print_float + "#ifdef __clang__\n#pragma clang diagnostic pop\n#endif\n";
        s += "int print_int_(int x) { printf((__constant char *)\"%i\\n\", x); return x; }\n";
    }
    else
        s += std::string(printf_disabled_note) + "float print_bool_(bool x) { return x; }\n"
                                                 "float print_float_(float x) { return x; }\n"
                                                 "int print_int_(int x) { return x; }\n";

    if (doubles)
    {
        // Comparing double8 values gives 64-bit lanes, but select on int8 needs a mask of 32-bit
        // lanes, hence the outer convert_int8; a true lane is -1 and stays -1 when narrowed. A
        // scalar 2147483647.5 passes the range test and truncates to 2147483647.
        s += "double toDouble_int_(int x) { return (double)x; }\n"
             "int truncateToInt_double_(double x) { return (isnan(x) || x >= 2147483648.0 || x < "
             "-2147483648.0) ? INT_MIN : (int)x; }\n"
             "int8 truncateToInt_vector_double__8__(double8 v) { return select(convert_int8(v), "
             "(int8)(INT_MIN), convert_int8(isnan(v) | isgreaterequal(v, (double8)(2147483648.0)) "
             "| isless(v, (double8)(-2147483648.0)))); }\n";
        if (printf_calls)
            s += "double print_double_(double x) { printf((__constant char *)\"%f\\n\", x); "
                 "return x; }\n";
        else
            s += std::string(printf_disabled_note) +
                 "double print_double_(double x) { return x; }\n";
    }

    if (bounds_asserts)
    {
        // This has to be a macro: #expr turns the condition into text, and __FILE__ and __LINE__
        // expand where the assertion is used. sorrelAssert(i < 4) passes the value of i < 4 and
        // the string "i < 4". The function may be defined after it, since the macro expands only
        // at its uses.
        s += "#define sorrelAssert(expr) doSorrelAssert(expr, #expr, __FILE__, __LINE__)\n";
        // A failed assertion prints and returns, so the kernel carries on after it.
        if (printf_calls)
            s += "inline void doSorrelAssert(bool val, const __constant char* message, const "
                 "__constant char* file, unsigned int line) { if (!val) printf((__constant char "
                 "*)\"!!! sorrel assert failed: %s, file %s, line %i\\n\", message, file, line); "
                 "}\n";
        else
            s += std::string(printf_disabled_note) +
                 "inline void doSorrelAssert(bool val, const __constant char* message, const "
                 "__constant char* file, unsigned int line) { }\n";
    }
    return s + "// End Sorrel built-in functions\n";
}

} // namespace Sorrel
