/*
 * Reads Radiance pictures into a three-channel float map. decodeHDR collects the header text, has
 * it parsed into an HDRHeader, compares the file's size with the least the pixels could need, and
 * then decodes row by row straight into the map. The FILE position is the state shared by these
 * steps: the header reader must stop exactly at the first pixel byte, because the scanline reader
 * starts wherever it was left. Scanline functions report failure by return code and reason, while
 * header functions throw; decodeHDR turns the former into exceptions too.
 */
#include "graphics/HDRDecoder.h"

#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/TextScanner.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace
{

// 2^(e - 136) for every exponent byte e, 0 for e = 0: mantissa m then gives
// m x 2^(e - 128 - 8) with one single-precision multiply.
struct RGBEScaleTable
{
    float scale[256];
    RGBEScaleTable()
    {
        scale[0] = 0.f;
        // Both ends fit a float: e = 1 gives 2^-135, a subnormal, and e = 255 gives 2^119, which
        // stays finite when multiplied by a mantissa of 255.
        for (int e = 1; e < 256; ++e)
            scale[e] = std::ldexp(1.f, e - 136);
    }
};

const RGBEScaleTable kRGBEScales;

// The three mantissas share the exponent in the fourth byte: {128, 64, 0, 129} has scale 2^-7 and
// gives 1, 0.5 and 0.
inline void rgbeToFloat(const uint8_t* rgbe, float* out)
{
    const float s = kRGBEScales.scale[rgbe[3]];
    out[0] = (float)rgbe[0] * s;
    out[1] = (float)rgbe[1] * s;
    out[2] = (float)rgbe[2] * s;
}

const char* const kEndOfFileReason = "RGBE read error: unexpected end of file";

// A reader prints nothing: every failure goes back to the caller as its reason.
int fail(std::string* reason_out, const std::string& reason)
{
    if (reason_out)
        *reason_out = reason;
    return -1;
}

int readError(FILE* f, std::string* reason_out)
{
    // At the end of the file errno says nothing (often "Success"), so only a real
    // read error gets the system's text.
    if (ferror(f))
        return fail(reason_out, std::string("RGBE read error: ") + std::strerror(errno));
    return fail(reason_out, kEndOfFileReason);
}

int formatError(std::string* reason_out, const char* reason)
{
    return fail(reason_out, std::string("RGBE bad file format: ") + reason);
}

// Reads n pixels that are stored 4 bytes each, without run-length encoding.
int readFlat(FILE* f, float* dest, uint64_t n, std::string* reason_out)
{
    uint8_t buf[4 * 1024];
    while (n > 0)
    {
        const uint64_t k = n < 1024 ? n : 1024;
        // fread counts whole 4-byte items, so a file that ends inside a pixel fails as well.
        // Pixels from earlier blocks are already in dest by then.
        if (fread(buf, 4, k, f) != k)
            return readError(f, reason_out);
        for (uint64_t i = 0; i < k; ++i)
            rgbeToFloat(buf + 4 * i, dest + 3 * i);
        dest += 3 * k;
        n -= k;
    }
    return 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

void skipBlanks(TextScanner& s)
{
    while (s.position < s.size && isBlank(s.text[s.position]))
        ++s.position;
}

// Expects the variable's name to be consumed already and reads the "= value" part, with optional
// blanks on both sides of the sign. The caller's error text is used for a missing sign and a bad
// number alike.
float parseFloatVariable(TextScanner& s, const char* error)
{
    skipBlanks(s);
    if (!s.parseCString("="))
        throw ImFormatExcep(error);
    skipBlanks(s);
    float value;
    if (!s.parseFloat(value))
        throw ImFormatExcep(error);
    return value;
}

// The least number of bytes in which readRGBEScanlines can find one scanline:
// a run packet covers at most 127 bytes of one component.
uint64_t minScanlineBytes(int32_t width)
{
    const uint64_t flat = 4 * (uint64_t)width;
    if (width < 8 || width > 32767)
        return flat;
    // Four marker bytes, then four components of two-byte run packets. Width 1000 needs 8 packets
    // per component, so 4 + 4 * 2 * 8 = 68 bytes against 4000 flat.
    const uint64_t encoded = 4 + 4 * 2 * (((uint64_t)width + 126) / 127);
    return encoded < flat ? encoded : flat;
}

} // namespace

int readRGBEScanlines(FILE* f, float* dest, int width, int count, std::string* reason_out)
{
    // Widths outside this range have no run-length form. Negative arguments are taken as zero
    // before the multiplication, as they would otherwise turn into a huge unsigned pixel count.
    if (width < 8 || width > 32767)
        return readFlat(f, dest, (uint64_t)(width > 0 ? width : 0) * (count > 0 ? count : 0),
                        reason_out);

    std::vector<uint8_t> buffer;
    for (int line = 0; line < count; ++line)
    {
        uint8_t head[4];
        if (fread(head, 1, 4, f) != 4)
            return readError(f, reason_out);
        // An encoded scanline starts with 2, 2 and the width as two big-endian bytes. The width is
        // at most 32767, so the top bit of its high byte must be clear.
        if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80) != 0)
        {
            // Not run-length encoded: this and everything after it is flat.
            rgbeToFloat(head, dest);
            // The four bytes in head were the first pixel of this line, so one pixel fewer
            // remains: 99 for a single line of width 100.
            return readFlat(f, dest + 3, (uint64_t)width * (count - line) - 1, reason_out);
        }
        // For width 300 the two bytes are 1 and 44, as 1 * 256 + 44 = 300.
        if (((int)head[2] << 8 | head[3]) != width)
            return formatError(reason_out, "wrong scanline width");
        // Allocated at the first encoded scanline and reused by later ones. It holds four planes
        // of width bytes in the order red, green, blue, exponent.
        if (buffer.empty())
        {
            try
            {
                buffer.resize(4 * (size_t)width);
            }
            catch (const std::bad_alloc&)
            {
                return fail(reason_out, "RGBE error: unable to allocate buffer space");
            }
        }

        for (int component = 0; component < 4; ++component)
        {
            uint8_t* p = buffer.data() + (size_t)component * width;
            uint8_t* const end = p + width;
            while (p < end)
            {
                // Both packet kinds have at least one byte after the count, so two bytes can be
                // read before the kind is known.
                const int c = getc_unlocked(f);
                const int value = getc_unlocked(f);
                if (value == EOF)
                    return readError(f, reason_out);
                if (c > 128)
                {
                    // Counts above 128 repeat one value: 131 followed by 7 stores three sevens. A
                    // run may not cross the end of its component's plane, which also keeps memset
                    // inside the buffer.
                    const int run = c - 128;
                    if (run > end - p)
                        return formatError(reason_out, "bad scanline data");
                    std::memset(p, value, run);
                    p += run;
                }
                else
                {
                    // Counts from 1 to 128 announce that many literal bytes. The first is already
                    // in value, so a count of 5 leaves 4 to read; with a count of 1 nothing more
                    // is read.
                    if (c == 0 || c > end - p)
                        return formatError(reason_out, "bad scanline data");
                    *p++ = (uint8_t)value;
                    if (c > 1 && fread(p, 1, c - 1, f) != (size_t)(c - 1))
                        return readError(f, reason_out);
                    p += c - 1;
                }
            }
        }

        const uint8_t* r = buffer.data();
        const uint8_t* g = r + width;
        const uint8_t* b = g + width;
        const uint8_t* e = b + width;
        // The planes can be combined only now, since a pixel's exponent comes after all three
        // mantissa planes.
        for (int x = 0; x < width; ++x)
        {
            const float s = kRGBEScales.scale[e[x]];
            dest[3 * x] = (float)r[x] * s;
            dest[3 * x + 1] = (float)g[x] * s;
            dest[3 * x + 2] = (float)b[x] * s;
        }
        dest += 3 * (size_t)width;
    }
    return 0;
}

void readHDRHeaderText(FILE* f, std::string& text_out)
{
    if (!f)
        throw ImFormatExcep("Invalid file");

    // Pieces of at most 127 bytes, each ending after a newline if one comes first.
    char piece[127];
    bool previous_was_blank = false;
    for (;;)
    {
        size_t len = 0;
        // Reading byte by byte up to the newline keeps the pixel data that follows the resolution
        // line unread.
        while (len < sizeof(piece))
        {
            const int c = getc_unlocked(f);
            if (c == EOF)
                break;
            piece[len++] = (char)c;
            if (c == '\n')
                break;
        }
        if (len == 0)
            return;
        text_out.append(piece, len);
        if (previous_was_blank)
        {
            // Looser than the parser: a line such as "+Y 10 +X 20" passes here, but parseHDRHeader
            // takes the size only from "-Y" followed by "+X" and then throws "Invalid width or
            // height".
            if (piece[0] == '-' || (len > 1 && piece[1] == 'Y'))
                return;
            throw ImFormatExcep("Missing image size specifier");
        }
        previous_was_blank = piece[0] == '\n';
    }
}

HDRHeader parseHDRHeader(const std::string& text)
{
    HDRHeader header;
    // The scanner's positions are 32-bit; a header cannot usefully be longer.
    const uint32_t size = text.size() > std::numeric_limits<uint32_t>::max()
                              ? std::numeric_limits<uint32_t>::max()
                              : (uint32_t)text.size();
    TextScanner s(text.data(), size);
    // Each turn handles one line. The resolution line is tried first and ends the loop; otherwise
    // a leading name is matched, and lines with unknown names are skipped.
    while (s.position < s.size)
    {
        if (s.parseCString("-Y"))
        {
            skipBlanks(s);
            if (!s.parseInt(header.height))
                throw ImFormatExcep("Failed to parse height");
            skipBlanks(s);
            if (!s.parseCString("+X"))
                throw ImFormatExcep("Failed to parse resolution");
            skipBlanks(s);
            if (!s.parseInt(header.width))
                throw ImFormatExcep("Failed to parse width");
            break;
        }

        std::string_view name;
        s.parseAlphaToken(name);
        if (name == "EXPOSURE")
        {
            const float value = parseFloatVariable(s, "Failed to parse EXPOSURE");
            // decodeHDR divides by the exposure, so a value of practically zero is replaced by the
            // neutral 1.
            header.exposure = std::fabs(value) <= 1e-8f ? 1.f : value;
        }
        else if (name == "FORMAT")
        {
            skipBlanks(s);
            if (!s.parseCString("="))
                throw ImFormatExcep("Failed to parse FORMAT");
            skipBlanks(s);
            std::string_view value;
            if (!s.parseNonWSToken(value))
                throw ImFormatExcep("Failed to parse FORMAT");
            if (value != "32-bit_rle_rgbe")
                throw ImFormatExcep("Invalid format '" + std::string(value) + "'");
            header.format = std::string(value);
        }
        else if (name == "GAMMA")
            header.gamma = parseFloatVariable(s, "Failed to parse GAMMA");

        // Drops whatever is left of the line, which also moves the loop forward when no name was
        // found. LF, CR and CR LF each count as a single line end.
        while (s.position < s.size && s.text[s.position] != '\n' && s.text[s.position] != '\r')
            ++s.position;
        if (s.position < s.size)
        {
            const bool cr = s.text[s.position] == '\r';
            ++s.position;
            if (cr && s.position < s.size && s.text[s.position] == '\n')
                ++s.position;
        }
    }

    // The initial -1 values are still there when no resolution line was found, so this catches a
    // missing size as well as a zero or negative one.
    if (!(header.width > 0 && header.height > 0))
        throw ImFormatExcep("Invalid width or height");
    if (header.format.empty())
        throw ImFormatExcep("Format not found");
    return header;
}

RefPtr<Map2D> ImFormatDecoder::decodeHDR(const std::string& path)
{
    FileHandle* opened = nullptr;
    try
    {
        opened = new FileHandle(path, "rb");
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep("failed to open hdr file: " + e.what());
    }
    // Owns the handle from here on, so the throws below release it; f is merely borrowed from it.
    const std::unique_ptr<FileHandle> file(opened);
    FILE* f = file->f;

    std::string text;
    readHDRHeaderText(f, text);
    const HDRHeader header = parseHDRHeader(text);

    // A file too short to hold every scanline fails while reading anyway;
    // finding out first spares the allocation that a lying header asks for.
    struct stat st;
    const long data_start = ftell(f);
    // The size is known only for regular files with a readable position. For others, such as
    // pipes, the check is skipped and a short file is noticed while reading.
    if (data_start >= 0 && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
    {
        const uint64_t available =
            (uint64_t)st.st_size > (uint64_t)data_start ? (uint64_t)st.st_size - data_start : 0;
        // Dividing avoids the product of height and row size. A 1000 x 1000 picture needs 68 bytes
        // per row, so fewer than 68000 available bytes are refused.
        if (available / (uint64_t)header.height < minScanlineBytes(header.width))
            throw ImFormatExcep(std::string("failed to read .hdr file: ") + kEndOfFileReason);
    }

    RefPtr<ImageMapFloat> map;
    try
    {
        map = new ImageMapFloat((uint32_t)header.width, (uint32_t)header.height, 3);
    }
    catch (const Vestra::Exception& e)
    {
        throw ImFormatExcep(e.what());
    }
    map->setGamma(1.f);

    std::string reason;
    for (int32_t y = 0; y < header.height; ++y)
        if (readRGBEScanlines(f, map->getPixel(0, (uint32_t)y), header.width, 1, &reason) != 0)
            throw ImFormatExcep("failed to read .hdr file: " + reason);

    // EXPOSURE tells how much the file's values were scaled; undo it.
    if (std::fabs(header.exposure - 1.f) > 1e-5f)
    {
        // With EXPOSURE=2 the stored values are halved. Exposures within 1e-5 of 1 leave the
        // pixels untouched.
        const float inv = 1.f / header.exposure;
        float* v = map->getData();
        const size_t n = map->getDataSize();
        for (size_t i = 0; i < n; ++i)
            v[i] *= inv;
    }
    return map;
}
