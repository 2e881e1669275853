// The network-slave window and the clients table: a burst of 10^4 log lines through the window's
// message handling (view and log file), one refresh of the clients table at the master's limit of
// 64 slaves (the model's reset and the view's repaint), and the processor time an idle slave
// window takes while it waits for a master (the whole process: window, timer and the slave's
// engine threads). The preferences and the application-data folder are private to the run.

#include "bench/ProcessCpuTime.h"
#include "bench/qt/PrivateBenchStore.h"
#include "driver/NetworkRendering.h"
#include "driver/ProcessGlobals.h"
#include "host/HostMessages.h"
#include "networking/NetworkClientDriver.h"
#include "qt/shell/ApplicationGlobals.h"
#include "qt/shell/ClientTableModel.h"
#include "qt/shell/SlaveGUI.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/MainWindowFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{

void destroyMessage(Vestra::InterfaceBase* object)
{
    delete object;
}

using PrivateStore = PrivateBenchStore;

// A slave window as the program makes it; master empty: it waits for discovery.
std::unique_ptr<SlaveGUI> openSlaveWindow(const PrivateStore& store, const QString& master)
{
    guitest::useTestApplicationAsProgram();
    if (getGlobalsInitCount() == 0)
        registerNetworkRendering();
    QStringList args = {"-n", "s", "-t", "1"};
    if (!master.isEmpty())
        args << "-h" << master;
    return std::make_unique<SlaveGUI>(guitest::resourcesDir().toStdString(),
                                      store.app_data.path().toStdString(),
                                      guitest::programArguments(args), qApp, &defaultPalette);
}

void BM_SlaveWindowTenThousandLogLines(benchmark::State& state)
{
    PrivateStore store;
    // A port nobody listens on, and the timer stopped: only the burst reaches the window.
    std::unique_ptr<SlaveGUI> window = openSlaveWindow(store, "127.0.0.1:9");
    if (QTimer* timer = window->findChild<QTimer*>())
        timer->stop();
    window->show();
    Vestra::Vector<Vestra::Reference<Vestra::MessageInterface>> burst;
    for (int i = 0; i < 10000; ++i)
        burst.push_back(Vestra::Reference<Vestra::MessageInterface>(new Vestra::LogMessage(
            &destroyMessage,
            Vestra::String("Received frame " + std::to_string(i) +
                           " from master: 16384 samples, 0.52 s, 31.5k samples/s\n"))));
    for (auto _ : state)
        window->handleMessages(burst);
    state.SetItemsProcessed(state.iterations() * 10000);
    window.reset();
}
BENCHMARK(BM_SlaveWindowTenThousandLogLines)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ClientTableRefresh64Rows(benchmark::State& state)
{
    ClientTableModel model;
    QTreeView view;
    view.setModel(&model);
    view.resize(500, 800);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        state.SkipWithError("the view was not exposed");
    for (int i = 0; i < 64; ++i)
        model.addClient(Vestra::ClientConnectedMessage(
            &destroyMessage, Vestra::String("[::ffff:10.0.0." + std::to_string(i) + "]:40000"),
            Vestra::String("render node " + std::to_string(i) + ", 32 threads"), 0.0f));
    float rate = 1000.0f;
    for (auto _ : state)
    {
        rate += 1000.0f;
        model.addClient(Vestra::ClientConnectedMessage(
            &destroyMessage, Vestra::String("[::ffff:10.0.0.63]:40000"),
            Vestra::String("render node 63, 32 threads"), rate));
        view.viewport()->repaint();
    }
}
BENCHMARK(BM_ClientTableRefresh64Rows)->Unit(benchmark::kMicrosecond);

// Per cent of one core, over 3 s of the event loop, after 1 s to settle.
void BM_IdleSlaveWindowCpu(benchmark::State& state)
{
    PrivateStore store;
    std::unique_ptr<SlaveGUI> window = openSlaveWindow(store, QString());
    window->show();
    QTest::qWait(1000);
    for (auto _ : state)
    {
        const double cpu_before = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(3000);
        const double seconds = (double)wall.nsecsElapsed() * 1e-9;
        state.counters["cpu_percent_of_one_core"] =
            100.0 * (processCpuSeconds() - cpu_before) / seconds;
        state.SetIterationTime(seconds);
    }
    window.reset();
}
BENCHMARK(BM_IdleSlaveWindowCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
