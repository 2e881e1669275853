/*
 * Turns image files into small float maps and keeps them within a byte budget. A lookup resolves
 * the path to a key, searches the stored entries and, on a miss, decodes the file, stores the
 * result and then evicts other files. The entries, stored_bytes and last_used must change
 * together: store and eraseKey adjust all three, and clear resets them. Use is recorded per file
 * and not per entry, so eviction drops all sizes of a file at once.
 */
#include "qt/controls/ThumbnailCache.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "graphics/ImFormatDecoder.h"

#include <climits>
#include <exception>
#include <vector>

namespace
{

// The decoded picture's facts, shared by the entries made from it.
Thumbnail describe(const Map2D& source, bool linear)
{
    Thumbnail t;
    t.linear = linear;
    t.width = source.width();
    t.height = source.height();
    t.numChannels = source.channelCount();
    // For example, 8 bytes per pixel in 4 channels give 8 * 8 / 4 = 16 bits. The test for 0
    // channels prevents a division by zero.
    t.bitsPerChannel = t.numChannels == 0 ? 0 : source.bytesPerPixel() * 8 / t.numChannels;
    t.gamma = source.gamma();
    return t;
}

RefPtr<ImageMapFloat> downsize(const Map2D& source, int size, bool& linear)
{
    RefPtr<Map2D> map = source.downsizeToFloatMap(size, linear);
    // The cast gives null when the result is null or not a float map, and makeEntries treats that
    // as a failure.
    return RefPtr<ImageMapFloat>(dynamic_cast<ImageMapFloat*>(map.getPointer()));
}

size_t bytesOf(const Thumbnail& t)
{
    // The data size is taken as a count of floats: a 300 by 200 map with 3 channels counts as 300
    // * 200 * 3 * 4 = 720000 bytes.
    return t.map.isNull() ? 0 : t.map->getDataSize() * sizeof(float);
}

// Decodes the file and makes an entry of each size, the first from the picture and each further
// one from the entry before it. Empty when anything fails: the engine's readers and the
// downsizing report bad files and refused sizes by their own exception classes.
std::vector<Thumbnail> makeEntries(const std::string& resources_dir, const std::string& key,
                                   const std::vector<int>& sizes)
{
    std::vector<Thumbnail> out;
    try
    {
        RefPtr<Map2D> decoded = ImFormatDecoder::decodeImage(resources_dir, key);
        if (decoded.isNull())
            return {};
        bool linear = false;
        // The first size is read without a test, so the list must not be empty.
        RefPtr<ImageMapFloat> map = downsize(*decoded, sizes[0], linear);
        // Taken while the full picture still exists. The linear flag of the later downsizings is
        // dropped, because it would describe a float map and not the file.
        const Thumbnail facts = describe(*decoded, linear);
        // The full-size picture goes before the smaller sizes are made.
        decoded.setNull();
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            if (i > 0)
            {
                bool unused;
                map = downsize(*out.back().map, sizes[i], unused);
            }
            // One failed size discards the sizes already made, so a non-empty result has an entry
            // for each requested size and callers may index it directly.
            if (map.isNull())
                return {};
            Thumbnail t = facts;
            t.map = map;
            t.size = sizes[i];
            out.push_back(t);
        }
    }
    catch (const ImFormatExcep&)
    {
        return {};
    }
    catch (const Vestra::Exception&)
    {
        return {};
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
        return {};
    }
    catch (const std::exception&) // std::bad_alloc of a picture too large for memory
    {
        return {};
    }
    return out;
}

} // namespace

ThumbnailCache::ThumbnailCache(const std::string& resources_dir_, size_t byte_budget_)
    : resources_dir(resources_dir_), byte_budget(byte_budget_)
{
}

ThumbnailCache::~ThumbnailCache() = default;

std::string ThumbnailCache::keyOf(const std::string& path)
{
    if (path.empty())
        return std::string();
    try
    {
        return FileUtils::findActualPath(path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
        return std::string();
    }
    catch (const Vestra::Exception&)
    {
        return std::string();
    }
}

const Thumbnail* ThumbnailCache::find(const std::string& key, int size)
{
    const auto range = entries.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.size == size)
        {
            // The tick belongs to the whole file: using its 20-pixel icon also protects its
            // 300-pixel map from eviction.
            last_used[key] = ++use_clock;
            return &it->second;
        }
    return nullptr;
}

const Thumbnail* ThumbnailCache::store(const std::string& key, Thumbnail entry)
{
    // Needed when getThumbnailOfSize has stored size 20 and getThumbnail then misses on 300: it
    // makes both sizes, and a second 20-pixel entry would be counted twice.
    if (const Thumbnail* existing = find(key, entry.size))
        return existing;
    // Counted before the move below, after which the local entry may no longer hold its map.
    stored_bytes += bytesOf(entry);
    last_used[key] = ++use_clock;
    return &entries.emplace(key, std::move(entry))->second;
}

void ThumbnailCache::eraseKey(const std::string& key)
{
    const auto range = entries.equal_range(key);
    // The bytes are subtracted while the entries still exist; erasing first would leave
    // stored_bytes too high for good.
    for (auto it = range.first; it != range.second; ++it)
        stored_bytes -= bytesOf(it->second);
    entries.erase(range.first, range.second);
    last_used.erase(key);
}

void ThumbnailCache::evictFor(const std::string& keep)
{
    // A scan per dropped file: this runs only after a decode, which costs far more.
    while (stored_bytes > byte_budget)
    {
        auto oldest = last_used.end();
        // With ticks a = 4, b = 9 and c = 12 and c to be kept, a goes first, and b only if the
        // bytes still exceed the budget.
        for (auto it = last_used.begin(); it != last_used.end(); ++it)
            if (it->first != keep && (oldest == last_used.end() || it->second < oldest->second))
                oldest = it;
        if (oldest == last_used.end())
            return; // only the file being returned is left
        // A copy, because eraseKey takes a reference and erases the very last_used node that owns
        // this string.
        const std::string key = oldest->first;
        eraseKey(key);
    }
}

const Thumbnail* ThumbnailCache::getThumbnail(const std::string& path, int size)
{
    const std::string key = keyOf(path);
    if (key.empty())
        return nullptr;
    if (const Thumbnail* hit = find(key, size))
        return hit;

    ++decodes;
    const std::vector<Thumbnail> made = makeEntries(resources_dir, key, {300, 20});
    if (made.empty())
        return nullptr;
    // Inserting into a multimap does not move its other elements, so this pointer stays valid
    // while the larger entry is stored.
    const Thumbnail* small = store(key, made[1]);
    const Thumbnail* big = store(key, made[0]);
    // Runs after both are stored and spares this key, so both pointers survive even if this file
    // alone exceeds the budget.
    evictFor(key);
    if (size == 20)
        return small;
    if (size == 300)
        return big;
    return nullptr;
}

const Thumbnail* ThumbnailCache::getThumbnailOfSize(const std::string& path, unsigned int size)
{
    // The upper limit keeps the conversions to int below in range.
    if (size == 0 || size > unsigned(INT_MAX))
        return nullptr;
    const std::string key = keyOf(path);
    if (key.empty())
        return nullptr;
    if (const Thumbnail* hit = find(key, int(size)))
        return hit;

    ++decodes;
    const std::vector<Thumbnail> made = makeEntries(resources_dir, key, {int(size)});
    if (made.empty())
        return nullptr;
    const Thumbnail* entry = store(key, made[0]);
    evictFor(key);
    return entry;
}

void ThumbnailCache::removeThumbnails(const std::string& path)
{
    const std::string key = keyOf(path);
    if (!key.empty())
        eraseKey(key);
}

void ThumbnailCache::clear()
{
    // The clock and the decode count run on, but every entry pointer handed out earlier becomes
    // invalid.
    entries.clear();
    last_used.clear();
    stored_bytes = 0;
}
