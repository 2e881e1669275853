// The main window's preferences file is the user's to edit: any bytes. Each input is written as
// the INI file of the preferences store; the eight preferences the window writes are read back
// through Preferences, with the other values the window's set-up reads (the mouse sensitivity,
// the recent files, the headers, the page and the theme), and the saved geometry and dock layout
// are restored on a window with docks and a tool bar, as the window's constructor does. Nothing
// may crash, a number read is always finite, and a key that does not hold a value of its kind
// reads as its default.

#include "qt/mainwindow/Preferences.h"

#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{

// Never destroyed: tearing Qt down among the program's static destructors crashes it.
QApplication* app = nullptr;
QTemporaryDir* dir = nullptr;
QMainWindow* window = nullptr;

void setUp()
{
    if (app)
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_mainwindowpreferences";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    dir = new QTemporaryDir;
    window = new QMainWindow;
    window->setObjectName("MainWindow");
    for (const char* name : {"left", "right"})
    {
        auto* dock = new QDockWidget(name, window);
        dock->setObjectName(name);
        window->addDockWidget(QString(name) == "left" ? Qt::LeftDockWidgetArea : Qt::RightDockWidgetArea, dock);
    }
    window->addToolBar("tools")->setObjectName("tools");
}

void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUp();
    const QString path = dir->path() + "/preferences.conf";
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QSettings settings(path, QSettings::IniFormat);
    for (const char* key : {"ask_on_quit", "ask_on_scene_close", "gl_draw_wireframe", "mouse_invert",
                            "invert_sideways_movement"})
    {
        const bool b = Preferences::readBool(settings, key);
        const QString text = settings.value(key).toString().trimmed().toLower();
        if (text != "true" && text != "false" && text != "1" && text != "0" &&
            settings.value(key).type() != QVariant::Bool)
            check(b == Preferences::defaultValue(key).toBool());
    }
    for (const char* key : {"gl_max_tex_res", "mouse_sensitivity"})
    {
        bool ok = false;
        settings.value(key).toString().trimmed().toInt(&ok);
        const int i = Preferences::readInt(settings, key);
        if (!ok)
            check(i == Preferences::defaultValue(key).toInt());
    }
    check(std::isfinite(Preferences::readDouble(settings, "image_save_period")));

    // What the window's set-up reads besides the eight.
    const int sensitivity = Preferences::readMouseSensitivity(settings);
    check(sensitivity >= Preferences::kMinMouseSensitivity &&
          sensitivity <= Preferences::kMaxMouseSensitivity);
    const QStringList recent = Preferences::readRecentFiles(settings);
    check(recent.size() <= Preferences::kMaxRecentFiles);
    for (const QString& path : recent)
        check(!path.isEmpty());
    for (const char* key : {"show_fps", "mainwindow/compositingGroupChecked", "gl_draw_textures"})
    {
        const bool fallback = size % 2 == 0;
        const QVariant v = settings.value(key);
        const bool b = Preferences::readBool(settings, key, fallback);
        if (!v.isValid())
            check(b == fallback);
    }
    if (!settings.contains("mainwindow/currentRenderSettingsPageIndex"))
        check(Preferences::readInt(settings, "mainwindow/currentRenderSettingsPageIndex", 0) == 0);
    const QString theme = Preferences::readString(settings, "theme", "none");
    if (settings.value("theme").type() != QVariant::String)
        check(theme == "none");

    window->restoreGeometry(settings.value("mainwindow/geometry").toByteArray());
    window->restoreState(settings.value("mainwindow/windowState").toByteArray(), 0);
    return 0;
}
