// The shader editor shows shaders read from scene and material files: any program text, any
// parameter values (not finite, a minimum above the maximum, empty ranges), any names and
// texture paths, and a stored window geometry of any bytes. Each input fills an editor with
// such a shader, colours its text, builds its rows twice (the second time deleting the first
// rows through the event loop) and moves every value widget once, as a user would. Nothing may
// crash, and no warning may come out of Qt (every warning aborts here).
//
// Input: the geometry (a length byte and its bytes), the parameter count (a byte, at most 12),
// per parameter a kind byte (0 real, 1 int, 2 colour, others unknown), a name (a length byte
// and its bytes) and three 8-byte values (real: min, max, value; int: the low 32 bits of each;
// colour: the components), the texture count (a byte, at most 4) with one path each (a length
// byte and its bytes); the rest is the program text.

#include "api/materials/ShaderParam.h"
#include "api/materials/TexCoordGenerator.h"
#include "fuzz/FuzzBytes.h"
#include "qt/controls/RealControl.h"
#include "qt/material_editor/ShaderEditorDialog.h"
#include "qt/shell/QtUtils.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QSpinBox>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::string readText(FuzzBytes& in)
{
    const int length = in.byte();
    std::string s;
    for (int i = 0; i < length; ++i)
        s.push_back(static_cast<char>(in.byte()));
    return s;
}

void abortOnWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    fprintf(stderr, "Qt: %s\n", text.toLocal8Bit().constData());
    abort();
}

// Never destroyed: tearing Qt down among the program's static destructors crashes it.
QApplication* app = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = new QApplication(*argc, *argv);
    qInstallMessageHandler(abortOnWarning);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzBytes in{data, size};
    const std::string geometry = readText(in);
    UIShaderRef shader = new UIShader();
    const int params = in.byte() % 13;
    for (int i = 0; i < params; ++i)
    {
        const int kind = in.byte() % 4;
        const Vestra::String name(readText(in));
        const double a = in.d(), b = in.d(), c = in.d();
        Vestra::Reference<Vestra::ShaderParam> param;
        if (kind == 0)
            param = new Vestra::RealShaderParam(name, name, a, b, c);
        else if (kind == 1)
        {
            int32_t ia, ib, ic;
            std::memcpy(&ia, &a, sizeof ia);
            std::memcpy(&ib, &b, sizeof ib);
            std::memcpy(&ic, &c, sizeof ic);
            param = new Vestra::IntShaderParam(name, name, ia, ib, ic);
        }
        else
        {
            const double v[3] = {a, b, c};
            param = new Vestra::Colour3ShaderParam(name, name, v);
        }
        shader->params.push_back(param);
    }
    const int textures = in.byte() % 5;
    for (int i = 0; i < textures; ++i)
    {
        Vestra::Texture texture;
        texture.path = Vestra::String(readText(in));
        texture.tex_coord_generation = new Vestra::UVTexCoordGenerator();
        shader->textures.push_back(texture);
    }
    shader->shader.assign(reinterpret_cast<const char*>(in.p), in.n);

    ShaderEditorDialog dialog(nullptr, 0, 1);
    QtUtils::restoreSavedGeometry(&dialog, QByteArray(geometry.data(), int(geometry.size())));
    dialog.setShader(shader);
    dialog.rebuildParameterControls();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int r = 0; r < dialog.parameter_layout->rowCount(); ++r)
    {
        QLayoutItem* item = dialog.parameter_layout->itemAtPosition(r, 2);
        if (!item)
            continue;
        if (auto* control = qobject_cast<RealControl*>(item->widget()))
            control->realSlider->setValue(control->realSlider->maximum() / 2);
        else if (auto* spin = qobject_cast<QSpinBox*>(item->widget()))
            spin->stepUp();
    }
    return 0;
}
