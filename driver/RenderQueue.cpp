/*
 * Keeps an ordered list of scenes to render, with a cursor on the current one, and reads and
 * writes that list as XML. The cursor is a list iterator, so adding, moving or removing other
 * items leaves it on its item; its numeric position is counted again after each change. Loading
 * joins relative paths to the queue file's or the scene's directory, while saving makes them
 * absolute against the working directory. Errors from the document, the settings parser and the
 * file layer leave as Vestra::Exception; errors in an item's values pass through unchanged.
 */
#include "driver/RenderQueue.h"

#include "api/host/BufferOStream.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParseUtils.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/XMLWriter.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/VestraXMLDoc.h"

#include <filesystem>
#include <iterator>

namespace
{

// Rests on FileUtils::join handing back an absolute second path unchanged: a relative "a.xml"
// comes back joined to "x" and so compares unequal.
bool isAbsolute(const std::string& path)
{
    return FileUtils::join("x", path) == path;
}

// dir joined with path as FileUtils::join does, with "." and ".." components resolved in the
// text (links are not looked at).
std::string joinNormalised(const std::string& dir, const std::string& path)
{
    const std::string joined = FileUtils::join(dir, path);
    if (joined.empty())
        return joined;
    return std::filesystem::path(joined).lexically_normal().string();
}

// An empty path stays empty, so that an item without an output path is not saved as one that
// writes to the working directory.
std::string absolutePath(const std::string& path)
{
    if (path.empty() || isAbsolute(path))
        return path;
    return joinNormalised(PlatformUtils::getCurrentWorkingDir(), path);
}

std::string escaped(const std::string& text)
{
    return Vestra::escapeXMLText(Vestra::String(text)).toStdString();
}

} // namespace

RenderQueueItem::RenderQueueItem(const std::string& scene_path_, int32_t seed_, double halt_time_,
                                 double halt_spp_)
    : scene_path(scene_path_), halt_time(halt_time_), halt_spp(halt_spp_), seed(seed_),
      render_time(0), samples_per_pixel(0), status_code(0), status_text("Queued")
{
}

// Status, render time and samples per pixel are not written, so an item read back starts as
// queued. A missing output path is left out altogether, which loading reads as empty.
void RenderQueueItem::writeXML(Vestra::OStream& stream) const
{
    std::string text = "\t<item>\n";
    text += "\t\t<scene_path>" + escaped(scene_path) + "</scene_path>\n";
    if (!output_path.empty())
        text += "\t\t<output_path>" + escaped(output_path) + "</output_path>\n";
    text += "\t\t<halt_spp>" + StringUtils::doubleToString(halt_spp) + "</halt_spp>\n";
    text += "\t\t<halt_time>" + StringUtils::doubleToString(halt_time) + "</halt_time>\n";
    text += "\t\t<seed>" + StringUtils::toString(seed) + "</seed>\n";
    text += "\t</item>\n";
    stream.write(Vestra::String(text));
}

// The cursor is initialised from the list, so items has to stay declared before current in the
// class.
RenderQueue::RenderQueue()
    : current(items.end()), current_index(0),
      render_settings(new Vestra::SceneNodeRenderSettings())
{
}

void RenderQueue::loadFromFile(const std::string& path, int32_t default_seed)
{
    // Declared outside the try block because root is a plain handle into the document, which has
    // to live until the last item is read.
    std::unique_ptr<VestraXMLDoc> doc;
    pugi::xml_node root;
    try
    {
        doc.reset(new VestraXMLDoc(path));
        root = doc->getRootElement("render_queue");
    }
    catch (const VestraXMLDocExcep& e)
    {
        throw Vestra::Exception(e.what());
    }

    // Read before the items, so bad settings throw before anything is appended. If an item fails
    // later, the new settings stay in place. A file without this element leaves the queue's
    // present settings as they are.
    if (const pugi::xml_node settings = root.child("renderer_settings"))
    {
        try
        {
            Vestra::SceneParser parser;
            render_settings = parser.parseRendererSettings(settings);
        }
        catch (const SceneParserExcep& e)
        {
            throw Vestra::Exception(e.what());
        }
        catch (const Vestra::VestraException& e)
        {
            throw Vestra::Exception(e.what());
        }
    }

    // For a queue file "q/a.vrq", the scene "../s/b.xml" becomes "s/b.xml", and its output
    // "out.png" then becomes "s/out.png".
    const std::string queue_dir = FileUtils::getDirectory(path);
    for (pugi::xml_node e = root.child("item"); e; e = e.next_sibling("item"))
    {
        using namespace SceneParseUtils;
        const std::string scene_path =
            joinNormalised(queue_dir, getChildString(e, "scene_path").toStdString());
        std::string output_path = getChildStringOrDefault(e, "output_path", "").toStdString();
        if (!output_path.empty())
            output_path = joinNormalised(FileUtils::getDirectory(scene_path), output_path);
        const double halt_time = getChildRealOrDefault(e, "halt_time", -1);
        const double halt_spp = getChildRealOrDefault(e, "halt_spp", -1);
        const int32_t seed = getChildIntOrDefault(e, "seed", default_seed);

        RenderQueueItem item(scene_path, seed, halt_time, halt_spp);
        item.output_path = output_path;
        addItem(item);
    }
    // Reached when all items were read; a throw above leaves the earlier path.
    file_path = path;
}

void RenderQueue::saveToFile(const std::string& path)
{
    Vestra::BufferOStream stream;
    stream.write(Vestra::String("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<render_queue>\n"));
    for (const RenderQueueItem& item : items)
    {
        // A copy takes the absolute paths, so saving does not alter the items in memory.
        RenderQueueItem absolute = item;
        absolute.scene_path = absolutePath(item.scene_path);
        absolute.output_path = absolutePath(item.output_path);
        absolute.writeXML(stream);
    }
    Vestra::XMLWriteOptions options;
    options.path = Vestra::String(path);
    options.directory = Vestra::String(FileUtils::getDirectory(path));
    render_settings->writeXML(stream, 1, options);
    stream.write(Vestra::String("</render_queue>\n"));
    try
    {
        // The whole text is built in memory first, so a failure while composing it does not touch
        // the existing file.
        FileUtils::writeEntireFileReplacing(path, stream.getStdString());
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
    file_path = path;
}

void RenderQueue::addItem(const RenderQueueItem& item)
{
    items.push_back(item);
    items.back().status_code = 0;
    // Also true once the queue has run past its end: after three finished items, adding a fourth
    // puts the cursor back on the first, not on the new one.
    if (current == items.end())
        current = items.begin();
    updateCurrentIndex();
}

void RenderQueue::addScene(const std::string& scene_path, int32_t seed, double halt_time,
                           double halt_spp)
{
    addItem(RenderQueueItem(scene_path, seed, halt_time, halt_spp));
}

void RenderQueue::removeItem(size_t index)
{
    if (index >= items.size())
        return;
    auto it = std::next(items.begin(), (std::ptrdiff_t)index);
    // Erasing the current item would leave the cursor dangling.
    if (it == current)
        return;
    items.erase(it);
    updateCurrentIndex();
}

void RenderQueue::removeItems(const std::set<size_t>& indices)
{
    // Advances on erased items too, so it keeps counting positions from before the removal. With
    // A, B, C, D, the cursor on B and indices 0 and 2, B and D remain and the current index drops
    // from 1 to 0.
    size_t position = 0;
    for (auto it = items.begin(); it != items.end(); ++position)
    {
        if (it != current && indices.count(position))
            it = items.erase(it);
        else
            ++it;
    }
    updateCurrentIndex();
}

void RenderQueue::moveItem(size_t from, size_t to)
{
    if (from == to || from >= items.size())
        return;
    const auto source = std::next(items.begin(), (std::ptrdiff_t)from);
    const auto destination =
        to < items.size() ? std::next(items.begin(), (std::ptrdiff_t)to) : items.end();
    // Moving an item before itself or before its own successor changes nothing. In A, B, C, a move
    // from 0 to 1 is such a case, while 0 to 2 gives B, A, C.
    if (source == destination || std::next(source) == destination)
        return;
    // splice keeps every iterator valid, the cursor included.
    items.splice(destination, items, source);
    updateCurrentIndex();
}

RenderQueueItem* RenderQueue::getCurrentItem()
{
    return current == items.end() ? nullptr : &*current;
}

void RenderQueue::advance()
{
    // Stepping an iterator beyond end() is undefined, so further calls leave the queue finished.
    if (current == items.end())
        return;
    ++current;
    updateCurrentIndex();
}

void RenderQueue::setCurrentItem(const RenderQueueItem* item)
{
    for (auto it = items.begin(); it != items.end(); ++it)
    {
        // Compares addresses without reading through item, so a pointer to an item already removed
        // does no harm here.
        if (&*it == item)
        {
            current = it;
            updateCurrentIndex();
            return;
        }
    }
}

// Also true when there is no current item, so a true answer does not mean that getCurrentItem
// returns one.
bool RenderQueue::isOnLastItem() const
{
    return current == items.end() || std::next(current) == items.end();
}

RenderQueueItem* RenderQueue::getItem(size_t index)
{
    if (index >= items.size())
        return nullptr;
    return &*std::next(items.begin(), (std::ptrdiff_t)index);
}

void RenderQueue::clear()
{
    items.clear();
    current = items.end();
    file_path.clear();
    // A new object instead of a reset of the old one: whoever still holds a reference to the old
    // settings keeps them unchanged.
    render_settings = new Vestra::SceneNodeRenderSettings();
    updateCurrentIndex();
}

// Has to run after every change to the list or cursor. With the cursor at end() the distance
// equals size(), the value that stands for no current item. The walk is linear in the position.
void RenderQueue::updateCurrentIndex()
{
    current_index = (uint64_t)std::distance(items.begin(), current);
}
