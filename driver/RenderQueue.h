#pragma once

#include "api/scene/SceneNodeRenderSettings.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <string>

namespace Vestra
{
class OStream;
}

// One scene of a render queue with its output path, halt conditions and seed, and what became
// of its render. Status codes: 0 queued or not finished, 1 rendering, 2 paused, 3 stopped,
// 4 success, 5 failed (the text is the error). The queue itself only ever sets 0.
class RenderQueueItem
{
public:
    RenderQueueItem(const std::string& scene_path, int32_t seed, double halt_time,
                    double halt_spp);

    int32_t getStatusCode() const { return status_code; }
    std::string getStatusText() const { return status_text; }
    void setStatus(int32_t code, const std::string& text)
    {
        status_code = code;
        status_text = text;
    }

    // The item's "item" element at depth 1, paths as stored.
    void writeXML(Vestra::OStream& stream) const;

    std::string scene_path;
    std::string output_path; // empty: none
    double halt_time;        // seconds; -1: none
    double halt_spp;         // samples per pixel; -1: none
    int32_t seed;
    double render_time;       // filled in when the render succeeded
    double samples_per_pixel; // likewise
    int32_t status_code;
    std::string status_text;
};

// An ordered list of scenes rendered one after another, with a cursor on the item being
// rendered or next to render, and render settings that belong to the queue as a whole. Stored
// in render-queue files (".vrq"). Used by one thread at a time.
//
// Item addresses stay valid until the item is removed. Every operation that changes the list or
// the cursor keeps getCurrentIndex equal to the current item's position, or to size() when the
// queue has run past its last item (or is empty).
class RenderQueue
{
public:
    RenderQueue();
    // The cursor points into the list, so a queue is not copied.
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // Appends the file's items and takes its render settings, if it has them. Relative scene
    // paths are joined to the queue file's directory and relative output paths to their scene
    // path's directory, ".." components resolved; nothing else confines where they point.
    // Document and render-settings errors throw Vestra::Exception; a missing or unreadable item
    // value throws Vestra::SceneParseUtilsExcep. Loading is not transactional: after a failure
    // the items read before it stay, and the file path is unchanged.
    void loadFromFile(const std::string& path, int32_t default_seed);

    // Writes the queue file, under a temporary name first, with every path made absolute
    // (against the working directory), so that the file reads back the same from anywhere.
    // Throws Vestra::Exception with the file layer's message; the file path is set only after
    // a successful write.
    void saveToFile(const std::string& path);

    // Appends a copy with status code 0; when there is no current item, the first item of the
    // list becomes current.
    void addItem(const RenderQueueItem& item);
    void addScene(const std::string& scene_path, int32_t seed, double halt_time, double halt_spp);

    // Ignored for an index past the end and for the current item.
    void removeItem(size_t index);
    // Removes the items at these positions (counted before the removal), except the current one.
    void removeItems(const std::set<size_t>& indices);
    // Moves the item at from to just before the item at to (the end when to is past it). The
    // current item stays current.
    void moveItem(size_t from, size_t to);

    RenderQueueItem* getCurrentItem();
    uint64_t getCurrentIndex() const { return current_index; }
    // The next item becomes current; past the last there is none.
    void advance();
    // An address that is no item of this queue changes nothing.
    void setCurrentItem(const RenderQueueItem* item);
    bool isOnLastItem() const;

    size_t size() const { return items.size(); }
    // Walks the list from the front: linear in the index.
    RenderQueueItem* getItem(size_t index);
    // The items in queue order, for one walk over them all.
    const std::list<RenderQueueItem>& getItems() const { return items; }

    // No items, no current item, no file path, fresh render settings.
    void clear();

    std::string getFilePath() const { return file_path; }

    Vestra::SceneNodeRenderSettingsRef& getRenderSettings() { return render_settings; }

private:
    void updateCurrentIndex();

    std::list<RenderQueueItem> items;
    std::list<RenderQueueItem>::iterator current; // items.end(): none
    uint64_t current_index;
    std::string file_path;
    Vestra::SceneNodeRenderSettingsRef render_settings; // never null
};
