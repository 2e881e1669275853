#include "foundation/ConsolePrint.h"

#include "foundation/Lock.h"
#include "foundation/Mutex.h"

#include <cstdio>
#include <cstdlib>

namespace
{

// Built on first use so that printing from static initialisers of other files
// is safe, and never destroyed so that threads still printing at exit are.
Mutex& consoleMutex()
{
    static Mutex* m = new Mutex();
    return *m;
}

// Ensures the mutex exists before main runs.
const bool console_mutex_made = (consoleMutex(), true);

} // namespace

void consolePrint(const std::string& text)
{
    Lock lock(consoleMutex());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void consolePrintStr(const std::string& text)
{
    Lock lock(consoleMutex());
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void fatalError(const std::string& text)
{
    consoleMutex().acquire();
    std::fputs("Fatal Error: ", stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    consoleMutex().release();
    std::exit(1);
}

void stdErrPrint(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
