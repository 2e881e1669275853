/*
 * Reads PLY data in two stages: the header becomes a list of elements with their properties, and
 * the body is then walked in that order, each value going to the callback of its property. Callers
 * open a handle, read the header, attach callbacks, read the body and close the handle. The order
 * matters, because callbacks attach to properties that only the header creates. Both stages move
 * one shared read position, and the header leaves it at the first byte of the body. Failures are
 * reported through the error callback and returned as 0, or as a null handle when a file cannot be
 * opened.
 */
#include "api/files/PLYReader.h"

#include "foundation/Exception.h"
#include "foundation/MemoryMappedFile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// A new type needs entries in the name table, typeSize(), isIntegerType(), integerRange() and
// readBinaryValue().
enum class PLYType
{
    INT8,
    UINT8,
    INT16,
    UINT16,
    INT32,
    UINT32,
    FLOAT32,
    FLOAT64
};

enum class Storage
{
    ASCII,
    BINARY_LITTLE_ENDIAN,
    BINARY_BIG_ENDIAN
};

// Both the classic and the sized type names.
bool typeFromName(std::string_view name, PLYType& type)
{
    static const struct
    {
        const char* name;
        PLYType type;
    } names[] = {
        {"char", PLYType::INT8},      {"int8", PLYType::INT8},       {"uchar", PLYType::UINT8},
        {"uint8", PLYType::UINT8},    {"short", PLYType::INT16},     {"int16", PLYType::INT16},
        {"ushort", PLYType::UINT16},  {"uint16", PLYType::UINT16},   {"int", PLYType::INT32},
        {"int32", PLYType::INT32},    {"uint", PLYType::UINT32},     {"uint32", PLYType::UINT32},
        {"float", PLYType::FLOAT32},  {"float32", PLYType::FLOAT32}, {"double", PLYType::FLOAT64},
        {"float64", PLYType::FLOAT64}};
    // Names must match exactly, including case. For an unknown name the type is left unchanged,
    // and the header code fails on the false result.
    for (const auto& n : names)
        if (name == n.name)
        {
            type = n.type;
            return true;
        }
    return false;
}

// Bytes of one value in a binary body. None exceeds 8, the size of the buffer in
// readBinaryValue().
unsigned typeSize(PLYType t)
{
    switch (t)
    {
    case PLYType::INT8:
    case PLYType::UINT8:
        return 1;
    case PLYType::INT16:
    case PLYType::UINT16:
        return 2;
    case PLYType::INT32:
    case PLYType::UINT32:
    case PLYType::FLOAT32:
        return 4;
    case PLYType::FLOAT64:
        return 8;
    }
    return 0;
}

bool isIntegerType(PLYType t)
{
    return t != PLYType::FLOAT32 && t != PLYType::FLOAT64;
}

// Limits for values written as text, held in 64 bits so that both the signed and the unsigned
// 32-bit ranges fit.
void integerRange(PLYType t, int64_t& lo, int64_t& hi)
{
    switch (t)
    {
    case PLYType::INT8:
        lo = -128, hi = 127;
        return;
    case PLYType::UINT8:
        lo = 0, hi = 255;
        return;
    case PLYType::INT16:
        lo = -32768, hi = 32767;
        return;
    case PLYType::UINT16:
        lo = 0, hi = 65535;
        return;
    case PLYType::INT32:
        lo = -2147483648ll, hi = 2147483647ll;
        return;
    // Stands for UINT32. Floating-point types would land here too, so callers test isIntegerType()
    // first.
    default:
        lo = 0, hi = 4294967295ll;
        return;
    }
}

// Does not use the handle, so ply_open() can call it with a null one when there is no handle yet.
void defaultErrorCallback(p_ply, const char* message)
{
    std::fprintf(stderr, "PLY: %s\n", message);
}

} // namespace

// One "property" line of the header together with the callback attached to it. Without a callback
// the values are still read, then dropped.
struct t_ply_property_
{
    std::string name;
    bool is_list = false;
    PLYType type = PLYType::FLOAT32; // of a scalar, or of a list's entries
    // Used for lists only; the header code admits integer types alone.
    PLYType length_type = PLYType::UINT8;
    p_ply_read_cb read_cb = nullptr;
    void* pdata = nullptr;
    long idata = 0;
};

// Elements and their properties keep the order of the header, which is also the order of the
// values in the body.
struct t_ply_element_
{
    std::string name;
    long ninstances = 0;
    std::vector<t_ply_property_> properties;
};

// What a callback can ask about the current value. One object is reused for all values of an
// element, so a callback must copy what it wants to keep.
struct t_ply_argument_
{
    p_ply_element element;
    long instance_index;
    p_ply_property property;
    long length;
    // 0 for a scalar; for a list, -1 while the length is reported and then the entry's index from
    // 0.
    long value_index;
    double value;
    void* pdata;
    long idata;
};

// The state behind a handle. The read position never exceeds the size, which the bounds test in
// readBinaryValue() relies on.
struct t_ply_
{
    // Holds the mapping that data points into; null when the caller supplied the memory.
    std::unique_ptr<MemoryMappedFile> file;
    // Not owned: memory supplied by the caller must stay valid until reading is finished.
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    p_ply_error_cb error_cb = defaultErrorCallback;
    long idata = 0;
    void* pdata = nullptr;
    Storage storage = Storage::ASCII;
    bool header_read = false;
    std::vector<t_ply_element_> elements;

    // Reports the message and returns 0, so that callers can write "return fail(...)". error_cb is
    // never null here, since opening replaces the default only with a given callback.
    int fail(const std::string& message)
    {
        error_cb(this, message.c_str());
        return 0;
    }

    // ---- Header ----

    // The next header line without its line end; false at the end of the data.
    bool nextLine(std::string_view& line)
    {
        if (pos >= size)
            return false;
        const uint64_t start = pos;
        while (pos < size && data[pos] != '\n')
            ++pos;
        uint64_t end = pos;
        // Exactly one LF is passed. After "end_header" the position is therefore at the first body
        // byte, even if that binary byte looks like a line end itself.
        if (pos < size)
            ++pos; // the LF
        // For "ply" with CR LF the LF is at offset 4, so end goes from 4 to 3 and the position
        // becomes 5.
        if (end > start && data[end - 1] == '\r')
            --end;
        line = std::string_view((const char*)data + start, end - start);
        return true;
    }

    // Splits at runs of blanks and tabs, giving no empty words. The results are views into the
    // data, not copies.
    static std::vector<std::string_view> words(std::string_view line)
    {
        std::vector<std::string_view> out;
        size_t i = 0;
        while (i < line.size())
        {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            const size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                ++i;
            if (i > start)
                out.push_back(line.substr(start, i - start));
        }
        return out;
    }

    int readHeader()
    {
        // A second pass would append further elements to the list, so it is refused.
        if (header_read)
            return fail("header already read");
        std::string_view line;
        if (!nextLine(line) || line != "ply")
            return fail("not a PLY file: the first line must be 'ply'");
        bool have_format = false;
        // The "ply" line is already taken, so the next line is number 2 in messages.
        uint32_t line_number = 1;
        while (true)
        {
            if (!nextLine(line))
                return fail("end of file before 'end_header'");
            ++line_number;
            const std::vector<std::string_view> w = words(line);
            const std::string at = " (header line " + std::to_string(line_number) + ")";
            if (w.empty())
                continue;
            if (w[0] == "end_header")
                break;
            if (w[0] == "comment" || w[0] == "obj_info")
                continue;
            if (w[0] == "format")
            {
                // A second format line is refused as well, so the storage cannot change midway
                // through the header.
                if (have_format || w.size() != 3 || w[2] != "1.0")
                    return fail("invalid format line" + at);
                if (w[1] == "ascii")
                    storage = Storage::ASCII;
                else if (w[1] == "binary_little_endian")
                    storage = Storage::BINARY_LITTLE_ENDIAN;
                else if (w[1] == "binary_big_endian")
                    storage = Storage::BINARY_BIG_ENDIAN;
                else
                    return fail("unknown storage '" + std::string(w[1]) + "'" + at);
                have_format = true;
            }
            else if (w[0] == "element")
            {
                if (w.size() != 3)
                    return fail("invalid element line" + at);
                uint64_t count = 0;
                // The whole word must be consumed: "12x" stops at the "x", and "-3" fails because
                // the target is unsigned.
                const auto r = std::from_chars(w[2].data(), w[2].data() + w[2].size(), count);
                // Instance indices are longs; no real file comes near the limit.
                if (r.ec != std::errc() || r.ptr != w[2].data() + w[2].size() ||
                    count > (uint64_t)std::numeric_limits<long>::max() / 2)
                    return fail("invalid element count '" + std::string(w[2]) + "'" + at);
                t_ply_element_ e;
                e.name = std::string(w[1]);
                e.ninstances = (long)count;
                elements.push_back(std::move(e));
            }
            else if (w[0] == "property")
            {
                // A property belongs to the element declared last, so one must exist before back()
                // is used below.
                if (elements.empty())
                    return fail("property before any element" + at);
                t_ply_property_ p;
                if (w.size() == 3)
                {
                    if (!typeFromName(w[1], p.type))
                        return fail("unknown property type '" + std::string(w[1]) + "'" + at);
                    p.name = std::string(w[2]);
                }
                else if (w.size() == 5 && w[1] == "list")
                {
                    if (!typeFromName(w[2], p.length_type) || !isIntegerType(p.length_type))
                        return fail("invalid list length type '" + std::string(w[2]) + "'" + at);
                    if (!typeFromName(w[3], p.type))
                        return fail("unknown property type '" + std::string(w[3]) + "'" + at);
                    p.is_list = true;
                    p.name = std::string(w[4]);
                }
                else
                    return fail("invalid property line" + at);
                elements.back().properties.push_back(std::move(p));
            }
            else
                return fail("unknown header keyword '" + std::string(w[0]) + "'" + at);
        }
        // Tested only after "end_header", because the format line may stand anywhere between the
        // first line and that one.
        if (!have_format)
            return fail("no format line in the header");
        header_read = true;
        return 1;
    }

    // ---- Body ----

    bool readBinaryValue(PLYType t, double& out)
    {
        const unsigned n = typeSize(t);
        // Compared as a difference, which cannot wrap because the position is at most the size. On
        // failure neither the position nor the result changes.
        if (size - pos < n)
            return false;
        uint8_t b[8];
        std::memcpy(b, data + pos, n);
        pos += n;
        // The copies below take the bytes in host order, which this code expects to be little
        // endian. Only big-endian files are reversed: 4 bytes swap 0 with 3 and 1 with 2, and
        // single bytes stay.
        if (storage == Storage::BINARY_BIG_ENDIAN)
            for (unsigned i = 0; i < n / 2; ++i)
                std::swap(b[i], b[n - 1 - i]);
        // A double holds every value of the integer types and of float exactly, so one result type
        // serves all.
        switch (t)
        {
        case PLYType::INT8:
            out = (int8_t)b[0];
            break;
        case PLYType::UINT8:
            out = b[0];
            break;
        case PLYType::INT16:
        {
            int16_t v;
            std::memcpy(&v, b, 2);
            out = v;
            break;
        }
        case PLYType::UINT16:
        {
            uint16_t v;
            std::memcpy(&v, b, 2);
            out = v;
            break;
        }
        case PLYType::INT32:
        {
            int32_t v;
            std::memcpy(&v, b, 4);
            out = v;
            break;
        }
        case PLYType::UINT32:
        {
            uint32_t v;
            std::memcpy(&v, b, 4);
            out = v;
            break;
        }
        case PLYType::FLOAT32:
        {
            float v;
            std::memcpy(&v, b, 4);
            out = v;
            break;
        }
        case PLYType::FLOAT64:
            std::memcpy(&out, b, 8);
            break;
        }
        return true;
    }

    bool readASCIIValue(PLYType t, double& out)
    {
        // Line ends count as blanks, so values are found by order alone and an instance may spread
        // over several lines.
        while (pos < size &&
               (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\n' || data[pos] == '\r'))
            ++pos;
        const uint64_t start = pos;
        while (pos < size &&
               !(data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\n' || data[pos] == '\r'))
            ++pos;
        const char* first = (const char*)data + start;
        const char* last = (const char*)data + pos;
        // Happens only at the end of the data, since the loop above stops at any other character.
        if (first == last)
            return false;
        // std::from_chars does not accept a leading plus sign. A lone "+" is kept and then fails
        // to parse.
        if (*first == '+' && last - first > 1)
            ++first;
        if (isIntegerType(t))
        {
            int64_t v;
            // The whole word must be a number: "3.0" for an integer property stops at the point
            // and is refused.
            const auto r = std::from_chars(first, last, v);
            if (r.ec != std::errc() || r.ptr != last)
                return false;
            int64_t lo, hi;
            integerRange(t, lo, hi);
            // Refuses what the declared type could not hold, such as 300 for "uchar".
            if (v < lo || v > hi)
                return false;
            out = (double)v;
        }
        else
        {
            // A number too large for a double, such as 1e999, gives an error code and is refused.
            const auto r = std::from_chars(first, last, out);
            if (r.ec != std::errc() || r.ptr != last)
                return false;
            // A float property holds what a binary file would: the value rounded to float.
            if (t == PLYType::FLOAT32)
                out = (double)(float)out;
        }
        return true;
    }

    bool readValue(PLYType t, double& out)
    {
        return storage == Storage::ASCII ? readASCIIValue(t, out) : readBinaryValue(t, out);
    }

    // Locates a failure in the body for messages; instances are counted from 0.
    std::string where(const t_ply_element_& e, long instance, const t_ply_property_& p) const
    {
        return " (element '" + e.name + "', instance " + std::to_string(instance) + ", property '" +
               p.name + "')";
    }

    // Decodes values without a callback as well, because the place of each value depends on the
    // sizes of those before it. Stops at the first bad value or at a callback that returns 0.
    int readBody()
    {
        if (!header_read)
            return fail("the header has not been read");
        for (t_ply_element_& e : elements)
        {
            // Nothing to read per instance, so nothing bounds the count by the data.
            if (e.properties.empty())
                continue;
            t_ply_argument_ arg;
            arg.element = &e;
            for (long i = 0; i < e.ninstances; ++i)
            {
                arg.instance_index = i;
                for (t_ply_property_& p : e.properties)
                {
                    arg.property = &p;
                    arg.pdata = p.pdata;
                    arg.idata = p.idata;
                    if (!p.is_list)
                    {
                        if (!readValue(p.type, arg.value))
                            return fail("missing or invalid value" + where(e, i, p));
                        arg.length = 1;
                        arg.value_index = 0;
                        if (p.read_cb && !p.read_cb(&arg))
                            return fail("read aborted by the callback" + where(e, i, p));
                        continue;
                    }
                    double length;
                    // A signed length type can carry a negative length, which is refused.
                    if (!readValue(p.length_type, length) || length < 0)
                        return fail("missing or invalid list length" + where(e, i, p));
                    arg.length = (long)length;
                    // The length is reported before the entries. A face "3 0 1 2" makes four
                    // calls: index -1 with value 3, then indices 0, 1 and 2 with the values 0, 1
                    // and 2. An empty list makes only the first.
                    arg.value_index = -1;
                    arg.value = length;
                    if (p.read_cb && !p.read_cb(&arg))
                        return fail("read aborted by the callback" + where(e, i, p));
                    // Nothing is allocated for the length, so one larger than the data ends in a
                    // failed read when the data runs out.
                    for (long j = 0; j < arg.length; ++j)
                    {
                        if (!readValue(p.type, arg.value))
                            return fail("missing or invalid list entry" + where(e, i, p));
                        arg.value_index = j;
                        if (p.read_cb && !p.read_cb(&arg))
                            return fail("read aborted by the callback" + where(e, i, p));
                    }
                }
            }
        }
        // Data left after the last element is not looked at.
        return 1;
    }
};

// Keeps the pointer without copying and reads nothing yet, so bad content shows only in
// ply_read_header(). The caller releases the handle with ply_close().
p_ply ply_open_from_memory(const void* data, uint64_t size, p_ply_error_cb error_cb, long idata,
                           void* pdata)
{
    p_ply ply = new t_ply_;
    ply->data = (const uint8_t*)data;
    ply->size = size;
    if (error_cb)
        ply->error_cb = error_cb;
    ply->idata = idata;
    ply->pdata = pdata;
    return ply;
}

p_ply ply_open(const char* name, p_ply_error_cb error_cb, long idata, void* pdata)
{
    std::unique_ptr<MemoryMappedFile> file;
    try
    {
        // A file that cannot be mapped is reported with a null handle, so a callback passed to
        // ply_open() must not rely on having one.
        file.reset(new MemoryMappedFile(name));
    }
    catch (const Vestra::Exception& e)
    {
        (error_cb ? error_cb : defaultErrorCallback)(nullptr, e.what().c_str());
        return nullptr;
    }
    p_ply ply = ply_open_from_memory(file->fileData(), file->fileSize(), error_cb, idata, pdata);
    // Moving the owner leaves the mapping object where it is, so the data pointer taken above
    // stays valid for the life of the handle.
    ply->file = std::move(file);
    return ply;
}

int ply_read_header(p_ply ply)
{
    return ply->readHeader();
}

// Works only after the header is read, as there are no elements before. Returns the element's
// instance count, so 0 means either that nothing matched or that the element has no instances.
long ply_set_read_cb(p_ply ply, const char* element_name, const char* property_name,
                     p_ply_read_cb read_cb, void* pdata, long idata)
{
    for (t_ply_element_& e : ply->elements)
    {
        if (e.name != element_name)
            continue;
        for (t_ply_property_& p : e.properties)
            if (p.name == property_name)
            {
                // Replaces an earlier callback; a null one makes the body reader drop the values.
                p.read_cb = read_cb;
                p.pdata = pdata;
                p.idata = idata;
                return e.ninstances;
            }
        // Only the first element of this name is searched.
        return 0;
    }
    return 0;
}

// Does not rewind, so the body can be read through once per handle.
int ply_read(p_ply ply)
{
    return ply->readBody();
}

int ply_close(p_ply ply)
{
    // Also releases the mapping, if the handle owns one; views and pointers into it end here.
    delete ply;
    return 1;
}

// This and the following getters skip outputs passed as null, so a callback asks only for what it
// needs.
int ply_get_argument_element(p_ply_argument argument, p_ply_element* element, long* instance_index)
{
    if (element)
        *element = argument->element;
    if (instance_index)
        *instance_index = argument->instance_index;
    return 1;
}

// For a scalar the length is 1 and the index 0.
int ply_get_argument_property(p_ply_argument argument, p_ply_property* property, long* length,
                              long* value_index)
{
    if (property)
        *property = argument->property;
    if (length)
        *length = argument->length;
    if (value_index)
        *value_index = argument->value_index;
    return 1;
}

int ply_get_argument_user_data(p_ply_argument argument, void** pdata, long* idata)
{
    if (pdata)
        *pdata = argument->pdata;
    if (idata)
        *idata = argument->idata;
    return 1;
}

// During the call with index -1 this is the length of the list, not an entry.
double ply_get_argument_value(p_ply_argument argument)
{
    return argument->value;
}
