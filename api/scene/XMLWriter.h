#pragma once

#include "api/host/String.h"

#include <cstdint>
#include <vector>

namespace Vestra
{

class OStream;
class ProgressListener;
class SceneNode;

// What every writeXML receives. Writers may advance textureCounter; nothing else changes
// during a write.
struct XMLWriteOptions
{
    String path;          // the file being written
    String directory;     // its base directory
    String meshDirectory; // empty: derived from path
    bool absolutePaths = false;
    bool writeUIDs = true;
    int32_t targetVersion = 0; // 3: the form version-3.x readers accept
    int32_t textureCounter = 0;
    ProgressListener* progressListener = nullptr; // not owned
    // Parameters whose spectral and scalar channel elements are left out (not owned; null:
    // none), to compare the rest of a material.
    const std::vector<const void*>* omittedParameters = nullptr;
};

// Scene XML is one element per line, each indented by `depth` tabs and ended by a line feed;
// values are element text, never attributes.

void writeOpenTag(OStream& stream, uint32_t depth, const char* name);
void writeCloseTag(OStream& stream, uint32_t depth, const char* name);
void writeEmptyTag(OStream& stream, uint32_t depth, const char* name);

// Escaped text, or a CDATA section when the value starts or ends with whitespace or holds
// two whitespace bytes in a row. Bytes XML cannot carry become U+FFFD (see sanitiseXMLText).
void writeStringElement(OStream& stream, uint32_t depth, const char* name, const String& value);
// The whole value as element text inside a CDATA section, also when empty. A "]]>" in the
// value is split across two sections so the value can never end the section early.
void writeCDataElement(OStream& stream, uint32_t depth, const char* name, const String& value);
void writeRealElement(OStream& stream, uint32_t depth, const char* name, double value);
void writeIntElement(OStream& stream, uint32_t depth, const char* name, int32_t value);
void writeUIntElement(OStream& stream, uint32_t depth, const char* name, uint32_t value);
void writeBoolElement(OStream& stream, uint32_t depth, const char* name, bool value);
// Joined to options.directory first when options.absolutePaths is set.
void writePathElement(OStream& stream, uint32_t depth, const char* name, const String& path,
                      const XMLWriteOptions& options);
void writeVec3Element(OStream& stream, uint32_t depth, const char* name, double x, double y,
                      double z);
void writeVec2Element(OStream& stream, uint32_t depth, const char* name, double x, double y);
// Four values in storage order.
void writeMatrix2Element(OStream& stream, uint32_t depth, const char* name, const double m[4]);
// Nine values row by row, on their own line one level deeper, each followed by a space.
void writeMatrix3Element(OStream& stream, uint32_t depth, const char* name, const double m[9]);
// The "uid" and "name" elements that most node elements begin with.
void writeUIDAndName(OStream& stream, uint32_t depth, const SceneNode& node);

// Replaces '"', '&', '<' and '>' by their entities and a carriage return by "&#13;" (a bare
// one would be read back as a line feed); then as sanitiseXMLText.
String escapeXMLText(const String& text);

// The value as one CDATA section, "]]>" and carriage returns split out as writeCDataElement
// writes them; then as sanitiseXMLText.
String makeCDataSection(const String& value);

// The text with every byte that XML 1.0 cannot carry replaced by U+FFFD: control bytes other
// than tab, line feed and carriage return, bytes that are not part of a well-formed UTF-8
// sequence, and the code points U+FFFE and U+FFFF. Any other text is returned unchanged.
String sanitiseXMLText(const String& text);

} // namespace Vestra
