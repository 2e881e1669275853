#include "qt/controls/RenderQueueWidget.h"

RenderQueueWidget::RenderQueueWidget(QWidget* parent) : QWidget(parent) {}

RenderQueueWidget::~RenderQueueWidget() = default;

void RenderQueueWidget::setDefaultSeed(int32_t) {}

void RenderQueueWidget::refreshAllRows() {}

void RenderQueueWidget::refreshItemEditor() {}

void RenderQueueWidget::refreshOverridesEditor() {}

void RenderQueueWidget::showQueueItem(const QList<RenderQueueItem*>&) {}

void RenderQueueWidget::setSceneRenderSettings(const Vestra::SceneNodeRef&) {}
