#include "foundation/WideLanes.h"

bool wideLanesAvailable()
{
    // The answer cannot change while the program runs.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return available;
}
