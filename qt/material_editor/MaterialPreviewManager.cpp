/*
 * Renders small preview pictures of materials and media, one queued ticket after another, each
 * with a renderer of its own. A timer tick takes the oldest ticket, writes its size and node into
 * a preview scene, then builds and starts the renderer. Later ticks tone-map the growing picture
 * and send it through the ticket's signal until there are enough samples, the renderer reports an
 * error or the ticket is cancelled. Edits reach the scene by the same step that first placed the
 * node. Tickets share the preview scenes, so one render must be released before the next set-up
 * writes into them.
 */
#include "qt/material_editor/MaterialPreviewManager.h"

#include "api/files/MaterialFile.h"
#include "api/host/BufferOStream.h"
#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/materials/MaterialClasses.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/XMLWriter.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "host/DataManager.h"
#include "host/FloatBuffer.h"
#include "host/RenderBuffer.h"
#include "host/Renderer.h"
#include "host/ToneMapper.h"
#include "host/VestraContext.h"

#include <QTimer>

#include <pugixml.hpp>

using Vestra::Reference;
using Vestra::SceneNodeRef;
using Vestra::SceneNodeType;

namespace
{

// Seconds to the first progressive image. Each image sent multiplies the wait by the factor below:
// 0.05, 0.065, 0.0845 and so on, so a long render is interrupted less and less often.
const double kFirstInterval = 0.05;
const double kIntervalGrowth = 1.3;
// Progressive images only once the picture is more than noise.
const double kMinSamplesPerPixel = 0.2;

bool isPreviewable(const SceneNodeRef& node)
{
    return node.nonNull() &&
           (node->getType() == SceneNodeType::Material || node->getType() == SceneNodeType::Medium);
}

// The written text of the nodes as a material document; UIDs are written, so references survive.
std::string writeNodes(const Vestra::Vector<SceneNodeRef>& nodes)
{
    Vestra::BufferOStream stream;
    stream.write(Vestra::String("<scenedata>\n"));
    for (const SceneNodeRef& node : nodes)
    {
        Vestra::XMLWriteOptions options;
        options.writeUIDs = true;
        node->writeXML(stream, 1, options);
    }
    stream.write(Vestra::String("</scenedata>\n"));
    return stream.getStdString();
}

} // namespace

MaterialPreviewInfo::MaterialPreviewInfo() = default;

// Members would be destroyed in this same order anyway, the reverse of their declaration; written
// out, it no longer depends on how the header lists them.
MaterialPreviewInfo::~MaterialPreviewInfo()
{
    tone_mapper = Reference<Vestra::ToneMapper>();
    uint8_buffer = Reference<Vestra::UInt8Buffer>();
    render_buffer = Reference<Vestra::RenderBuffer>();
    // Last: the renderer's release stops and joins the engine threads.
    renderer = Reference<Vestra::Renderer>();
}

PreviewRenderTicket::PreviewRenderTicket(const SceneNodeRef& node_, const QSize& resolution,
                                         int scene_index_, double halt_samples_per_pixel_)
    : node(node_), width(resolution.width()), height(resolution.height()),
      halt_samples_per_pixel(halt_samples_per_pixel_), scene_index(scene_index_)
{
}

PreviewRenderTicket::~PreviewRenderTicket()
{
    render_state = MaterialPreviewInfoRef();
    node = SceneNodeRef();
}

// An edit made before the render starts needs no signal, because createPreviewInfo reads the node
// as it is then. While rendering, the manager's slot runs inside the emit, as both objects live on
// the GUI thread.
void PreviewRenderTicket::requestUpdate(unsigned int flags)
{
    if (isRendering())
        emit updatePreview(flags);
}

// Copies by writing XML and parsing it again. For a blend of A and B the text holds A, B and the
// blend in that order; the last node read becomes material_node, and A and B stay in referenced.
// Changing the order in writeNodes would therefore pick the wrong material. The UIDs are still
// those of the main scene; applyNodeToScene shifts them.
PreviewMaterialCopy copyMaterialForPreview(const SceneNodeRef& material_node)
{
    std::string text;
    {
        Vestra::SceneNodeRoot* main_root = material_node->getRoot();
        Vestra::Vector<SceneNodeRef> nodes;
        try
        {
            // The mutex is held just for collecting and writing; the parsing below needs only the
            // text. A node without a root has no mutex to take and is written alone.
            if (main_root)
            {
                Vestra::Lock lock(main_root->getMutex());
                Vestra::collectMaterialNodes(material_node, nodes);
                text = writeNodes(nodes);
            }
            else
            {
                nodes.push_back(material_node);
                text = writeNodes(nodes);
            }
        }
        catch (const Vestra::VestraException& e)
        {
            // Turned into Vestra::Exception, the one type that updatePreview and timerFired catch.
            throw Vestra::Exception("Failed to copy the previewed material: " + e.what());
        }
    }

    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size()))
        throw Vestra::Exception("Failed to copy the previewed material: it does not read back.");
    PreviewMaterialCopy copy;
    try
    {
        Vestra::SceneParser parser;
        const Vestra::SceneDirectories dirs;
        for (pugi::xml_node element : doc.child("scenedata").children())
        {
            if (element.type() != pugi::node_element)
                continue;
            const SceneNodeRef node = parser.parseTopLevelElements(element, dirs);
            if (node.nonNull())
                copy.referenced.push_back(node);
        }
    }
    catch (const SceneParserExcep& e)
    {
        throw Vestra::Exception("Failed to copy the previewed material: " + e.what());
    }
    // The material is written last, after the nodes it refers to.
    if (copy.referenced.empty() || copy.referenced.back()->getType() != SceneNodeType::Material)
        throw Vestra::Exception("Failed to copy the previewed material: it does not read back.");
    copy.material_node = copy.referenced.back();
    copy.referenced.resize(copy.referenced.size() - 1);
    return copy;
}

MaterialPreviewManager::MaterialPreviewManager(QObject* parent,
                                               const Reference<Vestra::VestraContext>& context_,
                                               const Reference<Vestra::DataManager>& data_manager_,
                                               const std::string& resources_dir_)
    : QObject(parent), current_ticket(nullptr), timer(nullptr), context(context_),
      data_manager(data_manager_), preview_scenes_loaded(false), resources_dir(resources_dir_),
      update_interval(kFirstInterval)
{
    qRegisterMetaType<Vestra::UInt8BufferRef>();
    update_timer.reset();
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &MaterialPreviewManager::timerFired);
    timer->start(50);
}

MaterialPreviewManager::~MaterialPreviewManager()
{
    // The tickets are not deleted, as their requesters own them. One that outlives the manager can
    // still be deleted later, since Qt removes its connections with the manager.
    clearTickets();
}

PreviewRenderTicket* MaterialPreviewManager::requestPreview(const SceneNodeRef& node,
                                                            const QSize& resolution,
                                                            int scene_index,
                                                            double halt_samples_per_pixel)
{
    if (!isPreviewable(node))
        return nullptr;
    auto* ticket = new PreviewRenderTicket(node, resolution, scene_index, halt_samples_per_pixel);
    connect(ticket, &PreviewRenderTicket::updatePreview, this,
            &MaterialPreviewManager::updatePreview);
    // The queue holds bare pointers, so this is what lets a requester delete a ticket without
    // cancelling it first.
    connect(ticket, &QObject::destroyed, this, &MaterialPreviewManager::ticketDestroyed);
    ticket_queue.append(ticket);
    return ticket;
}

void MaterialPreviewManager::cancelPreview(PreviewRenderTicket* ticket)
{
    // Does nothing for a ticket that is not queued. The current ticket left the queue when it was
    // started, hence the separate test below.
    ticket_queue.removeOne(ticket);
    if (ticket && ticket == current_ticket)
        endCurrentTicket();
}

void MaterialPreviewManager::clearTickets()
{
    ticket_queue.clear();
    if (current_ticket)
        endCurrentTicket();
}

void MaterialPreviewManager::ticketDestroyed(QObject* ticket)
{
    // Only the address is compared: the object is a mere QObject by now, and its own
    // destructor has dropped its render state already.
    const void* gone = ticket;
    // Runs from the end so that a removal shifts only entries already looked at.
    for (int i = ticket_queue.size() - 1; i >= 0; --i)
        if (static_cast<const void*>(ticket_queue[i]) == gone)
            ticket_queue.removeAt(i);
    // Forgotten, not ended: endCurrentTicket would write into the ticket, which no longer exists.
    if (static_cast<const void*>(current_ticket) == gone)
        current_ticket = nullptr;
}

// Callers make sure there is a current ticket. The pointer is cleared first, so nothing that runs
// during the release finds a ticket half ended. Dropping the last reference waits for the engine
// threads; timerFired holds a reference of its own, so there the wait comes when its block ends.
void MaterialPreviewManager::endCurrentTicket()
{
    PreviewRenderTicket* ticket = current_ticket;
    current_ticket = nullptr;
    ticket->render_state = MaterialPreviewInfoRef();
}

void MaterialPreviewManager::resetSchedule()
{
    update_interval = kFirstInterval;
    update_timer.reset();
}

// The list does not change after the one load, so the returned reference and the indices in the
// tickets stay valid.
const std::vector<MaterialPreviewSceneRef>& MaterialPreviewManager::getPreviewScenes()
{
    if (!preview_scenes_loaded)
        loadPreviewScenes();
    return preview_scenes;
}

// Looks one folder deep: the folders in data/preview_scenes are searched for scene files, while
// files beside those folders and folders inside them are passed over.
void MaterialPreviewManager::loadPreviewScenes()
{
    // Set first: a folder that cannot be listed is reported once, not on every preview.
    preview_scenes_loaded = true;
    const std::string scenes_dir = FileUtils::join(resources_dir, "data/preview_scenes");
    std::vector<std::string> entries;
    try
    {
        entries = FileUtils::getFilesInDirFullPaths(scenes_dir);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        consolePrint("Failed to list the material preview scenes: " + e.what());
        return;
    }
    for (const std::string& entry : entries)
    {
        if (!FileUtils::isDirectory(entry))
            continue;
        std::vector<std::string> files;
        try
        {
            files = FileUtils::getFilesInDirFullPaths(entry);
        }
        catch (const FileUtils::FileUtilsExcep& e)
        {
            consolePrint("Failed to list the material preview scenes: " + e.what());
            continue;
        }
        for (const std::string& file : files)
        {
            if (FileUtils::isDirectory(file) ||
                StringUtils::toLowerCase(StringUtils::getExtension(file)) != "vrs")
                continue;
            try
            {
                const MaterialPreviewSceneRef scene =
                    loadMaterialPreviewSceneFile(file, resources_dir);
                // Tickets choose a scene by its index, so the default goes to the front and the
                // rest keep the listing's order: A, default, B becomes default, A, B.
                if (scene->name == Vestra::String(kDefaultPreviewSceneName))
                    preview_scenes.insert(preview_scenes.begin(), scene);
                else
                    preview_scenes.push_back(scene);
            }
            catch (const Vestra::Exception&)
            {
                // A scene that does not load is left out.
            }
        }
    }
}

MaterialPreviewScene& MaterialPreviewManager::sceneOf(const PreviewRenderTicket& ticket)
{
    const std::vector<MaterialPreviewSceneRef>& scenes = getPreviewScenes();
    // With three scenes 0 to 2 are valid; -1 and 3 throw, and so does every index when no scene
    // was loaded.
    if (ticket.scene_index < 0 || size_t(ticket.scene_index) >= scenes.size())
        throw Vestra::Exception("There is no material preview scene " +
                                std::to_string(ticket.scene_index) + ".");
    return *scenes[size_t(ticket.scene_index)];
}

// Serves both the set-up and later edits. createPreviewInfo passes 0, because buildScene is handed
// the whole scene afterwards; updatePreview passes the edit's flags and then calls the renderer's
// updateNodes.
void MaterialPreviewManager::applyNodeToScene(PreviewRenderTicket& ticket, unsigned int flags)
{
    MaterialPreviewScene& scene = sceneOf(ticket);
    const SceneNodeRef& node = ticket.node;
    if (!isPreviewable(node))
        return;

    if (node->getType() == SceneNodeType::Medium)
    {
        Reference<Vestra::Medium> medium;
        // This lock ends with the branch, before the preview scene's is taken. The medium object
        // itself is shared with the main graph, not copied.
        if (Vestra::SceneNodeRoot* main_root = node->getRoot())
        {
            Vestra::Lock lock(main_root->getMutex());
            medium = static_cast<const Vestra::SceneNodeMedium&>(*node).medium;
        }
        else
            medium = static_cast<const Vestra::SceneNodeMedium&>(*node).medium;
        Vestra::Lock lock(scene.root->getMutex());
        scene.preview_medium_node->medium = medium;
        if (flags != 0)
            scene.preview_medium_node->setDirtyFlags(flags);
        // createPreviewInfo puts a new specular material here for medium tickets, and this makes
        // the scene's medium node its inside. A holder of another type is left as it is.
        Vestra::Material& holder = *scene.preview_material_node->material;
        if (holder.getType() == Vestra::Material::Specular)
            static_cast<Vestra::SpecularMaterial&>(holder).medium_node = scene.preview_medium_node;
        return;
    }

    // A material that refers to no other node is shown as the very object: an edit replaces a
    // node's material and never changes one. One that does is copied with what it refers to.
    Vestra::MaterialRef shared;
    PreviewMaterialCopy copy;
    bool copied = false;
    {
        Vestra::SceneNodeRoot* main_root = node->getRoot();
        if (main_root)
        {
            Vestra::Lock lock(main_root->getMutex());
            Vestra::Vector<SceneNodeRef> nodes;
            try
            {
                Vestra::collectMaterialNodes(node, nodes);
            }
            catch (const Vestra::VestraException& e)
            {
                throw Vestra::Exception("Failed to copy the previewed material: " + e.what());
            }
            // The list includes the material itself, so a size of 1 means it refers to nothing,
            // and 2 or more means it must be copied. The lock ends with this block because
            // copyMaterialForPreview takes the same mutex.
            copied = nodes.size() > 1;
            if (!copied)
                shared = static_cast<const Vestra::SceneNodeMaterial&>(*node).material;
        }
        else
            shared = static_cast<const Vestra::SceneNodeMaterial&>(*node).material;
    }
    if (copied)
    {
        copy = copyMaterialForPreview(node);
        // The copies move past the scene file's UIDs, each to a place of its own that the next
        // copy of the same main node takes again.
        try
        {
            // If copy_uid_base is 40, the copy of main node 7 becomes 47. Copying it again after
            // an edit gives 47 once more, so updateNodes can put the new copy in place of the old.
            // Unshifted, 7 could clash with a node of the preview scene itself.
            Vestra::SceneNodeOperation shift(Vestra::SceneNodeOperation::OffsetUIDs);
            shift.uidOffset = scene.copy_uid_base;
            copy.material_node->processRecursive(shift);
            for (const SceneNodeRef& n : copy.referenced)
                n->processRecursive(shift);
        }
        catch (const Vestra::VestraException& e)
        {
            throw Vestra::Exception("Failed to copy the previewed material: " + e.what());
        }
    }

    // Held until the nodes are in, the material is replaced and the references are linked, so that
    // a running renderer's threads do not meet a half-changed scene.
    Vestra::Lock lock(scene.root->getMutex());
    if (copied)
    {
        // In place of the earlier copies of the same nodes (whose links move to the new ones),
        // then linked by UID within the preview scene.
        try
        {
            scene.root->updateNodes(copy.referenced);
            // Only the material is taken over. The scene's own node stays in the graph, so
            // whatever refers to it gets the new material; copy.material_node itself is not added.
            scene.preview_material_node->material =
                static_cast<const Vestra::SceneNodeMaterial&>(*copy.material_node).material;
            Vestra::SceneNodeOperation link(Vestra::SceneNodeOperation::LinkReferences);
            for (const SceneNodeRef& n : copy.referenced)
                n->processRecursive(link);
            scene.preview_material_node->processRecursive(link);
        }
        catch (const Vestra::VestraException& e)
        {
            throw Vestra::Exception("Failed to copy the previewed material: " + e.what());
        }
        for (const SceneNodeRef& n : copy.referenced)
            if (flags != 0)
                n->setDirtyFlags(flags);
    }
    else
        scene.preview_material_node->material = shared;
    if (flags != 0)
        scene.preview_material_node->setDirtyFlags(flags);
}

MaterialPreviewInfoRef MaterialPreviewManager::createPreviewInfo(PreviewRenderTicket& ticket)
{
    if (context.isNull())
        return MaterialPreviewInfoRef();
    MaterialPreviewInfoRef info = new MaterialPreviewInfo();
    MaterialPreviewScene& scene = sceneOf(ticket);
    const Reference<Vestra::SceneNodeRoot>& root = scene.root;
    const SceneNodeRef settings_node = root->getRenderSettings();
    const SceneNodeRef camera_node = root->getCamera();
    // loadScene insists on a camera and tone mapping but not on render settings, so their absence
    // is noticed here.
    if (settings_node.isNull() || camera_node.isNull())
        throw Vestra::Exception("The material preview scene has no render settings or camera.");

    {
        // No preview of this scene renders now: the previous one was joined when it ended.
        Vestra::Lock lock(root->getMutex());
        auto& settings = static_cast<Vestra::SceneNodeRenderSettings&>(*settings_node);
        settings.width.set(ticket.width);
        settings.height.set(ticket.height);
        settings.super_sample_factor.set(1);
        settings.bidirectional.set(false);
        settings.metropolis.set(false);

        auto& camera = static_cast<Vestra::SceneNodeCamera&>(*camera_node);
        // A picture of 200 by 100 gives a = 2, a sensor width of 0.07 and an exposure of 0.25; 100
        // by 200 gives a = 0.5, a width of 0.035 and again 0.25; a square gives 0.035 and 0.5. The
        // sensor widens only for wide pictures, while the exposure shrinks for either shape.
        const double a = double(ticket.width) / double(ticket.height);
        camera.sensor_width = a > 1 ? 0.035 * a : 0.035;
        camera.exposure_duration = a > 1 ? 0.5 / a : 0.5 * a;

        // The node may still hold what an earlier ticket put there, which need not be specular and
        // then could not take the medium node.
        if (ticket.node->getType() == SceneNodeType::Medium)
            scene.preview_material_node->material = new Vestra::SpecularMaterial();
    }
    // Outside the block above, because this takes the same root mutex itself.
    applyNodeToScene(ticket, 0);

    try
    {
        info->render_buffer = new Vestra::RenderBuffer(root);
    }
    catch (const Vestra::VestraException& e)
    {
        throw Vestra::Exception("Failed to create render buffer:\n\n" + e.what());
    }
    catch (const Vestra::Exception& e)
    {
        throw Vestra::Exception("Failed to create render buffer:\n\n" + e.what());
    }
    info->uint8_buffer = new Vestra::UInt8Buffer();
    // Made before the renderer, because buildScene takes it as an argument. The 8-bit buffer given
    // here is the one imageUpdate hands out.
    info->tone_mapper = new Vestra::ToneMapper(context, info->render_buffer, info->uint8_buffer,
                                               Reference<Vestra::FloatBuffer>());
    info->tone_mapper->update(root->getTonemapping(), settings_node, camera_node);

    info->renderer = new Vestra::Renderer(context);
    Vestra::Vector<Vestra::String> arguments;
    arguments.push_back(Vestra::String("dummy_scene_path"));
    int result = 0;
    try
    {
        result = info->renderer->buildScene(root, info->render_buffer, arguments, data_manager,
                                            info->tone_mapper);
    }
    catch (const Vestra::Exception& e)
    {
        throw Vestra::Exception("Failed to initialise renderer:\n\n" + e.what());
    }
    catch (const Vestra::VestraException& e)
    {
        throw Vestra::Exception("Failed to initialise renderer:\n\n" + e.what());
    }
    // buildScene can fail by an exception or by a result other than 0. On a throw, info goes out
    // of scope and releases what was made so far.
    if (result != 0)
        throw Vestra::Exception("Failed to initialise renderer.");
    info->renderer->startRendering();
    resetSchedule();
    return info;
}

void MaterialPreviewManager::updatePreview(unsigned int flags)
{
    if (!current_ticket || current_ticket->render_state.isNull())
        return;
    try
    {
        applyNodeToScene(*current_ticket, flags);
    }
    catch (const Vestra::Exception&)
    {
        // The preview keeps what it shows; the ticket renders on.
        return;
    }
    current_ticket->render_state->renderer->updateNodes();
    resetSchedule();
}

// A tick first looks after the current ticket and takes a new one only if none is left. After a
// final image it goes straight on to the queue; after an error it leaves that to the next tick.
void MaterialPreviewManager::timerFired()
{
    if (context.isNull())
        return;
    if (current_ticket)
    {
        // Keeps the engine objects alive while receivers of imageUpdate run, even if one cancels
        // or deletes the ticket. It ends with the enclosing block, so this reference is gone
        // before createPreviewInfo further down changes a scene.
        const MaterialPreviewInfoRef info = current_ticket->render_state;
        if (info.isNull())
        {
            current_ticket = nullptr;
            return;
        }
        const Reference<Vestra::Renderer> renderer = info->renderer;
        Vestra::Vector<Reference<Vestra::MessageInterface>> messages;
        renderer->getMessages(messages);
        for (const Reference<Vestra::MessageInterface>& m : messages)
            if (m->getType() == Vestra::MessageInterface::ERROR)
            {
                endCurrentTicket();
                return;
            }

        // Strictly greater: with a halt of 64 the render goes on at exactly 64.
        if (renderer->getSamplesPerPixel() > current_ticket->halt_samples_per_pixel)
        {
            renderer->stopRendering();
            info->tone_mapper->toneMapAndWait();
            PreviewRenderTicket* finished = current_ticket;
            emit finished->imageUpdate(info->uint8_buffer);
            // A receiver may have cancelled or deleted the ticket meanwhile.
            if (current_ticket == finished)
                endCurrentTicket();
        }
        else
        {
            // The timer is reset only when an image goes out. If there are just 0.1 samples per
            // pixel after 0.06 s, the image waits, and the first tick that finds more than 0.2
            // sends it without a further interval.
            if (update_timer.elapsed() > update_interval &&
                renderer->getSamplesPerPixel() > kMinSamplesPerPixel)
            {
                info->tone_mapper->toneMapAndWait();
                emit current_ticket->imageUpdate(info->uint8_buffer);
                // Nothing from here on touches the ticket, which a receiver may have cancelled or
                // deleted. The next interval is counted from after the tone mapping and the
                // receivers' work.
                update_timer.reset();
                update_interval *= kIntervalGrowth;
            }
            return;
        }
    }

    if (ticket_queue.isEmpty())
        return;
    PreviewRenderTicket* ticket = ticket_queue.takeFirst();
    current_ticket = ticket;
    try
    {
        ticket->render_state = createPreviewInfo(*ticket);
        if (ticket->render_state.isNull())
            current_ticket = nullptr;
    }
    catch (const Vestra::Exception&)
    {
        // A failed set-up ends the ticket silently; the next starts on the next tick.
        ticket->render_state = MaterialPreviewInfoRef();
        current_ticket = nullptr;
    }
}
