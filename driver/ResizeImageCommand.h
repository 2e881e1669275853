#pragma once

#include <cstdint>
#include <string>

// The GUI program's "--resize src dst width": decodes any supported image, resizes it to the
// target width keeping the aspect ratio (radial Mitchell-Netravali, B = C = 0.33, on every
// logical processor), clamps it to [0, 1], applies the display gamma 1 / 2.2 and writes an
// 8-bit PNG or JPEG (quality 95) chosen by the target's extension in any letter case.
// Everything is printed to the console. Answers 0 on success and 1 on failure; image-format
// errors are printed, never thrown.
int resizeImageCommand(const std::string& resources_dir, const std::string& source_path,
                       const std::string& target_path, int32_t target_width);
