#pragma once

#include "driver/AppSettings.h"
#include "ui_MainOptionsDialog.h"

#include <QDialog>

#include <string>
#include <vector>

class QSettings;

// The preferences dialog. It shows two stores when it opens and writes both on OK: the main
// window's preferences (interface, overlays, auto-save, the OpenGL preview, camera control, the
// theme) and the application settings file shared with the engine and the console program
// (network manager, master search, custom folders, image-saving options). Cancel writes
// nothing. Clearing the cache, revealing the render folder and the warning about a loopback
// network-manager host act at once, whatever the user then chooses.
//
// Absent or unreadable preferences show the values the main window uses for them; values outside
// a control's range show, and are saved, clamped. Theme names come only from the listing of the
// resources' theme folders.
class MainOptionsDialog : public QDialog, public Ui_MainOptionsDialog
{
    Q_OBJECT

public:
    // The store is the main window's and is not owned. Reading errors are shown in an error box;
    // the dialog then opens with the defaults.
    MainOptionsDialog(QSettings* settings, const std::string& resources_dir,
                      const std::string& app_data_dir);

    // The theme folders listed when the dialog opened, in the combo box's order.
    const std::vector<std::string>& getThemeNames() const { return themeNames; }

private slots:
    // Saves both stores; runs after accept().
    void accepted();
    void customCacheDirCheckBoxChanged(bool checked);
    void customAutoSaveRenderDirCheckboxChanged(bool checked);
    void on_clearCachePushButton_clicked();
    void on_showRenderFolderPushButton_clicked();
    void on_imageSavingOptionsResetButton_clicked();
    void on_networkManagerHostnameLineEdit_editingFinished();

private:
    void showPreferences();
    void listThemes();
    void showAppSettings();
    void savePreferences();

    AppSettings appSettings;
    QSettings* settings; // not owned
    std::string resourcesDirectory;
    std::string appDataDirectory;
    std::vector<std::string> themeNames;
};
