#pragma once

#include "foundation/ArgumentParser.h"

#include <QMainWindow>

#include <string>

class QApplication;
class QCloseEvent;
class QPalette;

// The window of the network-slave mode ("-n s"): the slave's status and its log.
class SlaveGUI : public QMainWindow
{
    Q_OBJECT

public:
    SlaveGUI(const std::string& resources_dir, const std::string& app_data_dir,
             const ArgumentParser& args, QApplication* app, QPalette* default_palette);
    ~SlaveGUI() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onTimerEvent();
};
