/*
 * Tests how TextDrawer reads a font picture with its widths file and copies glyphs into bitmaps
 * and float images. Most tests build a synthetic font whose bytes encode their own coordinates, so
 * a destination pixel reveals which font pixel it was copied from. Expected positions are worked
 * out here from the cell layout: 16 x 16 cells, glyphs centred across the cell, 14 rows starting
 * one row down. Error tests compare exact messages, and the last test applies the same layout
 * rules to the installed font.
 */
#include "graphics/TextDrawer.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "graphics/Bitmap.h"
#include "graphics/ComponentValueTraits.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/Image.h"
#include "graphics/PNGEncoder.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A font whose every pixel tells where it came from: (x, y, x ^ y).
unsigned char fontByte(int x, int y, int c)
{
    // For pixel (19, 65) the channels are 19, 65 and 19 ^ 65 = 82. A fourth channel, used by the
    // RGBA fixture, also gets x ^ y.
    return (unsigned char)(c == 0 ? x : c == 1 ? y : (x ^ y));
}

std::string widthsText(const std::vector<int>& widths, const std::string& line_end = "\n")
{
    // Emits a header line, then one code=width line per entry in ascending order, each closed by
    // line_end. The malformed cases are made by editing this text, so their search strings depend
    // on this exact form.
    std::string s = "[char widths]" + line_end;
    for (size_t c = 0; c < widths.size(); ++c)
        s += std::to_string(c) + "=" + std::to_string(widths[c]) + line_end;
    return s;
}

// Widths 16 everywhere except the codes the tests look at.
std::vector<int> testWidths()
{
    // The odd widths exercise the rounding of the centring: 'A' starts at 16 + (16 - 9) / 2 = 19,
    // and code 200 at 128 + (16 - 5) / 2 = 133. 'B' starts at 32 + (16 - 4) / 2 = 38.
    std::vector<int> w(256, 16);
    w[65] = 9; // 'A'
    w[66] = 4; // 'B'
    w[200] = 5;
    w[32] = 0;
    return w;
}

// Writes a matching 256 x 256 font and widths file into its own scratch directory. Tests use dir
// for further files and pass channels 1 or 4 to get grey or RGBA fonts.
struct FontFixture
{
    ExternalTool::ScratchDir dir;
    std::string png, ini;

    explicit FontFixture(const std::vector<int>& widths = testWidths(), size_t channels = 3)
    {
        Bitmap font(256, 256, channels, nullptr);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                for (size_t c = 0; c < channels; ++c)
                    font.getPixel(x, y)[c] = fontByte(x, y, (int)c);
        png = dir.file("font.png");
        PNGEncoder::writePlain(font, png);
        ini = dir.write("font.ini", widthsText(widths));
    }
};

// Only TextDrawerExcep is caught, so an exception of another type escapes and fails the calling
// test. If f does not throw, the fixed text returned cannot match an expected error message.
template <class F> std::string textDrawerMessage(F f)
{
    try
    {
        f();
    }
    catch (const TextDrawerExcep& e)
    {
        return e.what();
    }
    return "(no TextDrawerExcep)";
}

const std::string kWidthsError = "Error while parsing char widths file.";

} // namespace

// Character 65 of width 9 comes from columns 19-27 and rows 65-78 of the font (cell (1, 4)),
// code 200 of width 5 from cell (8, 12), and each glyph advances x by its width.
TEST(TextDrawer, CopiesTheGlyphRectangleAndAdvances)
{
    FontFixture f;
    TextDrawer drawer(f.png, f.ini);
    struct Glyph
    {
        int dest_x, src_x, src_y, w;
    };
    // Where char is signed, (char)200 is negative, so this also checks that the drawer maps it
    // back to code 200. The pen goes from 3 to 3 + 9 = 12 and then to 12 + 5 = 17, which are the
    // dest_x values below.
    const std::string text = std::string("A") + (char)200 + "A";
    const std::vector<Glyph> glyphs = {{3, 19, 65, 9}, {12, 133, 193, 5}, {17, 19, 65, 9}};

    Bitmap dest(40, 30, 3, nullptr);
    // 7 marks untouched bytes. The glyphs drawn here cannot contain it: their columns start at 19,
    // their rows at 65, and the two differ in bit 6, which makes the XOR at least 64.
    std::fill(dest.getData(), dest.getData() + dest.getDataSizeB(), (unsigned char)7);
    drawer.drawText(text, dest, 3, 2);

    std::vector<bool> touched(40 * 30, false);
    for (const Glyph& g : glyphs)
        for (int r = 0; r < 14; ++r)
            for (int i = 0; i < g.w; ++i)
            {
                const int x = g.dest_x + i, y = 2 + r;
                touched[x + y * 40] = true;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(dest.getPixel(x, y)[c], fontByte(g.src_x + i, g.src_y + r, c))
                        << x << "," << y;
            }
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                if (!touched[x + y * 40])
                {
                    ASSERT_EQ(dest.getPixel(x, y)[c], 7) << x << "," << y;
                }
}

// The same text drawn at several places into bitmaps of 1 to 4 bytes and a float image: every
// destination pixel is either the glyph's source pixel or untouched, and pixels outside the
// destination are skipped.
TEST(TextDrawer, ClipsAtEveryEdgeInEveryDestination)
{
    FontFixture f;
    TextDrawer drawer(f.png, f.ini);
    const std::string text = "ABA"; // widths 9, 4, 9
    const int W = 20, H = 12;
    struct Place
    {
        int x, y;
    };
    // The text is 22 pixels wide and 14 high, so (-21, -3) leaves only the last glyph's column 27
    // at x = 0, starting with font row 68. (3, -13) leaves only font row 78, and (19, 11) a single
    // corner pixel. The extreme values draw nothing, and adding a width or row to 2147483647 would
    // overflow an int.
    const Place places[] = {{0, 0},          {-5, 0},   {-21, -3},        {14, 5},
                            {3, -13},        {19, 11},  {-2147483647, 0}, {2147483647, 0},
                            {0, 2147483647}, {-30, -30}};
    for (const Place& p : places)
    {
        // Expected source pixel per destination pixel, or -1 for untouched.
        std::vector<int> src_x(W * H, -1), src_y(W * H, -1);
        const int sxs[] = {19, 38, 19}, ws[] = {9, 4, 9};
        // The model computes positions in 64 bits, so adding widths to 2147483647 stays exact and
        // the range test below rejects the pixel instead of wrapping.
        long long pen = p.x;
        for (int g = 0; g < 3; ++g)
        {
            for (int r = 0; r < 14; ++r)
                for (int i = 0; i < ws[g]; ++i)
                {
                    const long long x = pen + i, y = (long long)p.y + r;
                    if (x >= 0 && x < W && y >= 0 && y < H)
                    {
                        src_x[x + y * W] = sxs[g] + i;
                        src_y[x + y * W] = 65 + r;
                    }
                }
            pen += ws[g];
        }
        // Two- and four-byte destinations end in an alpha byte, expected to be 255 wherever a
        // glyph pixel lands. The other bytes take the font channel of the same index, so a
        // one-byte destination gets the font's first channel.
        for (size_t bpp = 1; bpp <= 4; ++bpp)
        {
            Bitmap dest(W, H, bpp, nullptr);
            std::fill(dest.getData(), dest.getData() + dest.getDataSizeB(), (unsigned char)7);
            drawer.drawText(text, dest, p.x, p.y);
            for (int i = 0; i < W * H; ++i)
            {
                const unsigned char* d = dest.getPixel(i % W, i / W);
                for (size_t c = 0; c < bpp; ++c)
                {
                    int expected = 7;
                    if (src_x[i] >= 0)
                        expected = (c == 3 || (bpp == 2 && c == 1))
                                       ? 255
                                       : fontByte(src_x[i], src_y[i], (int)c);
                    ASSERT_EQ(d[c], expected) << "bpp " << bpp << " at (" << p.x << "," << p.y
                                              << ") pixel " << i << " channel " << c;
                }
            }
        }
        // -1 marks untouched pixels in the float image. Copied pixels are compared exactly, using
        // the same byte-to-float conversion for the expected value.
        Image image(W, H);
        for (size_t i = 0; i < image.numPixels(); ++i)
            image.getPixel(i) = Colour3f(-1.f);
        drawer.drawText(text, image, p.x, p.y);
        for (int i = 0; i < W * H; ++i)
            for (int c = 0; c < 3; ++c)
            {
                const float expected =
                    src_x[i] < 0
                        ? -1.f
                        : UInt8ComponentValueTraits::toFloat(fontByte(src_x[i], src_y[i], c));
                ASSERT_EQ((&image.getPixel(i).r)[c], expected) << "image pixel " << i;
            }
    }
}

// With a one-channel font the stored byte is the column number, so the first pixel must read 19,
// 19, 19 and not 19, 65, 82 as it would from the RGB font.
TEST(TextDrawer, GreyFontIsWidenedToRGB)
{
    FontFixture f(testWidths(), 1);
    TextDrawer drawer(f.png, f.ini);
    Bitmap dest(9, 14, 3, nullptr);
    drawer.drawText("A", dest, 0, 0);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(dest.getPixel(x, y)[c], fontByte(19 + x, 65 + y, 0));
}

TEST(TextDrawer, WidthsFileGrammar)
{
    // The remainders run from 0 to 16, so both ends of the accepted width range are covered.
    std::vector<int> w(256);
    for (int c = 0; c < 256; ++c)
        w[c] = c % 17;
    struct Case
    {
        const char* name;
        std::string text;
    };
    std::string signed_code = widthsText(w);
    // The search includes the preceding newline to hit the start of an entry, and the + 1 keeps
    // that newline in place while the three characters of the entry are replaced.
    signed_code.replace(signed_code.find("\n0=0") + 1, 3, "+0=0");
    std::string trailing = widthsText(w);
    trailing.replace(trailing.find("\n5=5") + 1, 3, "5=5 px, ignored");
    const Case cases[] = {
        {"LF", widthsText(w)},
        {"CRLF", widthsText(w, "\r\n")},
        {"lone CR", widthsText(w, "\r")},
        {"signed code", signed_code},
        {"text after a width", trailing},
        {"text after the last entry", widthsText(w) + "256=99\nnot a width at all"},
        {"no line end after the last entry", widthsText(w).substr(0, widthsText(w).size() - 1)},
    };
    for (const Case& c : cases)
    {
        // Parsing is static, so the grammar is tested without a font picture. The same 256 widths
        // are expected for each variant, which also shows that text after entry 255 adds nothing
        // to the result.
        const std::vector<int32_t> got = TextDrawer::parseCharWidths(c.text);
        ASSERT_EQ(got.size(), 256u) << c.name;
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(got[k], k % 17) << c.name << " code " << k;
    }
}

TEST(TextDrawer, MalformedWidthsFilesAreRefused)
{
    const std::vector<int> w(256, 8);
    const std::string good = widthsText(w);
    // Edits a copy, leaving good intact for the next case. The leading newline in the patterns
    // matters: "\n3=8" finds code 3, whereas "3=8" alone could also match inside 13=8. A pattern
    // that is not found is reported, so a case cannot silently test the valid text.
    auto replaced = [&](const std::string& from, const std::string& to)
    {
        std::string s = good;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    std::string only255 = good.substr(0, good.find("255=8"));
    struct Case
    {
        const char* name;
        std::string text;
    };
    // The two large widths differ in kind: 2147483647 fits a 32-bit int and is refused for
    // exceeding 16, while 2147483648 does not fit at all. Both must give the same error.
    const Case cases[] = {
        {"empty", ""},
        {"header only", "header\n"},
        {"no header line", good.substr(good.find('\n') + 1)},
        {"starts at 1", replaced("\n0=8\n", "\n")},
        {"only 255 entries", only255},
        {"a code skipped", replaced("\n100=8\n", "\n")},
        {"codes swapped", replaced("\n7=8\n8=8\n", "\n8=8\n7=8\n")},
        {"blank before the code", replaced("\n3=8", "\n 3=8")},
        {"blank before =", replaced("\n3=8", "\n3 =8")},
        {"blank after =", replaced("\n3=8", "\n3= 8")},
        {"colon instead of =", replaced("\n3=8", "\n3:8")},
        {"no width", replaced("\n3=8", "\n3=")},
        {"width not a number", replaced("\n3=8", "\n3=x")},
        {"width above a cell", replaced("\n3=8", "\n3=17")},
        {"negative width", replaced("\n3=8", "\n3=-1")},
        {"huge width", replaced("\n3=8", "\n3=2147483647")},
        {"width out of int range", replaced("\n3=8", "\n3=2147483648")},
        {"blank line between entries", replaced("\n3=8\n", "\n3=8\n\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textDrawerMessage([&] { TextDrawer::parseCharWidths(c.text); }), kWidthsError)
            << c.name;

    // Through the constructor as well.
    FontFixture f;
    // The font is valid here, so the message must come from the widths file, whose first entry now
    // has code 1 instead of 0.
    const std::string bad = f.dir.write("bad.ini", replaced("\n0=8\n", "\n1=8\n"));
    EXPECT_EQ(textDrawerMessage([&] { TextDrawer(f.png, bad); }), kWidthsError);
}

TEST(TextDrawer, ConstructionFailures)
{
    FontFixture f;
    // The wrapped messages are whatever the PNG reader and the file utilities say.
    auto pngMessage = [](const std::string& path)
    {
        // Both returns of the lambda must deduce the same type, which is why the fallback is
        // spelled as a std::string to match e.what().
        try
        {
            ImFormatDecoder::decodePNG(path);
        }
        catch (const ImFormatExcep& e)
        {
            return e.what();
        }
        return std::string("(decoded)");
    };
    auto fileMessage = [](const std::string& path)
    {
        try
        {
            std::string s;
            FileUtils::readEntireFile(path, s);
        }
        catch (const FileUtils::FileUtilsExcep& e)
        {
            return e.what();
        }
        return std::string("(read)");
    };
    // The ASSERT proves that the reader itself fails on this path. Without it, the expected text
    // could be the "(decoded)" fallback rather than a real message.
    const std::string missing = f.dir.file("missing.png");
    ASSERT_NE(pngMessage(missing), "(decoded)");
    EXPECT_EQ(textDrawerMessage([&] { TextDrawer(missing, f.ini); }), pngMessage(missing));

    const std::string not_png = f.dir.write("font.ini.png", "[char widths]\n");
    ASSERT_NE(pngMessage(not_png), "(decoded)");
    EXPECT_EQ(textDrawerMessage([&] { TextDrawer(not_png, f.ini); }), pngMessage(not_png));

    const std::string missing_ini = f.dir.file("missing.ini");
    ASSERT_NE(fileMessage(missing_ini), "(read)");
    EXPECT_EQ(textDrawerMessage([&] { TextDrawer(f.png, missing_ini); }), fileMessage(missing_ini));

    // A 16-bit picture is not a bitmap font.
    const std::string deep = f.dir.file("font16.png");
    // The script's exit status is checked first, because without the picture the drawer would fail
    // for a different reason than its bit depth.
    ASSERT_EQ(ExternalTool::run("/usr/bin/python3 " VESTRA_SOURCE_DIR
                                "/tests/graphics/image_comparison_reference.py make16 " +
                                deep)
                  .exit_status,
              0);
    EXPECT_EQ(textDrawerMessage([&] { TextDrawer(deep, f.ini); }), "Bitmap file is invalid.");

    // Four channels pass the PNG check and fail in the float copy, with its own exception.
    FontFixture rgba(testWidths(), 4);
    // textDrawerMessage does not fit here, since it catches only TextDrawerExcep. ADD_FAILURE is
    // needed because a constructor that returned normally would otherwise let the test pass.
    try
    {
        TextDrawer drawer(rgba.png, rgba.ini);
        ADD_FAILURE() << "RGBA font accepted";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Image bytes per pixel must be 1 or 3.");
    }
}

// The installed font: its bytes are the committed ones, every glyph fits its cell and nothing
// outside a glyph's rows and columns is inked, so drawing shows exactly the rendered glyphs.
TEST(TextDrawer, InstalledFont)
{
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    const std::string png = resources + "/font.png", ini = resources + "/font.ini";
    // Compared through EXPECT_TRUE so that a mismatch reports the name without printing the PNG's
    // binary content.
    for (const char* name : {"font.png", "font.ini"})
    {
        std::string staged, committed;
        FileUtils::readEntireFile(resources + "/" + name, staged);
        FileUtils::readEntireFile(std::string(VESTRA_SOURCE_DIR) + "/data/" + name, committed);
        EXPECT_TRUE(staged == committed) << name;
    }
    // The cd is needed because the relative path data/font.sha256 is resolved against the source
    // directory.
    EXPECT_EQ(ExternalTool::run("cd " VESTRA_SOURCE_DIR " && sha256sum --quiet -c data/font.sha256")
                  .exit_status,
              0);

    TextDrawer drawer(png, ini);
    std::string ini_text;
    FileUtils::readEntireFile(ini, ini_text);
    const std::vector<int32_t> widths = TextDrawer::parseCharWidths(ini_text);
    RefPtr<Map2D> map = ImFormatDecoder::decodePNG(png);
    ASSERT_EQ(map->width(), 256u);
    ASSERT_EQ(map->height(), 256u);
    ASSERT_EQ(map->channelCount(), 3u);
    for (int c = 0; c < 256; ++c)
    {
        // Code c sits in column c % 16 and row c / 16 of the grid. Integer division puts the spare
        // column of an odd width on the right: width 9 leaves 3 blank columns before the glyph and
        // 4 after it.
        const int w = widths[c], x0 = 16 * (c % 16) + (16 - w) / 2, y0 = 16 * (c / 16);
        // Stricter than the parser, which accepts width 0: in the installed font each code has to
        // advance the pen.
        ASSERT_GT(w, 0) << c;
        ASSERT_LE(w, 16) << c;
        float ink = 0;
        for (int y = y0; y < y0 + 16; ++y)
            for (int x = 16 * (c % 16); x < 16 * (c % 16) + 16; ++x)
            {
                const float v = map->getPixelValue(x, y, 0);
                // Ink may appear only in rows y0 + 1 to y0 + 14, the 14 rows drawText copies. Ink
                // in the cell's first or last row would be lost when drawing, so it fails here.
                const bool drawn = y > y0 && y < y0 + 15 && x >= x0 && x < x0 + w;
                if (!drawn)
                {
                    ASSERT_EQ(v, 0.f) << "code " << c << " at " << x << "," << y;
                }
                ink += v;
            }
        // Codes 32 and 160, the plain and no-break spaces, fall in neither this range nor the
        // control range below, so their ink is not checked by code.
        const bool printable = (c >= 33 && c < 127) || c >= 161;
        if (printable && c != 173) // the soft hyphen may be blank
        {
            EXPECT_GT(ink, 0.f) << "code " << c;
        }
        if (c < 32 || (c >= 127 && c < 160))
        {
            EXPECT_EQ(ink, 0.f) << "code " << c;
        }
    }

    // Starting from alpha 0 makes the written area visible in the alpha channel alone, even where
    // the copied background is black.
    Bitmap dest(100, 20, 4, nullptr);
    std::fill(dest.getData(), dest.getData() + dest.getDataSizeB(), (unsigned char)0);
    drawer.drawText("Reference grey", dest, 1, 3);
    // Opaque copy: the caption area is written with alpha 255, black background included.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x)
        {
            // The 14 characters are assumed to share the width of 'R', so this holds for a
            // fixed-width font only. Vertically, 14 rows from y = 3 end at row 16.
            const bool inside = y >= 3 && y < 17 && x >= 1 && x < 1 + 14 * widths['R'];
            EXPECT_EQ(dest.getPixel(x, y)[3], inside ? 255 : 0) << x << "," << y;
        }
}
