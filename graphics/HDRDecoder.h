#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The parts of the Radiance picture reader (ImFormatDecoder::decodeHDR) that
// are useful on their own: the header text, its variables and the RGBE
// scanline decoder.

// What the header says. width and height stay -1 until the resolution line
// "-Y <height> +X <width>" is read.
struct HDRHeader
{
    std::string format;
    float exposure = 1.f; // the last EXPOSURE value
    float gamma = 1.f;    // parsed, not used
    int32_t width = -1;
    int32_t height = -1;
};

// Appends the header, up to and including the resolution line, to text_out,
// leaving f at the first byte of the pixel data. Throws ImFormatExcep
// ("Invalid file" for a null f, "Missing image size specifier" when the line
// after the blank line is not a top-to-bottom resolution line). The end of the
// file also ends the header; parseHDRHeader then reports what is missing.
void readHDRHeaderText(FILE* f, std::string& text_out);

// Parses the variables and the resolution line. Throws ImFormatExcep with the
// first problem found; the only accepted FORMAT is "32-bit_rle_rgbe", and a
// FORMAT line is required.
HDRHeader parseHDRHeader(const std::string& text);

// Reads count scanlines of width RGBE pixels from f into dest, 3 floats per
// pixel, undoing the Radiance run-length encoding. Returns 0 on success; on
// failure returns -1 and, when reason_out is given, sets it to one line such as
// "RGBE bad file format: bad scanline data". Nothing is printed.
int readRGBEScanlines(FILE* f, float* dest, int width, int count,
                      std::string* reason_out = nullptr);
