#include "qt/controls/SceneGraphWidget.h"

SceneGraphWidget::SceneGraphWidget(QWidget* parent) : QWidget(parent) {}

SceneGraphWidget::~SceneGraphWidget() = default;

void SceneGraphWidget::setRoot(const Vestra::Reference<Vestra::SceneNodeRoot>&) {}

void SceneGraphWidget::clear() {}

void SceneGraphWidget::selectNode(Vestra::SceneNodeUID) {}

void SceneGraphWidget::refilter() {}
