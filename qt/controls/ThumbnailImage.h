#pragma once

#include "qt/material_editor/UIValueRecords.h"

#include <QImage>
#include <QPixmap>

struct Thumbnail;

// A thumbnail of the cache as the texture shows it: each value v of the map is raised to the
// texture's exponent (1 for a linear entry; 2.2 without a texture), mapped through
// a v^2 + b v + c (0, 1, 0 without a texture) and raised to the display's 1/2.2, in single
// precision; times 255, truncated, clamped to 0..255, and not-a-number shows as 0.
//
// A map of 1 or 2 channels gives a Grayscale8 image of channel 0, a map of 3 channels an RGB888
// image. No entry, or an entry without a map, gives a null image.
QImage imageFromThumbnail(const Thumbnail* entry, const UITextureRef& texture = UITextureRef());

// imageFromThumbnail as a pixmap; null for a null image.
QPixmap pixmapFromThumbnail(const Thumbnail* entry, const UITextureRef& texture = UITextureRef());
