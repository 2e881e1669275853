#include "api/host/Lock.h"
#include "qt/renderview/CurveEditorWidget.h"
#include "tests/qt/renderview/CurveScene.h"

#include <QApplication>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

namespace
{

// A shown 400 by 400 editor of the scene's overall curve (five points), under the root's mutex.
struct ShownEditor
{
    ShownEditor()
    {
        editor.setCurve(scene.settings->colour_curves->overall, &scene.root->getMutex());
        editor.resize(400, 400);
        editor.show();
        QApplication::processEvents();
    }

    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, pos, editor.mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&editor, &event);
    }

    guitest::CurveScene scene;
    CurveEditorWidget editor;
};

} // namespace

// One repaint of the whole editor: the picture recorded (background, grid, axes, 200 curve
// segments, five points) and drawn into the window's backing store.
static void BM_CurveEditorRepaint400(benchmark::State& state)
{
    ShownEditor shown;
    for (auto _ : state)
        shown.editor.repaint();
}
BENCHMARK(BM_CurveEditorRepaint400)->Unit(benchmark::kMillisecond);

// One step of a drag: the point moved under the mutex, the spline rebuilt, the announcement and
// the repaint. The point goes back and forth across its neighbours, so that some steps re-sort.
static void BM_CurveEditorDragStep(benchmark::State& state)
{
    ShownEditor shown;
    shown.send(QEvent::MouseButtonPress, QPoint(200, 200), Qt::LeftButton, Qt::LeftButton);
    int k = 0;
    for (auto _ : state)
    {
        const int phase = k++ % 100;
        const int x = 40 + (phase < 50 ? phase : 100 - phase) * 6;
        shown.send(QEvent::MouseMove, QPoint(x, 200), Qt::NoButton, Qt::LeftButton);
        shown.editor.repaint();
    }
    shown.send(QEvent::MouseButtonRelease, QPoint(200, 200), Qt::LeftButton, Qt::NoButton);
}
BENCHMARK(BM_CurveEditorDragStep)->Unit(benchmark::kMillisecond);
