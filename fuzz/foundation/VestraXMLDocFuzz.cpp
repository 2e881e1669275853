#include "foundation/VestraXMLDoc.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Parses arbitrary bytes as an XML document from memory and, when that works, looks up its
// root. Every failure must arrive as VestraXMLDocExcep.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try
    {
        VestraXMLDoc doc(reinterpret_cast<const char*>(data), size);
        doc.getRootElement();
        doc.getRootElement("scene");
    }
    catch (const VestraXMLDocExcep&)
    {
    }
    return 0;
}
