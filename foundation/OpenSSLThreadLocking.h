#pragma once

// Thread-locking service of the crypto library. libcrypto has locked itself
// since OpenSSL 1.1, so the callbacks it once needed are gone; what remains is
// the idempotent start-up and shut-down that the library start-up calls.
namespace OpenSSLThreadLocking
{

// Does nothing when already initialised.
void init();

// Releases what init made; a later init builds it again.
void shutdown();

bool isInitialised();

// The number of locks the crypto library asked for at init (0 when not
// initialised).
int numMutexes();

} // namespace OpenSSLThreadLocking
