#pragma once

#include "api/scene/SceneNode.h"
#include "driver/RenderQueue.h"

#include <QList>
#include <QWidget>

#include <cstdint>

// The render-queue panel: the queue's items with their progress, the editor of the selected
// items and the queue's render-settings overrides. It owns the queue; the main window reads and
// changes the queue directly and asks the panel to refresh.
class RenderQueueWidget : public QWidget
{
    Q_OBJECT

public:
    explicit RenderQueueWidget(QWidget* parent = nullptr);
    ~RenderQueueWidget() override;

    RenderQueue& getRenderQueue() { return queue; }
    // The seed of the items the panel adds.
    void setDefaultSeed(int32_t seed);
    void refreshAllRows();
    void refreshItemEditor();
    void refreshOverridesEditor();
    // Selects the items; an empty list clears the selection.
    void showQueueItem(const QList<RenderQueueItem*>& items);
    // The scene's render settings (null allowed), whose halt values the panel shows.
    void setSceneRenderSettings(const Vestra::SceneNodeRef& render_settings);

signals:
    void currentItemsHaltConditionsChanged(RenderQueueItem* item);
    void changeCurrentScene(RenderQueueItem* item);
    void queueOverrideSettingChanged();

private:
    RenderQueue queue;
};
