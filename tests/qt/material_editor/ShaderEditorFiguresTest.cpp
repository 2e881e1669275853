// The shader editor near the sizes of its speed targets, checked for what it shows there; the
// times are printed, not judged: speed is judged by the benchmarks
// (bench/qt/material_editor/ShaderEditorBench.cpp), which take the full sizes. The sanitised
// test tree unwinds the stack of every allocation, about a millisecond per coloured line, so the
// shader here has 200 lines (the benchmark 5000): colouring it once, one typed key in its
// middle (which recolours its own line only), and rebuilding the editor's sections for 100
// parameters and 16 textures.

#include "qt/material_editor/ShaderEditorDialog.h"
#include "qt/material_editor/VSLSyntaxHighlighter.h"
#include "tests/qt/material_editor/ShaderEditorFixtures.h"
#include "tests/qt/support/Wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

// Whether the first characters of the block carry a bold (keyword) format.
bool startsWithKeyword(const QTextBlock& block)
{
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        if (range.start == 0 && range.format.fontWeight() == 75)
            return true;
    return false;
}

} // namespace

TEST(ShaderEditorFiguresTest, HighlightingAndRebuildingAtTheirTargetSizes)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += i % 2 ? QStringLiteral("real x = f(1.0) # \"note\"\n")
                      : QStringLiteral("let y = vec3(0.5) in y\n");
    QTextDocument document;
    document.setPlainText(text);
    // A document reports its changes, and so gets them coloured, only once it has a layout (the
    // editor's text edit gives it one).
    document.documentLayout();
    auto* highlighter = new VSLSyntaxHighlighter(&document);
    // The first colouring waits for the event loop.
    QCoreApplication::processEvents();
    const double whole_ms = guitest::medianOfFiveMs([&] { highlighter->rehighlight(); });
    ASSERT_GE(document.blockCount(), 200);
    EXPECT_TRUE(startsWithKeyword(document.findBlockByNumber(198)));

    // A key that turns the line's first word from "let" into "lett" takes its colour away.
    QTextCursor cursor(document.findBlockByNumber(100));
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
    bool insert = true;
    const double key_ms = guitest::medianOfFiveMs(
        [&]
        {
            if (insert)
                cursor.insertText(QStringLiteral("t"));
            else
                cursor.deletePreviousChar();
            insert = !insert;
        });
    // Five steps: the last one typed the key.
    EXPECT_FALSE(startsWithKeyword(document.findBlockByNumber(100)));
    EXPECT_TRUE(startsWithKeyword(document.findBlockByNumber(102)));

    const UIShaderRef shader = shadereditortest::shaderWithParameters(100, 16);
    ShaderEditorDialog dialog(nullptr, 0, 1);
    dialog.setShader(shader);
    dialog.show();
    QCoreApplication::processEvents();
    const double rebuild_ms = guitest::medianOfFiveMs(
        [&]
        {
            dialog.rebuildParameterControls();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    EXPECT_EQ(dialog.parameter_layout->count(), 300);
    EXPECT_EQ(dialog.texture_controls_layout->count(), 16);
    EXPECT_EQ(dialog.parameterWidget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)
                  .size(),
              300);

    std::printf("Shader editor figures (median of 5, this build): highlighting 200 lines %.1f ms, "
                "one key %.3f ms, updateControls with 100 parameters and 16 textures %.1f ms\n",
                whole_ms, key_ms, rebuild_ms);
}
