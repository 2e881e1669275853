#pragma once

#include "api/scene/SceneNode.h"
#include "foundation/Singleton.h"
#include "qt/controls/DisplayUnit.h"
#include "qt/material_editor/UICamera.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "qt/material_editor/UIMaterial.h"
#include "qt/material_editor/UIMedium.h"
#include "qt/material_editor/UINode.h"
#include "qt/material_editor/UIValueRecords.h"

#include <QList>
#include <QObject>

#include <map>
#include <string>

class QWidget;

// The one keeper of the GUI's editing models of scene nodes and of the editor windows opened on
// them (textures, shaders). Every page and window of one scene node shares the node's one UI
// node, found by the node's UID. Changes made in the editor windows leave as nodeChanged(uid),
// which the property editor turns into a change of the scene node. The main window makes and
// publishes it and deletes it; GUI thread only, nothing is locked.
class UIMaterialWindowManager : public QObject, public Singleton<UIMaterialWindowManager>
{
    Q_OBJECT

public:
    UIMaterialWindowManager();
    // Releases the entries and the cached UI nodes; closes no window.
    ~UIMaterialWindowManager() override;

    // The UI material of a material node (3) or background-settings node (10), made from the
    // node's material and cached when absent. Null for a null node, a node of another type or
    // a UID cached with another kind of UI node. Throws what reading the material throws.
    UIMaterialRef getUIMaterial(const Vestra::SceneNodeRef& node);
    // The cached UI material of the UID; never made. Null when absent or of another kind.
    UIMaterialRef findUIMaterial(Vestra::SceneNodeUID uid) const;
    // The UI medium of a medium node, made from its medium and cached when absent. Null for a
    // null node, a node that is not a medium node or a UID cached with another kind.
    UIMediumRef getUIMedium(const Vestra::SceneNodeRef& node);
    // The cached UI node of the UID, or null.
    UINodeRef getUINode(Vestra::SceneNodeUID uid) const;
    // Caches the node under the UID in place of what was there; a null node does nothing.
    void addUINode(const UINodeRef& node, Vestra::SceneNodeUID uid);
    // Forgets every UI node.
    void clearUINodes();

    // The texture editor of this very texture object, raised when it is open, else a new one,
    // placed 20 pixels right and down of every open texture editor standing where it would
    // stand, and shown.
    QWidget* openTextureEditor(const UITextureRef& texture, UIChannelType channel,
                               Vestra::SceneNodeUID mat_uid, const DisplayUnit& unit);
    // The same for the shader editor of a shader object; the two kinds cascade apart.
    QWidget* openShaderEditor(const UIShaderRef& shader, UIChannelType channel,
                              Vestra::SceneNodeUID mat_uid);
    // Closes every editor window. Both lists are empty on return, while the windows are still
    // being deleted (each one deletes itself once the event loop turns).
    void closeEditorWindows();
    // Commits the text typed in any shader editor in the last second at once, each with its
    // change announcement (before the scene is written).
    void commitEditorText();

    int numTextureEditors() const { return texture_editors.size(); }
    int numShaderEditors() const { return shader_editors.size(); }

signals:
    // An editor window changed the UI node of that scene node.
    void nodeChanged(Vestra::SceneNodeUID uid);
    // A file that scenes use was changed on disk: its users must read it again.
    void resourceInvalidated(const std::string& path);

public slots:
    // A channel control changed the texture object: its open editor windows show it again.
    void updateEditorWindows(const UITextureRef& tex);

private slots:
    void textureShaderChanged(UIChannelType channelType, Vestra::SceneNodeUID uid);
    void textureShaderChanged(UIChannelType channelType, Vestra::SceneNodeUID uid,
                              bool shared_shader_change);
    void textureEditorDestroyed(QObject* obj);
    void shaderEditorDestroyed(QObject* obj);
    void textureEditorReloadRequested(UIChannelType channel_type, Vestra::SceneNodeUID mat_uid,
                                      const std::string& tex_path);

private:
    struct TextureEditorEntry
    {
        UITextureRef texture;
        QWidget* window; // deletes itself when closed
    };
    struct ShaderEditorEntry
    {
        UIShaderRef shader;
        QWidget* window;
    };

    // The cached UI node of the UID as a T when its type is ui_type, else null; cached tells
    // whether anything is cached for the UID.
    template <class T> RefPtr<T> cachedAs(Vestra::SceneNodeUID uid, int ui_type, bool& cached) const;
    // The title's "<name> [<channel>]" part.
    QString titleFor(Vestra::SceneNodeUID mat_uid, UIChannelType channel) const;

    std::map<Vestra::SceneNodeUID, UINodeRef> ui_nodes;
    QList<TextureEditorEntry*> texture_editors;
    QList<ShaderEditorEntry*> shader_editors;
};
