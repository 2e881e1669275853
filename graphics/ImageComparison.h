#pragma once

#include <string>

// The "--diff" tool: compares two 8-bit PNG images of equal size and channel count and writes
// their scaled difference around mid grey, with a grey reference square in the bottom-right
// corner and captions naming the inputs.
class ImageComparison
{
public:
    // Each output byte is trunc(((b - a) / 256 * scale + 0.5) * 256) in single precision,
    // clamped to [0, 255] (a NaN scale gives 0). base_dir holds the caption font ("font.png",
    // "font.ini"). Every failure raises Vestra::Exception: "image a was not 8-bit.",
    // "image b was not 8-bit.", "Image dimensions or num components don't match.", or the
    // message of the PNG code or of the text drawer. Nothing is written unless the
    // comparison succeeds.
    static void writeDiffImage(const std::string& base_dir, const std::string& path_a,
                               const std::string& path_b, const std::string& output_path,
                               float scale);
};
