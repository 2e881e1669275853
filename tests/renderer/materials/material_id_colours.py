#!/usr/bin/python3
"""Material-ID colours re-implemented in numpy float32, for the golden values of MaterialTest.

The hash runs in uint32 arithmetic; x = h * 2^-32 in float32; x^2.2 by the fast log2/exp2
approximations, all in float32.
"""
import numpy as np

f = np.float32


def fast_log2(x):
    bits = np.array([x], dtype=np.float32).view(np.uint32)[0]
    e = f(int((int(bits) >> 23) & 0xFF) - 127)
    m = np.array([(int(bits) & 0x007FFFFF) | 0x3F800000], dtype=np.uint32).view(np.float32)[0]
    p = ((((f(0.05965155) * m - f(0.46572563)) * m + f(1.4811665)) * m - f(2.5207496)) * m
         + f(2.8882704))
    return f(e + (m - f(1)) * p)


def fast_exp2(y):
    y = f(min(f(129), max(f(-126.99999), y)))
    i = int(np.rint(f(y - f(0.5))))
    frac = f(y - f(i))
    two_i = np.array([(i + 127) << 23], dtype=np.uint32).view(np.float32)[0]
    return f(two_i * (((f(0.07802452) * frac + f(0.22606716)) * frac + f(0.69583356)) * frac
                      + f(0.9999252)))


def channel(s, k):
    m = 0xFFFFFFFF
    h = (s + k) & m
    h = ((h ^ (h >> 16) ^ 61) * 9) & m
    h = h ^ (h >> 4)
    h = (h * 668265261) & m
    h = h ^ (h >> 15)
    x = f(f(h) * f(2.0 ** -32))
    return min(f(1), max(f(0), fast_exp2(f(f(2.2) * fast_log2(x)))))


for uid in (0, 1, 2**31, 2**32 - 1):
    print("{%uu, {%.9g, %.9g, %.9g}}," % (uid, channel(uid, 10000), channel(uid, 20000),
                                          channel(uid, 30000)))
