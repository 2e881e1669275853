// The main function of the GUI's benchmarks: the program's application object first, then
// Google Benchmark.

#include "qt/shell/VestraApplication.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QStyleFactory>

#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // An unset or empty variable falls back to offscreen, while a value the caller has set is
    // kept. It must be settled before the application object exists, because Qt picks its platform
    // plugin then.
    if (!platform || !*platform)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QLocale::setDefault(QLocale::c());
    // Constructed before Benchmark's parsing, so that Qt's own options are not reported as
    // unrecognized.
    VestraApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setFont(QFont("DejaVu Sans", 9));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
