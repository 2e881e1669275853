#pragma once

#include "api/host/Reference.h"
#include "api/host/Vector.h"
#include "api/scene/SceneNode.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/Timer.h"
#include "host/UInt8Buffer.h"
#include "qt/material_editor/MaterialPreviewScene.h"
#include "qt/material_editor/UIMaterial.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSize>

#include <string>
#include <vector>

class QTimer;

namespace Vestra
{
class DataManager;
class RenderBuffer;
class Renderer;
class ToneMapper;
class VestraContext;
} // namespace Vestra

Q_DECLARE_METATYPE(Vestra::UInt8BufferRef)

// The engine objects of the preview being rendered. Releasing the last reference releases the
// tone mapper first and the renderer last, which stops and joins the preview's engine threads.
class MaterialPreviewInfo : public RefCounted
{
public:
    MaterialPreviewInfo();
    ~MaterialPreviewInfo() override;

    Vestra::Reference<Vestra::Renderer> renderer;
    Vestra::Reference<Vestra::RenderBuffer> render_buffer;
    Vestra::Reference<Vestra::UInt8Buffer> uint8_buffer;
    Vestra::Reference<Vestra::ToneMapper> tone_mapper;
};

typedef RefPtr<MaterialPreviewInfo> MaterialPreviewInfoRef;

// One preview asked for: a material (3) or medium (7) node of the main scene, the picture's
// size, the preview scene and the samples per pixel at which it is finished. The manager makes
// it, the requester owns and deletes it; a ticket deleted while queued or rendering leaves the
// manager's queue at once. GUI thread only.
class PreviewRenderTicket : public QObject
{
    Q_OBJECT

public:
    PreviewRenderTicket(const Vestra::SceneNodeRef& node, const QSize& resolution, int scene_index,
                        double halt_samples_per_pixel);
    // Drops the render state, which ends its render.
    ~PreviewRenderTicket() override;

    bool isRendering() const { return render_state.nonNull(); }
    // Announces an edit of the previewed node (its dirty flags) while the ticket renders.
    void requestUpdate(unsigned int flags);

    const Vestra::SceneNodeRef& getNode() const { return node; }
    const MaterialPreviewInfoRef& getRenderState() const { return render_state; }

    Vestra::SceneNodeRef node;
    MaterialPreviewInfoRef render_state;
    int32_t width;
    int32_t height;
    // Read on every tick: the requester may change it while the ticket renders.
    double halt_samples_per_pixel;
    int32_t scene_index;

signals:
    // A progressive image and, once, the final one; the buffer stays the same object for the
    // whole render, so a receiver copies the pixels while it handles the signal.
    void imageUpdate(Vestra::UInt8BufferRef uint8_buffer);
    void updatePreview(unsigned int flags);
};

// A copy of a previewed material and of every node it refers to (blend components, coating
// substrate, front and back, sum entries, internal media), so that no preview engine thread
// reads a node of the main graph. Made from the nodes' written text, under the main root's
// mutex.
struct PreviewMaterialCopy
{
    // The copy of the previewed node, which holds the copied material.
    Vestra::SceneNodeRef material_node;
    // The copies of the nodes it refers to, each once.
    Vestra::Vector<Vestra::SceneNodeRef> referenced;
};

// The copy of a material node and the nodes it refers to; throws Vestra::Exception when they
// cannot be written or read back.
PreviewMaterialCopy copyMaterialForPreview(const Vestra::SceneNodeRef& material_node);

// Renders material and medium previews, one ticket at a time, each with a renderer of its own
// made through the host interface beside the main render, and hands out the pictures through
// the tickets: progressive images at intervals of 0.05 s growing by 1.3 times, and a final one
// once the samples per pixel pass the ticket's halt. Everything runs on the GUI thread, driven by
// a 50 ms timer; failures end a ticket silently. The main window owns it.
class MaterialPreviewManager : public QObject
{
    Q_OBJECT

public:
    MaterialPreviewManager(QObject* parent, const Vestra::Reference<Vestra::VestraContext>& context,
                           const Vestra::Reference<Vestra::DataManager>& data_manager,
                           const std::string& resources_dir);
    // Clears the tickets: no engine thread outlives the manager.
    ~MaterialPreviewManager() override;

    // A new ticket for a material or medium node, queued; null (and nothing queued) for a null
    // node or a node of another type. Rendering starts on a later tick.
    PreviewRenderTicket* requestPreview(const Vestra::SceneNodeRef& node, const QSize& resolution,
                                        int scene_index, double halt_samples_per_pixel);
    // Takes the ticket off the queue; the current one also stops rendering (no final image).
    // The ticket is not deleted.
    void cancelPreview(PreviewRenderTicket* ticket);
    // Takes every ticket off the queue and stops the current one.
    void clearTickets();

    // The installed preview scenes, loaded on first use; the default scene first.
    const std::vector<MaterialPreviewSceneRef>& getPreviewScenes();

    PreviewRenderTicket* getCurrentTicket() const { return current_ticket; }
    int numQueuedTickets() const { return ticket_queue.size(); }
    double getUpdateInterval() const { return update_interval; }

    // The set-up of a ticket's render: writes the ticket's size, one sample per pixel, plain
    // path tracing, the sensor width and exposure into its preview scene, applies its node and
    // starts the renderer. Throws Vestra::Exception.
    MaterialPreviewInfoRef createPreviewInfo(PreviewRenderTicket& ticket);
    // Puts the ticket's node into its preview scene, marking what changed with the flags (none
    // for 0): a medium into the scene's medium node, inside its material; a material as it is,
    // or copied with the nodes it refers to. The copy is made under the main root's mutex and
    // put in place under the preview scene's, never holding both.
    void applyNodeToScene(PreviewRenderTicket& ticket, unsigned int flags);

public slots:
    // The 50 ms tick.
    void timerFired();

private slots:
    // An edit of the previewed node, while its ticket renders.
    void updatePreview(unsigned int flags);
    void ticketDestroyed(QObject* ticket);

private:
    void loadPreviewScenes();
    MaterialPreviewScene& sceneOf(const PreviewRenderTicket& ticket);
    void endCurrentTicket();
    void resetSchedule();

    PreviewRenderTicket* current_ticket;
    QList<PreviewRenderTicket*> ticket_queue;
    QTimer* timer;
    Vestra::Reference<Vestra::VestraContext> context;
    Vestra::Reference<Vestra::DataManager> data_manager;
    std::vector<MaterialPreviewSceneRef> preview_scenes;
    bool preview_scenes_loaded;
    std::string resources_dir;
    double update_interval;
    Timer update_timer;
};
