#pragma once

// Eight-lane vector instructions, used where the processor has them. The library is built for
// four-lane instructions; functions marked VESTRA_WIDE_LANES are compiled for eight and may
// only be called after wideLanesAvailable() said yes. That target has no fused multiply-adds,
// so with products and sums left uncontracted their results match four-lane code's bit for bit.
#define VESTRA_WIDE_LANES __attribute__((target("avx")))

// Whether the processor and the system support eight-lane instructions. Asked of the processor
// once; thread-safe.
bool wideLanesAvailable();
