#pragma OPENCL FP_CONTRACT OFF
// Sorrel built-in functions
float toFloat_int_(int x) { return (float)x; }
int truncateToInt_float_(float x) { return (isnan(x) || x >= 2147483648.0f || x < -2147483648.0f) ? INT_MIN : (int)x; }
int8 truncateToInt_vector_float__8__(float8 v) { return select(convert_int8(v), (int8)(INT_MIN), isnan(v) | isgreaterequal(v, (float8)(2147483648.0f)) | isless(v, (float8)(-2147483648.0f))); }
long toInt_opaque_(void* p) { return (long)p; }
int toInt32_int64_(long x) { return (int)x; }
long toInt64_int_(int x) { return (long)x; }
bool isFinite_float_(float x) { return isfinite(x); }
bool isNAN_float_(float x) { return isnan(x); }
// NOTE: printf calls have been disabled as emit_opencl_printf_calls vm arg is false.
float print_bool_(bool x) { return x; }
float print_float_(float x) { return x; }
int print_int_(int x) { return x; }
// End Sorrel built-in functions
