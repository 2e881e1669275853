#pragma once

#include "renderer/geometry/EmbreeAccel.h"

// The process has one Embree device, made by the first mesh tree that builds and kept until it
// is released. A test that may build mesh trees holds one of these: when there was no device at
// its start, the device is released at its end, so the next test of the same program starts as
// this one did (the process start-up and shut-down tests check that no device exists).
class EmbreeDeviceScope
{
public:
    EmbreeDeviceScope() : made_here(!EmbreeAccel::hasDevice()) {}
    ~EmbreeDeviceScope()
    {
        if (made_here)
            EmbreeAccel::releaseDevice();
    }
    EmbreeDeviceScope(const EmbreeDeviceScope&) = delete;
    EmbreeDeviceScope& operator=(const EmbreeDeviceScope&) = delete;

private:
    const bool made_here;
};
