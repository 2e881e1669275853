#pragma once

#include "foundation/RefPtr.h"
#include "foundation/Singleton.h"
#include "graphics/ImageMap.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// One entry of the thumbnail cache: a downsized float copy of an image file with the facts of
// the file's full-size picture.
struct Thumbnail
{
    // Larger side `size` pixels, aspect kept; 1 channel when the source has fewer than 3,
    // otherwise 3 (the first three).
    RefPtr<ImageMapFloat> map;
    // The values are linear (half-float and float sources), not gamma-encoded 8- or 16-bit ones.
    bool linear = false;
    int size = 0;
    // The source picture.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t numChannels = 0;
    uint32_t bitsPerChannel = 0; // bytes per pixel x 8 / channels
    float gamma = 0.0f;
};

// Small float copies of texture image files, so that the GUI can draw previews without decoding
// a file each time: 20-pixel icons, 300-pixel previews and, through getThumbnailOfSize, other
// sizes. The one instance of the GUI program is made and published by the main window; GUI
// thread only, files are decoded synchronously inside the lookup.
//
// Entries are keyed by the path as found on disk (FileUtils::findActualPath), so a symbolic
// link, a relative form or another letter case of the name finds the same entries. An entry is
// never refreshed: a file changed on disk keeps its thumbnails until removeThumbnails or clear.
// A failed lookup (a missing, unreadable, corrupt or unhandled file) returns null, stores
// nothing and says nothing, so the next lookup tries again.
//
// The cache is bounded by a budget over the bytes of its float maps. A lookup that stores new
// entries and so goes over the budget drops the entries of the files used least recently, never
// those of the file it returns. An entry therefore stays valid until the next lookup, removal or
// clear: callers convert it at once and keep no pointer.
class ThumbnailCache : public Singleton<ThumbnailCache>
{
public:
    static constexpr size_t kDefaultByteBudget = size_t(256) << 20;

    explicit ThumbnailCache(const std::string& resources_dir,
                            size_t byte_budget = kDefaultByteBudget);
    ~ThumbnailCache() override;

    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    // The entry of size 20 or 300 (the callers ask for nothing else). A miss decodes the file
    // once and stores both sizes, the 20-pixel map made from the 300-pixel one; any other size
    // then gets null.
    const Thumbnail* getThumbnail(const std::string& path, int size);
    // The entry of any size; a miss decodes the file and stores that size alone. Null for 0 and
    // for sizes the downsizing cannot make.
    const Thumbnail* getThumbnailOfSize(const std::string& path, unsigned int size);
    // Drops every entry of the file; a path that cannot be resolved drops nothing.
    void removeThumbnails(const std::string& path);
    void clear();

    // The bytes of every stored float map.
    size_t storedBytes() const { return stored_bytes; }
    size_t byteBudget() const { return byte_budget; }
    size_t entryCount() const { return entries.size(); }
    // The number of files decoded (or tried) since construction.
    uint64_t decodeCount() const { return decodes; }

private:
    typedef std::multimap<std::string, Thumbnail> EntryMap;

    // The key of the path, or empty when the file cannot be found.
    static std::string keyOf(const std::string& path);
    // The stored entry of the key and size, marked as used now; null when there is none.
    const Thumbnail* find(const std::string& key, int size);
    // Stores the entry unless the key holds one of that size already; returns the stored one.
    const Thumbnail* store(const std::string& key, Thumbnail entry);
    // Drops the least recently used files other than keep until the stored bytes fit the budget.
    void evictFor(const std::string& keep);
    void eraseKey(const std::string& key);

    std::string resources_dir;
    size_t byte_budget;
    EntryMap entries;
    // When each file's entries were last looked up (a tick of use_clock).
    std::map<std::string, uint64_t> last_used;
    uint64_t use_clock = 0;
    size_t stored_bytes = 0;
    uint64_t decodes = 0;
};
