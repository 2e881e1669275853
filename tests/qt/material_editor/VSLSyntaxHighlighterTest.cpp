// The shading-language highlighter, read back from the formats Qt's layout holds for each block:
// every character is classed as plain, call, keyword, quotation or comment by its colour and
// style, for the rule overlaps that decide real code, and the theme's colours at creation.

#include "qt/material_editor/VSLSyntaxHighlighter.h"
#include "qt/shell/Theme.h"

#include <QColor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

struct Palette
{
    QColor function, keyword, quotation, comment;
};

const Palette kOrdinary = {QColor(0, 0, 255), QColor(0, 0, 128), QColor(128, 0, 0),
                           QColor(0, 128, 0)};
const Palette kDark = {QColor(130, 150, 255), QColor(80, 150, 255), QColor(128, 0, 0),
                       QColor(100, 160, 100)};

// Puts the theme back to the default one when a test ends.
struct ThemeScope
{
    explicit ThemeScope(const char* name) { Theme::setCurrentTheme(name, ""); }
    ~ThemeScope() { Theme::setCurrentTheme("default", ""); }
};

// A document highlighted as the shader editor's is.
struct Highlighted
{
    explicit Highlighted(const QString& text)
    {
        document.setPlainText(text);
        highlighter = new VSLSyntaxHighlighter(&document);
        highlighter->rehighlight();
    }
    QTextDocument document;
    VSLSyntaxHighlighter* highlighter; // owned by the document
};

// One letter per character of the first block: '.' plain, 'f' call, 'k' keyword, 'q'
// quotation, 'c' comment, '?' a format that is none of those of the palette.
std::string classes(const QTextDocument& document, const Palette& palette, int block = 0)
{
    const QTextBlock b = document.findBlockByNumber(block);
    std::string out(static_cast<size_t>(b.length() - 1), '.');
    for (const QTextLayout::FormatRange& range : b.layout()->formats())
    {
        const QColor colour = range.format.foreground().color();
        const bool bold = range.format.fontWeight() == 75;
        const bool italic = range.format.fontItalic();
        char letter = '?';
        if (colour == palette.function && italic && !bold)
            letter = 'f';
        else if (colour == palette.keyword && bold && !italic)
            letter = 'k';
        else if (colour == palette.quotation && !bold && !italic)
            letter = 'q';
        else if (colour == palette.comment && !bold && !italic)
            letter = 'c';
        for (int i = range.start; i < range.start + range.length; ++i)
            out[static_cast<size_t>(i)] = letter;
    }
    return out;
}

struct Case
{
    const char* text;
    const char* expected;
};

} // namespace

TEST(VSLSyntaxHighlighterTest, TheRulesAndTheirOrderDecideEveryCharacter)
{
    const ThemeScope theme("default");
    const Case cases[] = {
        // Whole words only: letters, digits and "_" are word characters.
        {"interval int_x in", "...............kk"},
        {"real2 real", "......kkkk"},
        // Any letter is a word character, also beyond ASCII.
        {"\xc3\xa9int int\xc3\xa9 \xc3\xa9(", "............"},
        {"def f(x: real) real : x", "kkk.f....kkkk..kkkk...."},
        // Two quoted texts joined by "+" are one quotation (greedy).
        {"\"a\" + \"b\"", "qqqqqqqqq"},
        // Keywords and calls inside quotes take the quotation colour.
        {"let s = \"if f(\"", "kkk.....qqqqqqq"},
        // Everything after "#" is comment, quotes included.
        {"# if then else", "cccccccccccccc"},
        {"\"a # b\"", "qqqcccc"},
        {"x # \"q\" vec3(", "..ccccccccccc"},
        // A space before the parenthesis: no call.
        {"foo (x)", "......."},
        {"foo(x)", "fff..."},
        // A type used as a constructor is a keyword; the parenthesis stays plain.
        {"vec3(0.1)", "kkkk....."},
        // No construct spans lines: an unclosed quote colours nothing.
        {"\"unclosed", "........."},
        {"if a then b else c", "kk...kkkk...kkkk.."},
    };
    for (const Case& c : cases)
    {
        const Highlighted h(QString::fromUtf8(c.text));
        EXPECT_EQ(classes(h.document, kOrdinary), c.expected) << c.text;
    }
}

TEST(VSLSyntaxHighlighterTest, EachLineIsItsOwnBlockAndKeepsNoState)
{
    const ThemeScope theme("default");
    const Highlighted h(QStringLiteral("\"open\nint # \"\nx"));
    EXPECT_EQ(classes(h.document, kOrdinary, 0), ".....");
    EXPECT_EQ(classes(h.document, kOrdinary, 1), "kkk.ccc");
    EXPECT_EQ(classes(h.document, kOrdinary, 2), ".");
    for (QTextBlock b = h.document.begin(); b.isValid(); b = b.next())
        EXPECT_EQ(b.userState(), 0);
}

TEST(VSLSyntaxHighlighterTest, OnlyTheThemeNamedDarkGetsTheDarkColours)
{
    const QString text = QStringLiteral("vec3 f(x) \"s\" # c");
    const std::string want = "kkkk.f....qqq.ccc";
    {
        const ThemeScope theme("Dark");
        const Highlighted h(text);
        EXPECT_EQ(classes(h.document, kOrdinary), want) << "Dark";
    }
    {
        const ThemeScope theme("dark");
        const Highlighted h(text);
        EXPECT_EQ(classes(h.document, kDark), want) << "dark";
    }
}

TEST(VSLSyntaxHighlighterTest, AThemeChangeReachesOnlyHighlightersMadeAfterIt)
{
    const ThemeScope theme("default");
    const QString text = QStringLiteral("int f(x) # c");
    const std::string want = "kkk.f....ccc";
    const Highlighted before(text);
    Theme::setCurrentTheme("dark", "");
    before.highlighter->rehighlight();
    EXPECT_EQ(classes(before.document, kOrdinary), want);
    const Highlighted after(text);
    EXPECT_EQ(classes(after.document, kDark), want);
}
