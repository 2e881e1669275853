#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string>

// The exception of XML loading and saving. One message, no base class.
class VestraXMLDocExcep
{
public:
    explicit VestraXMLDocExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// One parsed XML document, loaded from a file or from memory as UTF-8 with pugixml's default
// options. Nodes handed out point into the document and live as long as this object.
class VestraXMLDoc
{
public:
    // Throws VestraXMLDocExcep when the file cannot be mapped, is empty or is not well-formed.
    explicit VestraXMLDoc(const std::string& path);

    // Parses a copy of the buffer. Throws VestraXMLDocExcep when it is empty or not well-formed.
    VestraXMLDoc(const char* data, size_t length);

    VestraXMLDoc(const VestraXMLDoc&) = delete;
    VestraXMLDoc& operator=(const VestraXMLDoc&) = delete;

    // The document's first child node.
    pugi::xml_node getRootElement();

    // The document's child element of exactly this name.
    pugi::xml_node getRootElement(const std::string& name);

    // Writes doc in place to path with tab indentation and UTF-8 output, starting with an XML
    // declaration when the document has none.
    static void saveDoc(const pugi::xml_document& doc, const std::string& path);

    // "Line L, column C." (1-based) for a byte offset into text, followed by "XML around
    // error:", an excerpt of the offending line and a caret under the offset. The excerpt is at
    // most 60 bytes of the line about the offset, "..." before and after where the line goes on;
    // a byte other than printable ASCII shows as "\t" (a tab) or "\xNN", so that a binary file
    // prints only printable text. Empty for an offset outside the text.
    static std::string getErrorPositionText(const std::string& text, ptrdiff_t offset);

private:
    void parse(const char* data, size_t length, const std::string& error_prefix);

    pugi::xml_document doc;
    std::string path; // empty when parsed from memory
};
