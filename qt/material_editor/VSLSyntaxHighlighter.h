#pragma once

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QVector>

class QTextDocument;

// A pattern and the format of the characters it matches.
struct HighlightingRule
{
    QRegularExpression pattern;
    QTextCharFormat format;
};

// Colours shading-language source line by line: calls (a word directly followed by "("), the
// five type names and seven keywords as whole words, double-quoted text (first to last quote of
// the line) and "#" comments, applied in that order so that a later rule wins where two overlap.
// Nothing spans lines. The colours are those of the theme current at construction ("dark" has
// its own three); a later change of theme does not reach an existing highlighter.
class VSLSyntaxHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    // The document becomes the parent and deletes the highlighter.
    explicit VSLSyntaxHighlighter(QTextDocument* parent);

protected:
    void highlightBlock(const QString& text) override;

private:
    QVector<HighlightingRule> highlightingRules;

    QTextCharFormat keywordFormat;
    QTextCharFormat singleLineCommentFormat;
    QTextCharFormat quotationFormat;
    QTextCharFormat functionFormat;
};
