/*
 * Reads the text of a material library line by line into an MTLLibrary. Each "newmtl" statement
 * appends a material with default values, and the statements after it overwrite fields of the last
 * one, so the order of lines matters. Unknown keywords are ignored, while a known keyword before
 * the first material or an unreadable number raises an exception that gives the line. The file
 * variant maps the file and passes its bytes to the memory variant.
 */
#include "api/files/MTLLibrary.h"

#include "foundation/Exception.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/TextScanner.h"

#include <limits>
#include <string_view>

namespace
{

class MTLReader
{
public:
    // The reader keeps a reference to the library, which therefore has to outlive it.
    MTLReader(const char* data, uint32_t size, MTLLibrary& library_)
        : s(data, size), library(library_), line(0)
    {
    }

    void read()
    {
        while (s.position < s.size)
        {
            skipBlanks();
            // Each pass of the loop consumes exactly one line, so counting here gives 1 for the
            // first line and keeps the number right for messages raised in handle.
            ++line;
            if (s.position < s.size && s.text[s.position] == '#')
            {
                skipPastLineEnd();
                continue;
            }
            std::string_view keyword;
            if (s.parseIdentifier(keyword))
                handle(keyword);
            // Whatever follows the values on a line is dropped, and blank lines or lines without a
            // keyword end up here too.
            skipPastLineEnd();
        }
    }

private:
    void handle(std::string_view keyword)
    {
        if (keyword == "newmtl")
        {
            skipBlanks();
            std::string_view name;
            s.parseNonWSToken(name);
            // No search for an existing name is made, so a repeated name gives a second material.
            library.materials.push_back(MTLMaterial());
            library.materials.back().name = std::string(name);
            return;
        }
        const bool known = keyword == "Kd" || keyword == "Ks" || keyword == "Tf" ||
                           keyword == "Ns" || keyword == "Ni" || keyword == "d" ||
                           keyword == "map_Kd";
        // This comes before the check for a current material, so an unknown statement ahead of the
        // first "newmtl" is skipped and raises nothing.
        if (!known)
            return;
        if (library.materials.empty())
            throw Vestra::Exception("No material specified yet. (line " + std::to_string(line) +
                                    ")");
        // The reference is good for this statement only, as the next push_back may move the
        // materials.
        MTLMaterial& mat = library.materials.back();
        if (keyword == "Kd")
            mat.Kd = readColour();
        else if (keyword == "Ks")
            mat.Ks = readColour();
        else if (keyword == "Tf")
            mat.Tf = readColour();
        else if (keyword == "Ns")
            mat.Ns = readScalar("Ns");
        else if (keyword == "Ni")
            mat.Ni = readScalar("Ni");
        else if (keyword == "d")
            mat.d = readScalar("d");
        else
        {
            // The known keywords other than "map_Kd" were handled above, so this branch can only
            // be the texture path.
            skipBlanks();
            std::string_view texture;
            s.parseNonWSToken(texture);
            mat.map_Kd = std::string(texture);
        }
    }

    Colour3f readColour()
    {
        float c[3];
        for (int i = 0; i < 3; ++i)
        {
            skipBlanks();
            // All three numbers are required; the colour is assigned after the last one, so a
            // failure leaves the material's old value in place.
            if (!s.parseFloat(c[i]))
                // The misspelling for the second number is the message users have seen.
                throw Vestra::Exception(std::string(i == 1 ? "Parse error while reading colouur"
                                                           : "Parse error while reading colour") +
                                        " on line " + std::to_string(line));
        }
        return Colour3f(c[0], c[1], c[2]);
    }

    float readScalar(const char* what)
    {
        skipBlanks();
        float x;
        if (!s.parseFloat(x))
            throw Vestra::Exception(std::string("Parse error while reading ") + what + " on line " +
                                    std::to_string(line));
        return x;
    }

    void skipBlanks()
    {
        // Line ends are not skipped: crossing one here would put the line count behind.
        while (s.position < s.size && (s.text[s.position] == ' ' || s.text[s.position] == '\t'))
            ++s.position;
    }

    // Past the line end at or after the position: LF, CR LF or a lone CR.
    void skipPastLineEnd()
    {
        while (s.position < s.size && s.text[s.position] != '\n' && s.text[s.position] != '\r')
            ++s.position;
        // CR is tested before LF so that a CR LF pair ends one line. The other way round, the LF
        // would remain and count as an extra empty line.
        if (s.position < s.size && s.text[s.position] == '\r')
            ++s.position;
        if (s.position < s.size && s.text[s.position] == '\n')
            ++s.position;
    }

    TextScanner s;
    MTLLibrary& library;
    uint32_t line;
};

} // namespace

namespace MeshFile
{

void readMTLFromMemory(const char* data, uint64_t size, const std::string& path,
                       MTLLibrary& library)
{
    // The path is set and the old list dropped before anything can fail, so after an exception the
    // library holds this path and the materials read up to then.
    library.path = path;
    library.materials.clear();
    // The scanner's positions are 32 bits wide: 4294967295 bytes still fit, one more is refused
    // before the cast could cut the size short.
    if (size > std::numeric_limits<uint32_t>::max())
        throw Vestra::Exception("MTL file '" + path + "' is larger than 4 GB.");
    MTLReader reader(data, (uint32_t)size, library);
    reader.read();
}

void readMTL(const std::string& path, MTLLibrary& library)
{
    // The mapping is needed only during this call, because the names and paths are stored as
    // std::string copies.
    MemoryMappedFile file(path);
    readMTLFromMemory((const char*)file.fileData(), file.fileSize(), path, library);
}

} // namespace MeshFile
