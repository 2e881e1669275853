#pragma once

// Image files for the thumbnail tests, written with the engine's own writers (and, for the
// grey-and-alpha PNG it cannot write, with Python's PIL).

#include <functional>
#include <string>

namespace guitest
{

// The bytes of pixel (x, y), one per channel.
typedef std::function<void(int x, int y, unsigned char* pixel)> PixelBytes;

// An 8-bit PNG of 1, 3 or 4 channels.
void writePng(const std::string& path, int width, int height, int channels,
              const PixelBytes& pixel);
// A PNG of one colour.
void writeFlatPng(const std::string& path, int width, int height, unsigned char r,
                  unsigned char g, unsigned char b);
// A grey-and-alpha (2-channel) 8-bit PNG: grey g and alpha a everywhere.
void writeGreyAlphaPng(const std::string& path, int width, int height, int g, int a);
// A 32-bit float RGB EXR of one colour.
void writeFloatExr(const std::string& path, int width, int height, float r, float g, float b);
// The bytes as they stand.
void writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);

} // namespace guitest
