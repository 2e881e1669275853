#pragma once

#include "api/host/Reference.h"
#include "api/host/Vector.h"
#include "foundation/ArgumentParser.h"
#include "host/HostMessages.h"
#include "ui_SlaveGUI.h"

#include <QMainWindow>

#include <fstream>
#include <string>

class QApplication;
class QCloseEvent;
class QPalette;
class QSettings;
class QTimer;

namespace Vestra
{
class NetworkSlave;
class VestraContext;
}

// The window of the network-slave mode ("-n s"): the process renders for a network master
// through a NetworkSlave of its own engine context, and the window shows the slave's log, which
// also goes to "log.txt" in the application-data folder. Closing the window ends the slave.
//
// A start that fails (the engine's start-up, or the slave refusing its options) shows its error
// once and leaves an idle window: no timer, no log file, no preferences, no theme.
class SlaveGUI : public QMainWindow, public Ui_SlaveGUIMainWindow
{
    Q_OBJECT

public:
    SlaveGUI(const std::string& resources_dir, const std::string& app_data_dir,
             const ArgumentParser& args, QApplication* app, QPalette* default_palette);
    // Ends the slave (which joins its engine threads), then the context, then the process's
    // engine services.
    ~SlaveGUI() override;

    // What the timer does with the slave's queued messages, in order: a log text goes to the log
    // file as it is and to the view without one trailing line feed; an error goes to the file as
    // "Error: " + text and a line feed, flushed at once. The file is flushed after each batch,
    // so that a slave ended by a signal leaves its lines. After the batch one error box shows
    // the first error, unless a box is already open (the timer keeps firing inside it): those
    // errors are in the file only. Other messages are ignored.
    void handleMessages(const Vestra::Vector<Vestra::Reference<Vestra::MessageInterface>>& messages);

    // Whether the slave started (the timer runs).
    bool isSlaveRunning() const { return timer != nullptr; }

protected:
    // Stores the geometry under "slavegui/geometry" after a successful start.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onTimerEvent();

private:
    void applyTheme();

    Vestra::Reference<Vestra::VestraContext> context;
    Vestra::Reference<Vestra::NetworkSlave> networkSlave;
    QTimer* timer = nullptr;
    std::string resourcesDirectory;
    QSettings* settings = nullptr;
    std::ofstream logFile;
    QApplication* application;
    QPalette* defaultPalette;
    bool globalsStarted = false;
    bool errorBoxOpen = false;
};
