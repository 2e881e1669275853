#include "qt/controls/PreviewWidget.h"

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent) {}

PreviewWidget::~PreviewWidget() = default;

void PreviewWidget::setPreviewManager(MaterialPreviewManager*) {}

void PreviewWidget::setNode(const Vestra::SceneNodeRef&) {}

void PreviewWidget::nodeChanged(const Vestra::SceneNodeRef&) {}
