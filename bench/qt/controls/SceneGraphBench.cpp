// The scene-graph panel and the link field over a scene of 10^4 nodes, on the GUI thread: one
// keystroke in the search field (the filter over every row, then the tree painted), a new root
// (model, proxy and filters made, the tree painted), and one search of a link field, which
// stops at 64 matches or visits the whole graph when fewer match.

#include "qt/controls/LinkField.h"
#include "qt/controls/SceneGraphWidget.h"
#include "tests/qt/controls/SceneGraphFixtures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

#include <benchmark/benchmark.h>

namespace
{

const int kNodes = 10000;

void paintTree(SceneGraphWidget& panel)
{
    panel.sceneGraphTreeView->viewport()->repaint();
}

} // namespace

// Alternately types "m" into the empty field (every row passes) or "t" after "ma" ("mat": the
// quarter that are materials) and takes the character back, so that each iteration is one
// keystroke whose filter runs over all 10^4 rows.
static void BM_SceneGraphKeystroke(benchmark::State& state)
{
    guitest::RootRef root = guitest::makeLargeScene(kNodes);
    SceneGraphWidget panel;
    panel.resize(300, 800);
    panel.show();
    panel.setRoot(root);
    QLineEdit* edit = panel.textFilter->searchBoxLineEdit;
    const bool narrow = state.range(0) != 0;
    if (narrow)
        QTest::keyClicks(edit, "ma");
    paintTree(panel);
    bool typed = false;
    for (auto _ : state)
    {
        if (typed)
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClick(edit, narrow ? 't' : 'm');
        typed = !typed;
        paintTree(panel);
    }
    state.SetLabel(narrow ? "\"ma\" <-> \"mat\"" : "\"\" <-> \"m\"");
}
BENCHMARK(BM_SceneGraphKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_SceneGraphSetRoot(benchmark::State& state)
{
    guitest::RootRef root = guitest::makeLargeScene(kNodes);
    SceneGraphWidget panel;
    panel.resize(300, 800);
    panel.show();
    for (auto _ : state)
    {
        panel.setRoot(root);
        paintTree(panel);
        state.PauseTiming();
        panel.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SceneGraphSetRoot)->Unit(benchmark::kMillisecond);

// "mat" finds 64 materials among the first 256 nodes; "zzz" none, after visiting all of them.
static void BM_LinkFieldSearch(benchmark::State& state)
{
    guitest::RootRef root = guitest::makeLargeScene(kNodes);
    LinkField field;
    field.init(-1, root, {3, 7});
    const QString text = state.range(0) ? QStringLiteral("zzz") : QStringLiteral("mat");
    for (auto _ : state)
        emit field.lineEdit->textEdited(text);
    state.SetLabel(state.range(0) ? "no match: the whole graph" : "64 matches");
}
BENCHMARK(BM_LinkFieldSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
