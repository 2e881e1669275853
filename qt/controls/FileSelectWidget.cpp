/*
 * Keeps one current path in step with a line edit and a modal file dialog. A dialog result and
 * finished typing both end in filenameChanged, while a path set by the host only updates the
 * stored path and the text. The dialog's last folder lives in persistent settings, so widgets with
 * the same key share it.
 */
#include "qt/controls/FileSelectWidget.h"

#include "foundation/FileUtils.h"
#include "qt/shell/QtUtils.h"

#include <QDir>
#include <QFileDialog>
#include <QSignalBlocker>
#include <QVariant>

#include <exception>
#include <string>

FileSelectWidget::FileSelectWidget(QWidget* parent)
    : QWidget(parent), filter(tr("All files (*.*)")),
      defaultDirectory(QDir(QDir::homePath()).path()),
      settingsKey(QStringLiteral("mainwindow/lastFileSelectDir")),
      settings(QStringLiteral("Brume Technologies"), QStringLiteral("Vestra Renderer")), mode(0)
{
    setupUi(this);
}

FileSelectWidget::~FileSelectWidget() = default;

void FileSelectWidget::setMode(int new_mode)
{
    mode = new_mode;
}

void FileSelectWidget::setFilter(const QString& new_filter)
{
    filter = new_filter;
}

void FileSelectWidget::setSettingsKey(const QString& key)
{
    settingsKey = key;
}

void FileSelectWidget::setFilename(const QString& path)
{
    filename = path;
    const QSignalBlocker blocker(filePath);
    filePath->setText(path);
}

void FileSelectWidget::openFileDialog()
{
    if (mode < 0 || mode > 2)
        return;
    // Text in the field, even if not yet confirmed, wins over the remembered folder; the home
    // directory serves only while the key has no stored value.
    const QString start = !filePath->text().isEmpty()
                              ? filePath->text()
                              : settings.value(settingsKey, defaultDirectory).toString();
    QString result;
    if (mode == 2)
        result = QFileDialog::getExistingDirectory(this, QStringLiteral("Select a directory."),
                                                   start, QFileDialog::ShowDirsOnly);
    else if (mode == 1)
        result =
            QFileDialog::getSaveFileName(this, QStringLiteral("Select a file."), start, filter);
    else
        result =
            QFileDialog::getOpenFileName(this, QStringLiteral("Select a file."), start, filter);
    if (result.isNull())
        return; // cancelled

    settings.setValue(settingsKey,
                      QtUtils::toQString(FileUtils::getDirectory(QtUtils::toStdString(result))));
    settings.sync();
    setFilename(result);
    // Unlike typing, a confirmed dialog announces its result even when it equals the path already
    // held.
    emit filenameChanged(filename);
}

void FileSelectWidget::on_fileSelectButton_clicked(bool)
{
    openFileDialog();
}

bool FileSelectWidget::namesAnotherFile(const QString& typed) const
{
    // A file to be saved need not exist yet, so its text is compared without a disk lookup.
    if (mode == 1)
        return typed != filename;
    try
    {
        return FileUtils::findActualPath(QtUtils::toStdString(typed)) !=
               FileUtils::findActualPath(QtUtils::toStdString(filename));
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
    }
    catch (const std::exception&)
    {
    }
    // Either path cannot be looked up (it does not exist, or its folder cannot be listed).
    return typed != filename;
}

void FileSelectWidget::on_filePath_editingFinished()
{
    const QString typed = filePath->text();
    // Return and a later loss of focus can both finish the same edit; the second time the text
    // equals the filename and nothing is emitted.
    if (!namesAnotherFile(typed))
        return;
    filename = typed;
    emit filenameChanged(filename);
}
