#include "qt/shell/SlaveGUI.h"

#include <QCloseEvent>

SlaveGUI::SlaveGUI(const std::string&, const std::string&, const ArgumentParser&, QApplication*,
                   QPalette*)
    : QMainWindow(nullptr)
{
}

SlaveGUI::~SlaveGUI() = default;

void SlaveGUI::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
}

void SlaveGUI::onTimerEvent() {}
