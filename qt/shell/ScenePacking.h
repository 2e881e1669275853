#pragma once

#include "api/host/ProgressListener.h"
#include "foundation/BlockingQueue.h"
#include "foundation/RefPtr.h"
#include "foundation/Task.h"
#include "foundation/ThreadMessage.h"

#include <QString>

#include <cstddef>
#include <string>

class QWidget;

// The menu's two file tools, which work on files on disk whatever scene is open: packing a
// scene, queue or material file into one archive with everything it names, and unpacking such
// an archive into a folder. Each asks for its files, remembers their folders in the preferences,
// runs the work on a one-thread task manager of its own behind a window-modal progress dialog
// (the window's own events, its timer included, go on meanwhile) and ends with a message.

typedef BlockingQueue<RefPtr<ThreadMessage>> PackingMessageQueue;

// Posts the fractions of one run to the flow's queue as GenericProgressMessages.
class ScenePackingProgressListener : public Vestra::ProgressListener
{
public:
    explicit ScenePackingProgressListener(PackingMessageQueue* queue) : queue(queue) {}
    void progress(float fraction_done) override;

private:
    PackingMessageQueue* queue; // not owned
};

// Packs the source into the archive at the destination; files it cannot find are left out
// without a word. Any failure's message alone goes into the error text.
class PackSceneTask : public Vestra::Task
{
public:
    PackSceneTask(const std::string& source_path, const std::string& destination_path,
                  std::string* error_text, PackingMessageQueue* queue);
    void run(size_t thread_index) override;

private:
    std::string sourcePath;
    std::string destinationPath;
    std::string* errorText;     // not owned
    PackingMessageQueue* queue; // not owned
};

// Extracts every entry of the archive below the target folder.
class UnpackSceneTask : public Vestra::Task
{
public:
    UnpackSceneTask(const std::string& archive_path, const std::string& target_dir,
                    std::string* error_text, PackingMessageQueue* queue);
    void run(size_t thread_index) override;

private:
    std::string archivePath;
    std::string targetDir;
    std::string* errorText;     // not owned
    PackingMessageQueue* queue; // not owned
};

// The pack flow: asks for a .vrs, .vrq or .vrm file (letter case ignored; any other ends
// silently) and for the archive, then packs.
void packSceneFromFile(QWidget* window);
// One pack behind the progress dialog, then the success box or the error message. kind is
// "Scene", "Queue" or "Material".
void packSceneInteractive(QWidget* parent, const std::string& source_path,
                          const std::string& destination_path, const std::string& kind);
// The unpack flow: asks for the archive and a folder, and unpacks into the folder's
// sub-folder named after the archive.
void unpackSceneInteractive(QWidget* window);
