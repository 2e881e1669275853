// The shader editor's costs: colouring a 5000-line shader once, colouring after one typed key
// in the middle of it (the edited line only: the highlighter keeps no state across lines), and
// rebuilding the editor's sections for 100 parameters of the three kinds and 16 textures (each
// slot draws the checkerboard; the rows of the previous build are deleted through the event
// loop inside the timing).

#include "qt/material_editor/ShaderEditorDialog.h"
#include "qt/material_editor/UIValueRecords.h"
#include "qt/material_editor/VSLSyntaxHighlighter.h"
#include "tests/qt/material_editor/ShaderEditorFixtures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{

// 5000 lines in the mix of real shaders: definitions, lets, conditions, calls, quotes, comments.
QString longShader()
{
    static const char* const kLines[] = {
        "def eval(vec3 pos) vec3 :",
        "    let scale = 2.0 * noise(pos * 4.0) in  # the grain",
        "    let base = vec3(0.25, 0.5, 0.75) in",
        "    if scale > 0.5 then base * scale else vec3(scale) + base",
        "def label() int : 3 # \"quoted\" in a comment",
        "struct Pair { a : real, b : vec2 }",
        "def weight(vec2 p, int k) real : dot(p, p) / real(k + 1)",
        "",
    };
    QString text;
    for (int i = 0; i < 5000; ++i)
    {
        text += QString::fromLatin1(kLines[i % 8]);
        text += QLatin1Char('\n');
    }
    return text;
}

// The colouring itself: the document without a view, so that no line is laid out. The
// highlighter's first, delayed colouring runs before the timing; after it every change is
// coloured at once.
struct Highlighted
{
    Highlighted()
    {
        document.setPlainText(longShader());
        highlighter = new VSLSyntaxHighlighter(&document);
        QCoreApplication::processEvents();
    }
    QTextDocument document;
    VSLSyntaxHighlighter* highlighter; // owned by the document
};

void BM_HighlightShader5000Lines(benchmark::State& state)
{
    Highlighted h;
    for (auto _ : state)
        h.highlighter->rehighlight();
    if (h.document.blockCount() < 5000)
        std::abort();
}
BENCHMARK(BM_HighlightShader5000Lines)->Unit(benchmark::kMillisecond);

// One key typed after the "let" of line 2497 ("lett" is no keyword) and taken back, in turn, in
// the editor's text edit, which lays the line out again. Argument 1: with the highlighter;
// 0: without, the text edit's own cost, which the highlighter's share is measured against.
void BM_HighlightOneTypedKey(benchmark::State& state)
{
    QTextEdit edit;
    QTextDocument* document = edit.document();
    document->setPlainText(longShader());
    if (state.range(0) == 1)
        new VSLSyntaxHighlighter(document);
    edit.show();
    QCoreApplication::processEvents();
    const QTextBlock block = document->findBlockByNumber(2497);
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 7);
    bool insert = true;
    for (auto _ : state)
    {
        if (insert)
            cursor.insertText(QStringLiteral("t"));
        else
            cursor.deletePreviousChar();
        insert = !insert;
    }
    if (state.range(0) == 0)
        return;
    // The key was coloured at once: after an odd count the word has lost its keyword format.
    bool keyword = false;
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        if (range.start == 4 && range.format.fontWeight() == 75)
            keyword = true;
    if (keyword != insert)
        std::abort();
}
BENCHMARK(BM_HighlightOneTypedKey)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_UpdateControls100Parameters16Textures(benchmark::State& state)
{
    const UIShaderRef shader = shadereditortest::shaderWithParameters(100, 16);
    ShaderEditorDialog dialog(nullptr, 0, 1);
    dialog.setShader(shader);
    dialog.show();
    QCoreApplication::processEvents();
    for (auto _ : state)
    {
        dialog.rebuildParameterControls();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (dialog.parameter_layout->count() != 300 || dialog.texture_controls_layout->count() != 16)
        std::abort();
}
BENCHMARK(BM_UpdateControls100Parameters16Textures)->Unit(benchmark::kMillisecond);

} // namespace
