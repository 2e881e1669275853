// The main window's construction and destruction, as the program's start-up and exit pay them
// (without the set-up that follows construction). The preferences and the application-data
// folder are private to the run.

#include "tests/qt/mainwindow/MainWindowFixture.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

struct PrivateStore
{
    PrivateStore()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    }
    QTemporaryDir config;
    QTemporaryDir app_data;
};

} // namespace

static void BM_MainWindowConstruction(benchmark::State& state)
{
    PrivateStore store;
    for (auto _ : state)
    {
        auto window = guitest::makeMainWindow(store.app_data.path().toStdString());
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MainWindowConstruction)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_MainWindowDestruction(benchmark::State& state)
{
    PrivateStore store;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto window = guitest::makeMainWindow(store.app_data.path().toStdString());
        QCoreApplication::processEvents();
        state.ResumeTiming();
        window.reset();
    }
}
BENCHMARK(BM_MainWindowDestruction)->Unit(benchmark::kMillisecond)->Iterations(10);
