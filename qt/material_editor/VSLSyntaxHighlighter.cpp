/*
 * Builds an ordered list of patterns with their formats once, in the constructor, and runs the
 * whole list over each line that Qt asks to have coloured. The order of the list is the
 * precedence, since a later setFormat replaces an earlier one.
 */
#include "qt/material_editor/VSLSyntaxHighlighter.h"

#include "qt/shell/Theme.h"

#include <QBrush>
#include <QColor>

VSLSyntaxHighlighter::VSLSyntaxHighlighter(QTextDocument* parent) : QSyntaxHighlighter(parent)
{
    QBrush function_brush(Qt::blue);
    QBrush keyword_brush(Qt::darkBlue);
    const QBrush quotation_brush(Qt::darkRed);
    QBrush comment_brush(Qt::darkGreen);
    if (Theme::getCurrentThemeName() == "dark")
    {
        function_brush = QBrush(QColor(130, 150, 255));
        keyword_brush = QBrush(QColor(80, 150, 255));
        comment_brush = QBrush(QColor(100, 160, 100));
    }

    // A rule holds a copy of its format, so each format is completed before it is appended.
    functionFormat.setFontItalic(true);
    functionFormat.setForeground(function_brush);
    // The lookahead leaves the bracket uncoloured. In "if(x)" this rule takes "if" first, then the
    // keyword rule replaces its format, italics included.
    highlightingRules.append(
        {QRegularExpression(QStringLiteral("\\b[A-Za-z0-9_]+(?=\\()")), functionFormat});

    keywordFormat.setForeground(keyword_brush);
    keywordFormat.setFontWeight(75);
    static const char* const kKeywords[] = {"vec3", "real", "vec2", "int",  "bool", "struct",
                                            "def",  "let",  "in",   "if",   "then", "else"};
    for (const char* word : kKeywords)
        highlightingRules.append(
            {QRegularExpression(QStringLiteral("\\b") + QLatin1String(word) +
                                QStringLiteral("\\b")),
             keywordFormat});

    quotationFormat.setForeground(quotation_brush);
    highlightingRules.append({QRegularExpression(QStringLiteral("\".*\"")), quotationFormat});

    singleLineCommentFormat.setForeground(comment_brush);
    // Last in the list, so a "#" inside quotes also starts comment colour, up to the end of the
    // line.
    highlightingRules.append(
        {QRegularExpression(QStringLiteral("#[^\n]*")), singleLineCommentFormat});

    // Word boundaries as the language's text sees them: any letter or digit is a word character,
    // so a keyword glued to an accented letter is no keyword. Every line of the document runs
    // all fifteen: compiled once, not after some uses.
    for (HighlightingRule& rule : highlightingRules)
    {
        rule.pattern.setPatternOptions(QRegularExpression::UseUnicodePropertiesOption);
        rule.pattern.optimize();
    }
}

void VSLSyntaxHighlighter::highlightBlock(const QString& text)
{
    for (const HighlightingRule& rule : highlightingRules)
    {
        QRegularExpressionMatchIterator it = rule.pattern.globalMatch(text);
        while (it.hasNext())
        {
            const QRegularExpressionMatch match = it.next();
            // An empty match has no characters to colour.
            if (match.capturedLength() > 0)
                setFormat(match.capturedStart(), match.capturedLength(), rule.format);
        }
    }
    // Qt recolours the next line when a line's state changes; with the same state for every line,
    // an edit stays within its own.
    setCurrentBlockState(0);
}
