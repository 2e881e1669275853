/*
 * Checks parsing, lookup, error wording and saving of XML documents, comparing whole messages and
 * whole files instead of fragments. Small helpers turn a thrown VestraXMLDocExcep into its text
 * and its absence into "no error", so a case becomes one string comparison. The position text is
 * first tested by itself through getErrorPositionText, then as the tail of real pugixml parse
 * errors from both buffers and files. Saved output is compared byte for byte, given to xmllint and
 * loaded again.
 */
#include "foundation/VestraXMLDoc.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{

// A document that parses gives a text no expectation here equals, so a missing exception shows up
// as an ordinary mismatch. Exceptions of other types pass through and fail the test by themselves.
std::string bufferError(const std::string& text)
{
    try
    {
        VestraXMLDoc doc(text.data(), text.size());
    }
    catch (const VestraXMLDocExcep& e)
    {
        return e.what();
    }
    return "no error";
}

// Same conversion through the path constructor, which can also fail before parsing: on opening, on
// mapping or on an empty file.
std::string fileError(const std::string& path)
{
    try
    {
        VestraXMLDoc doc(path);
    }
    catch (const VestraXMLDocExcep& e)
    {
        return e.what();
    }
    return "no error";
}

// Binary mode keeps line ends as stored, which a byte-for-byte comparison needs. A file that can't
// be opened yields an empty string, not an exception.
std::string readText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Takes a callable so that the save runs inside the try block; evaluated as a plain argument it
// would throw before this function was entered.
template <class F> std::string saveError(F&& save)
{
    try
    {
        save();
    }
    catch (const VestraXMLDocExcep& e)
    {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(VestraXMLDocTest, ErrorPositionText)
{
    // One line exactly as long as the 60-byte limit and one a byte longer, to pin where shortening
    // starts.
    const std::string line60(60, 'x');
    const std::string line61(61, 'x');
    std::string digits; // "0123456789" ten times over
    for (int i = 0; i < 10; ++i)
        digits += "0123456789";
    struct Case
    {
        std::string text;
        // Signed, so that a position before the text can be passed; -1, the text's size and
        // anything beyond it give an empty string.
        ptrdiff_t offset;
        std::string expected;
    };
    // Offsets count from 0, lines and columns from 1. In digits at offset 40 the shown part starts
    // 30 bytes earlier, at 10, and ends at 69, cut on both sides; the caret's indent of 33 is
    // three dots plus 30 bytes. At offset 90 it starts at 60 and reaches the end, so no dots
    // follow. In the escape case the eight bytes before z take 1+4+4+3+4+4 = 20 columns, and the
    // explicit length 9 keeps the zero byte from ending the string.
    const Case cases[] = {
        {"abc", -1, ""},
        {"abc", 3, ""},
        {"abc", 100, ""},
        {"abc", 0, "Line 1, column 1.\nXML around error:\nabc\n^"},
        {"ab\ncdef\ng", 5, "Line 2, column 3.\nXML around error:\ncdef\n  ^"},
        // At a line feed the caret stands just past the line's last byte.
        {"ab\ncd", 2, "Line 1, column 3.\nXML around error:\nab\n  ^"},
        {"a\n\nb", 2, "Line 2, column 1.\nXML around error:\n\n^"},
        // A tab shows as "\t", two characters wide.
        {"\t<x\n", 2, "Line 1, column 3.\nXML around error:\n\\t<x\n   ^"},
        // At most 60 bytes of the line, "..." where it is cut.
        {"a\n" + line60 + "\n", 5, "Line 2, column 4.\nXML around error:\n" + line60 + "\n   ^"},
        {"a\n" + line61 + "\n", 5, "Line 2, column 4.\nXML around error:\n" + line60 + "...\n   ^"},
        {digits, 40,
         "Line 1, column 41.\nXML around error:\n..." + digits.substr(10, 60) + "...\n" +
             std::string(33, ' ') + "^"},
        {digits, 90,
         "Line 1, column 91.\nXML around error:\n..." + digits.substr(60) + "\n" +
             std::string(33, ' ') + "^"},
        // Bytes that are not printable ASCII are escaped; the caret stays under its byte.
        {std::string("<\x01\x1b[2J\xff\x00z", 9), 8,
         "Line 1, column 9.\nXML around error:\n<\\x01\\x1B[2J\\xFF\\x00z\n" +
             std::string(20, ' ') + "^"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VestraXMLDoc::getErrorPositionText(c.text, c.offset), c.expected)
            << c.text.substr(0, 20) << " @ " << c.offset;
}

// pugixml stops at the line feed after the lone "<": the fifth byte of the third line.
TEST(VestraXMLDocTest, ParseErrorNamesLineAndColumnWithCaret)
{
    const std::string text = "<root>\n<a/>\n   <\n</root>\n";
    EXPECT_EQ(bufferError(text),
              "Failed to open XML doc from buffer: Could not determine tag type: "
              "Line 3, column 5.\nXML around error:\n   <\n    ^");

    // The same bytes from a file must give the same position; only the prefix, which then carries
    // the path, differs.
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("bad.xml", text);
    EXPECT_EQ(fileError(path), "Failed to open XML doc from path '" + path +
                                   "': Could not determine tag type: "
                                   "Line 3, column 5.\nXML around error:\n   <\n    ^");
}

TEST(VestraXMLDocTest, ParseErrorMessages)
{
    const std::string long_line = "<root>\n" + std::string(250, ' ') + "<\n</root>";
    struct Case
    {
        std::string text;
        std::string expected;
    };
    // Empty input has its own message, without the prefix of a parse failure. In the mismatch case
    // column 6 is the c of the closing tag.
    const Case cases[] = {
        {"", "XML buffer was empty."},
        {"<root>\n<a>\n<b></c>\n</root>",
         "Failed to open XML doc from buffer: Start-end tags mismatch: Line 3, column 6.\n"
         "XML around error:\n<b></c>\n     ^"},
        // A long line shows its 60 bytes about the error.
        {long_line, "Failed to open XML doc from buffer: Could not determine tag type: "
                    "Line 2, column 252.\nXML around error:\n..." +
                        std::string(29, ' ') + "<\n" + std::string(33, ' ') + "^"},
        // pugixml reports these at the end of the input: no position text follows.
        {"   ", "Failed to open XML doc from buffer: No document element found: "},
        {"<!-- only a comment -->",
         "Failed to open XML doc from buffer: No document element found: "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bufferError(c.text), c.expected) << c.text;
}

TEST(VestraXMLDocTest, FileErrors)
{
    // The failures come from different stages: the missing file can't be opened, while a directory
    // can be opened for reading but not mapped. The empty file gets a message of its own.
    ExternalTool::ScratchDir dir;
    const std::string empty = dir.write("empty.xml", "");
    const std::string missing = dir.file("missing.xml");
    EXPECT_EQ(fileError(empty), "XML doc '" + empty + "' was empty.");
    EXPECT_EQ(fileError(missing), "Failed to open file '" + missing + "'");
    EXPECT_EQ(fileError(dir.path()), "File mmap failed for path '" + dir.path() + "'");
}

// Root opens any file, so as root the check runs in a child that has dropped to "nobody".
TEST(VestraXMLDocTest, UnreadableFile)
{
    ExternalTool::ScratchDir dir;
    // Other users need search permission on the directory; without it the child would be refused
    // there and the file's own mode would go untested.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.write("secret.xml", "<root/>");
    // Mode 0 refuses even the owner, unless that is root.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const std::string expected = "Failed to open file '" + path + "'";
    if (geteuid() != 0)
    {
        EXPECT_EQ(fileError(path), expected);
        return;
    }
    // Giving up root can't be undone, so it happens in a child and the test process keeps its
    // rights.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // The group goes first: after setuid the process no longer has the right to change it.
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        // _exit ends the child at once. No destructors run, so dir is destroyed by the parent
        // alone, and buffered output copied by fork isn't printed twice.
        _exit(!dropped ? 2 : fileError(path) == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has meaning only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong message, 2: could not drop privileges";
}

TEST(VestraXMLDocTest, RootElements)
{
    ExternalTool::ScratchDir dir;
    // A declaration, a comment and a processing instruction stand before the first element, so the
    // unnamed lookup has to skip nodes that aren't elements. The second top-level element shows
    // that lookup by name goes past the first.
    const std::string path =
        dir.write("doc.xml", "<?xml version=\"1.0\"?>\n<!-- header -->\n<?pi x?>\n"
                             "<scene a=\"1\"><child/></scene>\n<scenedata/>\n");
    VestraXMLDoc doc(path);
    EXPECT_STREQ(doc.getRootElement().name(), "scene");
    EXPECT_STREQ(doc.getRootElement().attribute("a").value(), "1");
    EXPECT_STREQ(doc.getRootElement("scenedata").name(), "scenedata");

    // Names must match in case and at the top level: "child" exists, but only inside scene.
    for (const std::string& name : {std::string("Scene"), std::string("child"), std::string("")})
    {
        try
        {
            doc.getRootElement(name);
            ADD_FAILURE() << name;
        }
        catch (const VestraXMLDocExcep& e)
        {
            EXPECT_EQ(e.what(),
                      "Could not find root '" + name + "' element in file '" + path + "'.");
        }
    }

    const std::string text = "<settings/>";
    // A document from memory has no path, so the message below has nothing between its quotes.
    VestraXMLDoc from_memory(text.data(), text.size());
    EXPECT_STREQ(from_memory.getRootElement().name(), "settings");
    try
    {
        from_memory.getRootElement("config");
        ADD_FAILURE();
    }
    catch (const VestraXMLDocExcep& e)
    {
        EXPECT_EQ(e.what(), "Could not find root 'config' element in file ''.");
    }
}

// The buffer is copied: the document stays valid after the caller's bytes are gone.
TEST(VestraXMLDocTest, DocumentOutlivesTheBuffer)
{
    // Heap allocation lets the bytes be released at a chosen point, before the attribute is read.
    std::string* text = new std::string("<root name=\"kept\"/>");
    VestraXMLDoc doc(text->data(), text->size());
    delete text;
    EXPECT_STREQ(doc.getRootElement().attribute("name").value(), "kept");
}

TEST(VestraXMLDocTest, SavedDocumentIsTabIndentedUtf8AndValid)
{
    pugi::xml_document doc;
    pugi::xml_node scene = doc.append_child("scene");
    // The attribute escapes &, < and the double quote but keeps >, while the element text below
    // escapes > as well.
    scene.append_attribute("name") = "a & b <c> \"d\"";
    pugi::xml_node camera = scene.append_child("camera");
    camera.append_child("fov").text() = "45";
    // C3 A9 is one UTF-8 character and must be stored as these two bytes, not as a numeric
    // reference.
    camera.append_child("label").text() = "caf\xC3\xA9 & <tea>";

    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("saved.xml");
    // An existing longer file is replaced, not partly overwritten.
    dir.write("saved.xml", std::string(5000, 'z'));
    VestraXMLDoc::saveDoc(doc, path);

    const std::string expected = "<?xml version=\"1.0\"?>\n"
                                 "<scene name=\"a &amp; b &lt;c> &quot;d&quot;\">\n"
                                 "\t<camera>\n"
                                 "\t\t<fov>45</fov>\n"
                                 "\t\t<label>caf\xC3\xA9 &amp; &lt;tea&gt;</label>\n"
                                 "\t</camera>\n"
                                 "</scene>\n";
    EXPECT_EQ(readText(path), expected);

    // xmllint prints only when it has something to report, and 2>&1 brings its messages into
    // output, so empty output rules out warnings too.
    const ExternalTool::Result r = ExternalTool::run("xmllint --noout " + path + " 2>&1");
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(r.output, "");

    VestraXMLDoc back(path);
    EXPECT_STREQ(back.getRootElement("scene").attribute("name").value(), "a & b <c> \"d\"");
    EXPECT_STREQ(back.getRootElement().child("camera").child("label").text().get(),
                 "caf\xC3\xA9 & <tea>");
}

TEST(VestraXMLDocTest, SaveFailures)
{
    pugi::xml_document doc;
    doc.append_child("root");
    ExternalTool::ScratchDir dir;
    // saveDoc doesn't create missing folders, so this path can't be opened for writing.
    const std::string no_folder = dir.file("no/such/folder/out.xml");
    EXPECT_EQ(saveError([&] { VestraXMLDoc::saveDoc(doc, no_folder); }),
              "Failed to save XML document to '" + no_folder + "'");
    // The writes succeed into the stream's buffer; the device refuses them when it is flushed.
    EXPECT_EQ(saveError([&] { VestraXMLDoc::saveDoc(doc, "/dev/full"); }),
              "Failed to save XML document to '/dev/full'");
}
