// Quitting: the questions before the window closes, the close of the open scene that ends in the
// quit, and the window's layout kept for the next start.

#include "qt/mainwindow/MainWindow.h"

#include "driver/ProductIdentity.h"
#include "qt/editors/GroupHeader.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/shell/QtUtils.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPixmap>

bool MainWindow::confirmQuit()
{
    // 1.
    if (!Preferences::readBool(*settings, "ask_on_quit") || state != Rendering)
        return true;
    // 2.
    QMessageBox box(this);
    box.setWindowModality(Qt::WindowModal);
    box.setWindowTitle(QtUtils::toQString(getProductName()));
    box.setText(tr("Do you want to close Vestra?") + QString(18, QLatin1Char(' ')));
    box.setInformativeText("Closing Vestra will terminate the current render.");
    box.setStandardButtons(QMessageBox::Close | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Close);
    const QPixmap logo(getLogoIconPath(resourcesDirectory));
    if (!logo.isNull())
        box.setIconPixmap(logo.scaledToWidth(64, Qt::SmoothTransformation));
    // 3.
    return box.exec() == QMessageBox::Close;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window stays until the scene has been closed; the tick then quits.
    event->ignore();
    // A quit already under way is not started twice.
    if (state == ClosingScene && postCloseAction == 1)
        return;
    // Edits are not dropped without a word: the save question comes first.
    if (!askToSaveBeforeQuit())
        return;
    quitIfConfirmed();
}

void MainWindow::quitIfConfirmed()
{
    if (!confirmQuit())
        return;
    // Clears the modified mark, closes the image viewer or the scene with the quit as what
    // follows, and updates the title.
    startClose(1, QString(), false);
}

void MainWindow::saveWindowSettings()
{
    settings->setValue("mainwindow/geometry", saveGeometry());
    settings->setValue("mainwindow/windowState", saveState(0));
    for (size_t i = 0; i < groupHeaders.size(); ++i)
        if (groupHeaders[i])
            settings->setValue(groupHeaderKey(i), groupHeaders[i]->isExpanded());
    settings->setValue("mainwindow/currentRenderSettingsPageIndex", stackedWidget->currentIndex());
}
