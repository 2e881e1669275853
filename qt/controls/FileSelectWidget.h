#pragma once

#include "ui_FileSelectWidget.h"

#include <QSettings>
#include <QString>
#include <QWidget>

// The GUI's path field: a line edit and a "Browse" button that opens a file dialog, in one of
// three modes (0 open a file, 1 save a file, 2 choose a directory; any other mode makes the
// button do nothing). A confirmed dialog writes the directory of its result to the GUI's
// preferences under the settings key, and the next dialog with that key starts there.
//
// filenameChanged reports a new path chosen in the dialog or typed. A typed path counts as new
// in save mode when its text differs; in the other modes when it names another file on disk
// (compared by canonical path: letter case, backslashes, relative paths and symbolic links do
// not make another file), or, when either path cannot be looked up, when its text differs.
// setFilename never emits, so a host that fills the widget sees no echo.
class FileSelectWidget : public QWidget, public Ui_FileSelectWidget
{
    Q_OBJECT

public:
    explicit FileSelectWidget(QWidget* parent = nullptr);
    ~FileSelectWidget() override;

    void setMode(int mode);
    void setFilter(const QString& filter);
    void setSettingsKey(const QString& key);

    QString getFilename() const { return filename; }
    void setFilename(const QString& path);

public slots:
    void openFileDialog();

signals:
    // The argument is the widget's own filename (read-only: a receiver cannot change it).
    void filenameChanged(const QString& filename);

private slots:
    void on_fileSelectButton_clicked(bool checked);
    void on_filePath_editingFinished();

private:
    // Whether the typed text names another file than the current filename.
    bool namesAnotherFile(const QString& typed) const;

    QString filename;
    QString filter;
    QString defaultDirectory;
    QString settingsKey;
    QSettings settings;
    int mode;
};
