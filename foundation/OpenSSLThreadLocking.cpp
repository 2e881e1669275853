#include "foundation/OpenSSLThreadLocking.h"

#include "foundation/Lock.h"
#include "foundation/Mutex.h"

#include <openssl/crypto.h>

namespace
{

Mutex& stateMutex()
{
    static Mutex m;
    return m;
}

Mutex* mutexes = nullptr;
int num_mutexes = 0;

} // namespace

namespace OpenSSLThreadLocking
{

void init()
{
    Lock lock(stateMutex());
    if (mutexes)
        return;
    // With OpenSSL 3 this is a constant and the locking and thread-id
    // callbacks are no-ops, so none are registered.
    const int n = CRYPTO_num_locks();
    num_mutexes = n > 0 ? n : 1;
    mutexes = new Mutex[num_mutexes];
}

void shutdown()
{
    Lock lock(stateMutex());
    delete[] mutexes;
    mutexes = nullptr;
    num_mutexes = 0;
}

bool isInitialised()
{
    Lock lock(stateMutex());
    return mutexes != nullptr;
}

int numMutexes()
{
    Lock lock(stateMutex());
    return num_mutexes;
}

} // namespace OpenSSLThreadLocking
