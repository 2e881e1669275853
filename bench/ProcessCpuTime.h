#pragma once

#include <sys/resource.h>

// CPU seconds of every thread of the process so far. With other work on the machine, the CPU a
// call takes on all its workers says more about the code than its wall time does.
inline double processCpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec +
           1e-6 * (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}
