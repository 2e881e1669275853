/*
 * Packs and unpacks Vestra files for the user, from the file dialogs to the closing message. The
 * work runs as one task on a single worker thread, while the GUI thread loops to move a progress
 * dialog. Progress crosses between the threads through a queue that lives for one run. Failure
 * comes back in a string owned by the interactive function, which reads it only after the task has
 * ended; an empty string means success.
 */
#include "qt/shell/ScenePacking.h"

#include "api/files/VestraScenePacker.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/TaskManager.h"
#include "qt/mainwindow/ExceptionText.h"
#include "qt/shell/GuiThreadMessages.h"
#include "qt/shell/QtUtils.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace
{

// QSettings cannot be copied, so returning it by value relies on C++17 building the object
// directly in the caller's variable.
QSettings preferences()
{
    return QSettings("Brume Technologies", "Vestra Renderer");
}

QString folderOf(const QString& path)
{
    return QtUtils::toQString(FileUtils::getDirectory(QtUtils::toStdString(path)));
}

// Runs the task behind a progress dialog with this label and gives the dialog back at 1000; the
// caller keeps it while it shows the result.
std::unique_ptr<QProgressDialog> runWithProgress(QWidget* parent, const QString& label,
                     const std::function<RefPtr<Vestra::Task>(PackingMessageQueue*)>& make_task)
{
    // 2.
    std::unique_ptr<QProgressDialog> dialog(new QProgressDialog(label, "Abort", 0, 1000, parent));
    dialog->setWindowTitle(label);
    dialog->setWindowModality(Qt::WindowModal);
    // Takes away the "Abort" button made by the constructor: the loop below never asks whether the
    // user cancelled, so the button would promise something that does not happen.
    dialog->setCancelButton(nullptr);
    // At its maximum the dialog would reset itself to -1 and close: it stays at 1000 while the
    // result is shown.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setMinimumHeight(140);
    dialog->setMinimumWidth(400);
    dialog->setValue(1);
    // 3, 4.
    PackingMessageQueue queue;
    {
        // Declared after the queue and therefore destroyed before it, since the task holds a
        // pointer to the queue.
        TaskManager task_manager(1);
        task_manager.addTask(make_task(&queue));
        // 5.
        // The bar never moves back: the packer starts its report at 0, below the dialog's 1.
        const auto drain = [&] {
            // A fraction of 0.25 sets the bar to 250; a fraction of 0 gives 0, and max keeps the
            // value already shown. Messages of other types are taken out and dropped.
            RefPtr<ThreadMessage> message;
            while (queue.dequeueWithTimeout(message, 0.0))
                if (const auto* p = dynamic_cast<const GenericProgressMessage*>(message.getPointer()))
                    dialog->setValue(std::max(dialog->value(), int(p->fraction * 1000.0f)));
        };
        // The GUI thread waits here by polling. Each round handles pending events, so the windows
        // go on repainting during a long job, and the sleep of 50 ms keeps the loop from using a
        // whole core.
        while (!task_manager.areAllTasksComplete())
        {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QCoreApplication::processEvents();
        }
        // Takes the reports that arrived between the last round and the end of the task.
        drain();
        // 6.
        dialog->setValue(1000);
    }
    return dialog;
}

} // namespace

void ScenePackingProgressListener::progress(float fraction_done)
{
    // Runs on the worker thread, so it only queues the value; Qt widgets may be touched from the
    // GUI thread alone.
    queue->enqueue(RefPtr<ThreadMessage>(new GenericProgressMessage(fraction_done)));
}

// error_text and queue are borrowed pointers and must outlive the task. The string is written only
// on failure, so the caller has to pass it in empty.
PackSceneTask::PackSceneTask(const std::string& source_path, const std::string& destination_path,
                             std::string* error_text, PackingMessageQueue* queue_)
    : sourcePath(source_path), destinationPath(destination_path), errorText(error_text), queue(queue_)
{
}

void PackSceneTask::run(size_t)
{
    ScenePackingProgressListener listener(queue);
    // Everything is caught here, so a failure reaches the GUI thread as text rather than as an
    // exception on the worker thread.
    try
    {
        VestraScenePacker::packScene(sourcePath, destinationPath, &listener);
    }
    catch (...)
    {
        *errorText = currentExceptionText();
    }
}

UnpackSceneTask::UnpackSceneTask(const std::string& archive_path, const std::string& target_dir,
                                 std::string* error_text, PackingMessageQueue* queue_)
    : archivePath(archive_path), targetDir(target_dir), errorText(error_text), queue(queue_)
{
}

void UnpackSceneTask::run(size_t)
{
    ScenePackingProgressListener listener(queue);
    try
    {
        // Reports through the same kind of listener as packing, which lives on this stack frame
        // for the length of the call.
        VestraScenePacker::extractZip(archivePath, targetDir, &listener);
    }
    catch (...)
    {
        *errorText = currentExceptionText();
    }
}

void packSceneFromFile(QWidget* window)
{
    QSettings settings = preferences();
    // 1.
    const QString source = QFileDialog::getOpenFileName(
        window, QObject::tr("Open Vestra file..."),
        settings.value("mainwindow/lastVRSOpenedDir").toString(), QObject::tr("Vestra files (*.vrs *.vrq *.vrm)"));
    // The dialog returns an empty string when the user cancels; nothing has been stored by then.
    if (source.isEmpty())
        return;
    // 2.
    settings.setValue("mainwindow/lastVRSOpenedDir", folderOf(source));
    const std::string source_path = QtUtils::toStdString(source);
    // 3.
    const std::string suggested =
        FileUtils::join(QtUtils::toStdString(settings.value("mainwindow/lastPVRSSavedDir").toString()),
                        StringUtils::removeDotAndExtension(FileUtils::getFilename(source_path)));
    // 4.
    QString filter;
    std::string kind;
    // The source's extension decides both the save filter and the word used in the messages. A
    // file with any other extension ends the function without a message and before a destination
    // is asked for.
    if (StringUtils::hasExtension(source_path, "vrs"))
    {
        filter = "Packed Vestra Scene (*.pvrs)";
        kind = "Scene";
    }
    else if (StringUtils::hasExtension(source_path, "vrq"))
    {
        filter = "Packed Vestra Queue (*.pvrq)";
        kind = "Queue";
    }
    else if (StringUtils::hasExtension(source_path, "vrm"))
    {
        filter = "Packed Vestra Material (*.pvrm)";
        kind = "Material";
    }
    else
        return;
    // 5.
    const QString destination =
        QFileDialog::getSaveFileName(window, QObject::tr("Save File"), QtUtils::toQString(suggested), filter);
    if (destination.isEmpty())
        return;
    // 6.
    settings.setValue("mainwindow/lastPVRSSavedDir", folderOf(destination));
    packSceneInteractive(window, source_path, QtUtils::toStdString(destination), kind);
}

void packSceneInteractive(QWidget* parent, const std::string& source_path,
                          const std::string& destination_path, const std::string& kind)
{
    // 1-6.
    std::string error_text;
    // The dialog is kept in a variable so that it stays open at its maximum behind the result box;
    // dropping the return value would close it at once. The task is given the address of
    // error_text, which is declared first and so outlives the run.
    const std::unique_ptr<QProgressDialog> dialog = runWithProgress(parent, QtUtils::toQString("Packing " + kind + "..."), [&](PackingMessageQueue* queue) {
        return RefPtr<Vestra::Task>(new PackSceneTask(source_path, destination_path, &error_text, queue));
    });
    // 7.
    if (!error_text.empty())
    {
        QtUtils::showQErrorMessage(
            QObject::tr("An error occurred while creating the packed Vestra file: ") + QtUtils::toQString(error_text),
            parent);
        // The error box is the only result shown after a failure; the success box below is not
        // reached.
        return;
    }
    // 8.
    const QString text = QtUtils::toQString("Packed Vestra " + kind + " successfully saved.");
    QMessageBox box(parent);
    box.setWindowTitle(text);
    box.setText(text);
    box.exec();
}

void unpackSceneInteractive(QWidget* window)
{
    QSettings settings = preferences();
    // 1.
    const QString archive = QFileDialog::getOpenFileName(
        window, QObject::tr("Open packed scene, queue, or material file..."),
        settings.value("mainwindow/lastPVRSOpenedDir").toString(),
        QObject::tr("Packed Vestra files (*.pvrs *.pvrq *.pvrm)"));
    if (archive.isEmpty())
        return;
    // 2.
    settings.setValue("mainwindow/lastPVRSOpenedDir", folderOf(archive));
    // 3.
    const QString folder = QFileDialog::getExistingDirectory(
        window, QObject::tr("Please choose a directory to unpack to."), folderOf(archive), QFileDialog::ShowDirsOnly);
    // Cancelling here unpacks nothing, but the archive's folder has already been stored as the
    // next starting folder.
    if (folder.isEmpty())
        return;
    // 4.
    const std::string archive_path = QtUtils::toStdString(archive);
    // The archive's name without its extension becomes a folder inside the chosen one: "room.pvrs"
    // unpacked to "/work" goes to "/work/room". The extension is cut first and then the dot left
    // at the end.
    const std::string target = FileUtils::join(
        QtUtils::toStdString(folder),
        StringUtils::eatSuffix(StringUtils::eatExtension(FileUtils::getFilename(archive_path)), "."));
    // 5.
    std::string error_text;
    const std::unique_ptr<QProgressDialog> dialog = runWithProgress(window, QObject::tr("Unpacking..."), [&](PackingMessageQueue* queue) {
        return RefPtr<Vestra::Task>(new UnpackSceneTask(archive_path, target, &error_text, queue));
    });
    // 6.
    if (!error_text.empty())
    {
        QtUtils::showQErrorMessage(
            QObject::tr("An error occurred while unpacking the packed Vestra scene, queue, or material: ") +
                QtUtils::toQString(error_text),
            window);
        return;
    }
    // 7.
    QMessageBox box(window);
    box.setWindowTitle(QObject::tr("Unpacking successful."));
    // The slashes are converted for display only; the extraction used target as it was joined.
    box.setText(QObject::tr("Unpacked to ") + "'" + QtUtils::toQString(FileUtils::toPlatformSlashes(target)) + "'.");
    box.exec();
}
