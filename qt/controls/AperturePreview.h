#pragma once

#include <QImage>

namespace Vestra
{
class ApertureShape;
}

// A 100 x 100 picture of a camera's aperture shape, light (240) on dark (30), for the camera
// page:
// - circular: a light disc with a grey rim filling the image;
// - generated: the pixels inside every blade's circle are light; each blade's edge is drawn as
//   a grey arc from its corner with the next blade, clockwise along its circle; a blade whose
//   circle the ray to that corner misses (an offset at or below 0 from a scene file) gets no
//   edge; no blades at all light every pixel; more blades than the renderer takes draw nothing;
// - image: the picture's thumbnail from the program's thumbnail cache, grey, with its larger
//   side 100; the dark image when the cache cannot load the file or there is no cache;
// - any other kind: the dark image.
// GUI thread only (the thumbnail cache is a GUI-thread object).
QImage drawAperturePreview(const Vestra::ApertureShape& shape);
