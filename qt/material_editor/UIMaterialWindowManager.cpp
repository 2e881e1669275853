/*
 * Keeps one editable UI object per scene node, keyed by node UID, and the texture and shader
 * editor windows that work on the parts of those objects. A UI object is made from its node at the
 * first request and then shared, so edits from different windows land in the same object. An
 * editor's change signal comes back here, sets change flags on the cached object and goes out as
 * nodeChanged. The windows delete themselves when closed, and their destroyed signal takes the
 * matching entry off the list.
 */
#include "qt/material_editor/UIMaterialWindowManager.h"

#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "foundation/FileUtils.h"
#include "qt/controls/TextureEditorDialog.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/material_editor/ShaderEditorDialog.h"
#include "qt/shell/QtUtils.h"

#include <QPoint>
#include <QWidget>

using Vestra::SceneNodeType;
using Vestra::SceneNodeUID;

namespace
{

// The position at which a new window stands clear of the open windows: moved 20 pixels right
// and down from the window's own position for as long as an open window stands exactly there.
template <class Entry> QPoint cascadedPosition(QPoint candidate, const QList<Entry*>& entries)
{
    // Each move restarts the walk, because an entry already passed may stand at the new position.
    // With windows at (120,120) and (100,100) and a candidate of (100,100), the first pass moves
    // it to (120,120), the second to (140,140), and the third finds it free. It ends because the
    // candidate moves one way only and the list is finite.
    bool moved = true;
    while (moved)
    {
        moved = false;
        for (const Entry* entry : entries)
            if (entry->window->pos() == candidate)
            {
                candidate += QPoint(20, 20);
                moved = true;
                break;
            }
    }
    return candidate;
}

// The path as it lies on disk, or empty for a file that cannot be found: such a file is the
// same as no other.
std::string actualPathOrEmpty(const std::string& path)
{
    // The exception becomes an empty string so that callers can compare paths directly. They must
    // test for empty first, or two missing files would compare equal.
    try
    {
        return FileUtils::findActualPath(path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
        return std::string();
    }
}

} // namespace

UIMaterialWindowManager::UIMaterialWindowManager() {}

UIMaterialWindowManager::~UIMaterialWindowManager()
{
    // Frees the list entries only. The windows have no parent widget and are not closed here;
    // closeEditorWindows does that.
    qDeleteAll(texture_editors);
    qDeleteAll(shader_editors);
}

template <class T>
RefPtr<T> UIMaterialWindowManager::cachedAs(SceneNodeUID uid, int ui_type, bool& cached) const
{
    // Reports two things: cached says whether the UID has any entry, and the result is null when
    // that entry is of another kind. If UID 7 is cached as a medium, asking for a material gives
    // null with cached true, and getUIMaterial then returns null rather than replacing the medium.
    const auto entry = ui_nodes.find(uid);
    cached = entry != ui_nodes.end();
    if (!cached || entry->second->nodeType() != ui_type)
        return RefPtr<T>();
    // The cast relies on the caller passing the ui_type that belongs to T: 0 for UIMaterial, 1 for
    // UIMedium.
    return RefPtr<T>(static_cast<T*>(entry->second.getPointer()));
}

UIMaterialRef UIMaterialWindowManager::getUIMaterial(const Vestra::SceneNodeRef& node)
{
    if (node.isNull())
        return UIMaterialRef();
    bool cached = false;
    const UIMaterialRef found = cachedAs<UIMaterial>(node->getUID(), 0, cached);
    if (cached)
        return found;
    UIMaterialRef made;
    if (node->getType() == SceneNodeType::Material)
        made = new UIMaterial(static_cast<const Vestra::SceneNodeMaterial&>(*node).material, false);
    else if (node->getType() == SceneNodeType::BackgroundSettings)
        made = new UIMaterial(
            static_cast<const Vestra::SceneNodeBackgroundSettings&>(*node).background_material,
            true);
    else
        return UIMaterialRef();
    // Stored before it is returned, so the next request for this UID gets the same object with its
    // edits, not a fresh reading of the node.
    ui_nodes[node->getUID()] = made;
    return made;
}

// Looks up only: unlike getUIMaterial it never makes an object, so an unknown UID gives null.
UIMaterialRef UIMaterialWindowManager::findUIMaterial(SceneNodeUID uid) const
{
    bool cached = false;
    return cachedAs<UIMaterial>(uid, 0, cached);
}

UIMediumRef UIMaterialWindowManager::getUIMedium(const Vestra::SceneNodeRef& node)
{
    if (node.isNull())
        return UIMediumRef();
    bool cached = false;
    const UIMediumRef found = cachedAs<UIMedium>(node->getUID(), 1, cached);
    if (cached)
        return found;
    // Only a medium node holds a medium to read.
    if (node->getType() != SceneNodeType::Medium)
        return UIMediumRef();
    UIMediumRef made = new UIMedium(static_cast<const Vestra::SceneNodeMedium&>(*node).medium);
    ui_nodes[node->getUID()] = made;
    return made;
}

UINodeRef UIMaterialWindowManager::getUINode(SceneNodeUID uid) const
{
    const auto cached = ui_nodes.find(uid);
    return cached == ui_nodes.end() ? UINodeRef() : cached->second;
}

void UIMaterialWindowManager::addUINode(const UINodeRef& node, SceneNodeUID uid)
{
    // A null node is ignored and does not remove an existing entry. A node that is not null
    // replaces whatever the UID had.
    if (node.isNull())
        return;
    ui_nodes[uid] = node;
}

void UIMaterialWindowManager::clearUINodes()
{
    // Drops the map's references only; an object still referenced elsewhere lives on, but the next
    // request for its UID reads the node anew.
    ui_nodes.clear();
}

QString UIMaterialWindowManager::titleFor(SceneNodeUID mat_uid, UIChannelType channel) const
{
    const QString channel_part =
        "[" + QtUtils::toQString(channelTypeName(channel)) + "]";
    // A UID with no cached object still gets a usable title, made of the channel alone.
    const auto cached = ui_nodes.find(mat_uid);
    if (cached == ui_nodes.end())
        return channel_part;
    return QtUtils::toQString(cached->second->getName()) + " " + channel_part;
}

QWidget* UIMaterialWindowManager::openTextureEditor(const UITextureRef& texture,
                                                    UIChannelType channel, SceneNodeUID mat_uid,
                                                    const DisplayUnit& unit)
{
    // Windows are matched by texture object, not by path, so two textures naming one file get a
    // window each. A window found here keeps the channel, UID and unit it was opened with; the
    // arguments of this call are not applied to it.
    for (TextureEditorEntry* entry : texture_editors)
        if (entry->texture.getPointer() == texture.getPointer())
        {
            entry->window->show();
            entry->window->raise();
            return entry->window;
        }

    auto* window = new TextureEditorDialog(nullptr, channel, mat_uid, unit);
    window->setWindowTitle("Texture Editor: " + titleFor(mat_uid, channel));
    // Set before the signals are connected, so nothing emitted while the window fills can count as
    // an edit of the material.
    window->setTexture(texture);
    // Closing then destroys the window, and the destroyed signal removes its entry. Without this a
    // closed window would only be hidden and its entry would stay.
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &QObject::destroyed, this, &UIMaterialWindowManager::textureEditorDestroyed);
    connect(window, &TextureEditorDialog::textureChanged, this,
            qOverload<UIChannelType, SceneNodeUID>(&UIMaterialWindowManager::textureShaderChanged));
    connect(window, &TextureEditorDialog::reloadTexture, this,
            &UIMaterialWindowManager::textureEditorReloadRequested);
    // Done before the window joins the list, otherwise it would find itself in its own place and
    // move away for no reason.
    window->move(cascadedPosition(window->pos(), texture_editors));
    window->show();
    texture_editors.append(new TextureEditorEntry{texture, window});
    return window;
}

QWidget* UIMaterialWindowManager::openShaderEditor(const UIShaderRef& shader,
                                                   UIChannelType channel, SceneNodeUID mat_uid)
{
    // One window per shader object, found by identity as for textures.
    for (ShaderEditorEntry* entry : shader_editors)
        if (entry->shader.getPointer() == shader.getPointer())
        {
            entry->window->show();
            entry->window->raise();
            return entry->window;
        }

    auto* window = new ShaderEditorDialog(nullptr, channel, mat_uid);
    window->setWindowTitle("Shader Editor: " + titleFor(mat_uid, channel));
    window->setShader(shader);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &QObject::destroyed, this, &UIMaterialWindowManager::shaderEditorDestroyed);
    // The overload with three arguments is needed here: a shader editor also says whether the
    // shared shader changed, which a texture editor cannot.
    connect(window, &ShaderEditorDialog::shaderChanged, this,
            qOverload<UIChannelType, SceneNodeUID, bool>(
                &UIMaterialWindowManager::textureShaderChanged));
    window->move(cascadedPosition(window->pos(), shader_editors));
    window->show();
    shader_editors.append(new ShaderEditorEntry{shader, window});
    return window;
}

void UIMaterialWindowManager::closeEditorWindows()
{
    // Taken off the lists first: closing may run the event loop of a window's own close
    // handling, and the lists must not be walked while they change.
    while (!texture_editors.isEmpty())
    {
        TextureEditorEntry* entry = texture_editors.takeFirst();
        // Copied out because the entry is deleted before the window is closed.
        QWidget* window = entry->window;
        delete entry;
        // The entry is already gone, so the destroyed slot has nothing left to remove.
        disconnect(window, &QObject::destroyed, this,
                   &UIMaterialWindowManager::textureEditorDestroyed);
        window->close();
    }
    while (!shader_editors.isEmpty())
    {
        ShaderEditorEntry* entry = shader_editors.takeFirst();
        QWidget* window = entry->window;
        delete entry;
        disconnect(window, &QObject::destroyed, this,
                   &UIMaterialWindowManager::shaderEditorDestroyed);
        // The scene goes away: text still waiting is kept in the shader, announced to no one.
        static_cast<ShaderEditorDialog*>(window)->closeWithoutAnnouncing();
    }
}

void UIMaterialWindowManager::commitEditorText()
{
    // Committing may announce a change, and its receivers may open or close editors, so the walk
    // goes over a copy. The copy holds pointers only: the entries must outlive the loop.
    const QList<ShaderEditorEntry*> editors = shader_editors;
    for (ShaderEditorEntry* entry : editors)
        static_cast<ShaderEditorDialog*>(entry->window)->commitPendingText();
}

void UIMaterialWindowManager::updateEditorWindows(const UITextureRef& tex)
{
    if (tex.isNull())
        return;
    // At most one window matches, since openTextureEditor never opens a second one for the same
    // texture object.
    for (TextureEditorEntry* entry : texture_editors)
        if (entry->texture.getPointer() == tex.getPointer())
            static_cast<TextureEditorDialog*>(entry->window)->refresh();
}

void UIMaterialWindowManager::textureShaderChanged(UIChannelType channelType, SceneNodeUID uid)
{
    // A texture edit never touches the shared shader, so no other window needs its controls
    // rebuilt.
    textureShaderChanged(channelType, uid, false);
}

void UIMaterialWindowManager::textureShaderChanged(UIChannelType channelType, SceneNodeUID uid,
                                                   bool shared_shader_change)
{
    const UIMaterialRef material = findUIMaterial(uid);
    if (material.nonNull())
    {
        // Flags are added to those already waiting, never cleared here. From 0, an edit of an
        // enabled displacement gives 1 | 4 = 5, and an edit of an enabled emission after that
        // gives 5 | 1 | 2 = 7.
        int32_t flags = material->getChangeFlags() | 1;
        switch (channelType)
        {
        // buildMaterial prefers an exponent that is present, so left in place it would hide the
        // new roughness.
        case UIChannel::Roughness:
            // An edited roughness is what the material is built from from now on.
            material->exponent = UIWavelengthIndependentParamRef();
            break;
        case UIChannel::Displacement:
            // A disabled channel is left out by buildMaterial, so editing it sets only the general
            // bit 1. The two emission cases follow the same rule.
            if (material->displacement->enabled)
                flags |= 4;
            break;
        case UIChannel::BaseEmission:
            if (material->base_emission->enabled)
                flags |= 2;
            break;
        case UIChannel::Emission:
            if (material->emission->enabled)
                flags |= 2;
            break;
        default:
            break;
        }
        material->setChangeFlags(flags);
    }
    else
    {
        // The UID may belong to a medium, which has just the general bit. For a UID with no cached
        // object no flag is set, yet the signal below is still sent.
        const UINodeRef node = getUINode(uid);
        if (node.nonNull() && node->nodeType() == 1)
            node->setChangeFlags(node->getChangeFlags() | 1);
    }

    if (shared_shader_change)
    {
        // The window that sent the change is passed over below. Outside a signal sender() is null,
        // and then no window is passed over.
        const QWidget* origin = qobject_cast<QWidget*>(sender());
        // A copy: a rebuild must not see the list change under it.
        const QList<ShaderEditorEntry*> editors = shader_editors;
        for (ShaderEditorEntry* entry : editors)
        {
            auto* window = static_cast<ShaderEditorDialog*>(entry->window);
            if (window->getMaterialUID() == uid && window != origin)
                window->rebuildParameterControls();
        }
    }
    // Sent last, so that receivers find the flags already set.
    emit nodeChanged(uid);
}

void UIMaterialWindowManager::textureEditorDestroyed(QObject* obj)
{
    // By now the widget part of the window is destroyed, so the pointer is only compared, never
    // called through. The walk stops at the first match, as removing an entry shifts the indexes
    // and each window has one entry.
    for (int i = 0; i < texture_editors.size(); ++i)
        if (texture_editors[i]->window == obj)
        {
            delete texture_editors.takeAt(i);
            return;
        }
}

void UIMaterialWindowManager::shaderEditorDestroyed(QObject* obj)
{
    // The same removal for shader editors, again by address alone.
    for (int i = 0; i < shader_editors.size(); ++i)
        if (shader_editors[i]->window == obj)
        {
            delete shader_editors.takeAt(i);
            return;
        }
}

void UIMaterialWindowManager::textureEditorReloadRequested(UIChannelType channel_type,
                                                           SceneNodeUID mat_uid,
                                                           const std::string& tex_path)
{
    // A copy: the receivers of the signals below may close windows.
    const std::string path = tex_path;
    const QObject* origin = sender();
    // Sent before the change is announced, so that receivers can drop the old content before
    // nodeChanged leads them to use the texture again.
    emit resourceInvalidated(path);
    textureShaderChanged(channel_type, mat_uid, false);
    // With no path the material is still marked as changed, but there is no file whose thumbnails
    // or other windows need renewing.
    if (path.empty())
        return;
    // The other windows read the file afresh, not the thumbnails made of its old content.
    if (ThumbnailCache* cache = ThumbnailCache::getInstance())
        cache->removeThumbnails(path);
    const std::string reloaded = actualPathOrEmpty(path);
    // Needed for more than speed: a missing file gives an empty path, which would match each open
    // window whose own file is missing.
    if (reloaded.empty())
        return;
    // Taken after the signals above, so windows closed by their receivers are no longer in it.
    const QList<TextureEditorEntry*> editors = texture_editors;
    for (TextureEditorEntry* entry : editors)
    {
        if (entry->window == origin)
            continue;
        // Both sides are resolved to the path on disk, so different spellings of one file still
        // match.
        if (actualPathOrEmpty(entry->texture->path) == reloaded)
            static_cast<TextureEditorDialog*>(entry->window)->updatePreview(false);
    }
}
