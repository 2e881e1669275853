#pragma once

#include "foundation/RefPtr.h"
#include "graphics/Image.h"

// Unwraps an angular-map light probe (the mirror-ball view of all directions)
// into a latitude-longitude picture of the same width and height: row i looks at
// polar angle i pi / H from +y, column j at azimuth -2 pi j / W. Each pixel is
// the probe's bilinear colour along that direction; a direction straight along
// z takes the colour at the probe's centre. Single-threaded.
RefPtr<Image> angularMapToLatLong(const Image& probe);
