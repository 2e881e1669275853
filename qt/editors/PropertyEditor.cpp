#include "qt/editors/PropertyEditor.h"

PropertyEditor::PropertyEditor(QWidget* parent) : QWidget(parent)
{
    registerNodeEditorMetaTypes();
}

PropertyEditor::~PropertyEditor() = default;

void PropertyEditor::createPages() {}

void PropertyEditor::setLoadedScene(LoadedScene*) {}

void PropertyEditor::setCameraResponseFunctionNames(const QStringList&) {}

void PropertyEditor::showNodeAndAddToHistory(Vestra::SceneNodeRef) {}

void PropertyEditor::clearHistory() {}

void PropertyEditor::nodeUpdated(const Vestra::SceneNodeRef&) {}

void PropertyEditor::visibilityChanged(bool) {}
