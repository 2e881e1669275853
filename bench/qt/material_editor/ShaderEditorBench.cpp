// The shader editor's costs: colouring a 5000-line shader once, colouring after one typed key
// in the middle of it (the edited line only: the highlighter keeps no state across lines), and
// rebuilding the editor's sections for 100 parameters of the three kinds and 16 textures (each
// slot draws the checkerboard; the rows of the previous build are deleted through the event
// loop inside the timing).

#include "api/materials/ShaderParam.h"
#include "api/materials/TexCoordGenerator.h"
#include "qt/material_editor/ShaderEditorDialog.h"
#include "qt/material_editor/UIValueRecords.h"
#include "qt/material_editor/VSLSyntaxHighlighter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{

// 5000 lines in the mix of real shaders: definitions, lets, conditions, calls, quotes, comments.
QString longShader()
{
    static const char* const kLines[] = {
        "def eval(pos: vec3) vec3 :",
        "    let scale = 2.0 * noise(pos * 4.0) in  # the grain",
        "    let base = vec3(0.25, 0.5, 0.75) in",
        "    if scale > 0.5 then base * scale else vec3(scale) + base",
        "def label() int : 3 # \"quoted\" in a comment",
        "struct Pair { a : real, b : vec2 }",
        "def weight(p: vec2, k: int) real : dot(p, p) / real(k + 1)",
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

void BM_HighlightShader5000Lines(benchmark::State& state)
{
    QTextDocument document;
    document.setPlainText(longShader());
    auto* highlighter = new VSLSyntaxHighlighter(&document);
    for (auto _ : state)
        highlighter->rehighlight();
    if (document.blockCount() < 5000)
        std::abort();
}
BENCHMARK(BM_HighlightShader5000Lines)->Unit(benchmark::kMillisecond);

void BM_HighlightOneTypedKey(benchmark::State& state)
{
    QTextEdit edit;
    edit.setPlainText(longShader());
    new VSLSyntaxHighlighter(edit.document());
    QTextCursor cursor(edit.document()->findBlockByNumber(2501));
    cursor.movePosition(QTextCursor::EndOfBlock);
    bool insert = true;
    for (auto _ : state)
    {
        // A key and its removal alternate, so the text stays the same size.
        if (insert)
            cursor.insertText(QStringLiteral("x"));
        else
            cursor.deletePreviousChar();
        insert = !insert;
    }
}
BENCHMARK(BM_HighlightOneTypedKey)->Unit(benchmark::kMicrosecond);

void BM_UpdateControls100Parameters16Textures(benchmark::State& state)
{
    UIShaderRef shader = new UIShader();
    for (int i = 0; i < 100; ++i)
    {
        const Vestra::String name = Vestra::String("p" + std::to_string(i));
        if (i % 3 == 0)
            shader->params.push_back(new Vestra::RealShaderParam(name, "real", 0, 1, 0.5));
        else if (i % 3 == 1)
            shader->params.push_back(new Vestra::IntShaderParam(name, "int", 0, 10, 3));
        else
        {
            const double v[3] = {0.2, 0.4, 0.6};
            shader->params.push_back(new Vestra::Colour3ShaderParam(name, "colour", v));
        }
    }
    for (int i = 0; i < 16; ++i)
    {
        Vestra::Texture texture;
        texture.tex_coord_generation = new Vestra::UVTexCoordGenerator();
        shader->textures.push_back(texture);
    }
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
