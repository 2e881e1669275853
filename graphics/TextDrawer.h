#pragma once

#include "foundation/RefCounted.h"
#include "graphics/Bitmap.h"
#include "graphics/Image.h"

#include <cstdint>
#include <string>
#include <vector>

// The error of building a text drawer: one message, no base class.
class TextDrawerExcep
{
public:
    explicit TextDrawerExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// Draws single-line captions with a fixed bitmap font: a picture of 256 glyphs in a 16 x 16 grid
// of 16 x 16-pixel cells (code c in cell (c mod 16, c / 16)) and a file of advance widths.
// Glyphs are copied opaquely, cell background included. Immutable once built, so one drawer
// may be shared.
class TextDrawer : public RefCounted
{
public:
    // Reads the font picture (a PNG whatever its extension; 8-bit RGB, or grey, which is
    // widened to RGB) and the widths file. Raises TextDrawerExcep with the PNG reader's or the
    // file utilities' message, "Bitmap file is invalid." for pictures that are not 8-bit, or
    // "Error while parsing char widths file."; pictures of 2 or 4 channels raise the
    // Vestra::Exception of Image::setFromBitmap.
    TextDrawer(const std::string& font_image_path, const std::string& font_widths_path);
    ~TextDrawer() override;

    // Draws the bytes of text, each an unsigned character code, on one line from (x, y), the
    // top-left corner of the first glyph. Pixels outside the destination are skipped. A 4-byte
    // destination gets alpha 255 where drawn; 1- and 2-byte destinations get the glyph's first
    // channel (and alpha 255).
    void drawText(const std::string& text, Bitmap& dest, int x, int y) const;
    void drawText(const std::string& text, Image& dest, int x, int y) const;

    // The widths file's grammar: one ignored line, then "<code>=<width>" for codes 0 to 255 in
    // order, each line ending at "\n", "\r\n" or "\r", with anything after the width or after
    // the last entry ignored. Widths must lie in [0, 16] (a glyph never leaves its cell).
    // Raises TextDrawerExcep("Error while parsing char widths file.") on any deviation.
    static std::vector<int32_t> parseCharWidths(const std::string& text);

    static const int kCellSize = 16;
    static const int kNumGlyphs = 256;

private:
    // Calls draw_glyph(source x, source y, width, dest x) for every glyph that reaches
    // [0, dest_width) horizontally.
    template <class DrawGlyph>
    void forEachVisibleGlyph(const std::string& text, int x, int64_t dest_width,
                             DrawGlyph draw_glyph) const;

    Bitmap font_bitmap;
    Image font_image;
    std::vector<int32_t> widths;
};
