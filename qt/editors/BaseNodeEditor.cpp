/*
 * Registers the signal types once per process, through a function-local static that later calls
 * merely pass, and gives pages empty defaults for two hooks.
 */
#include "qt/editors/BaseNodeEditor.h"

void registerNodeEditorMetaTypes()
{
    static const bool registered = []
    {
        registerSceneNodeMetaTypes();
        registerValueMetaTypes();
        return true;
    }();
    (void)registered;
}

BaseNodeEditor::BaseNodeEditor(QWidget* parent) : QWidget(parent)
{
    registerNodeEditorMetaTypes();
}

BaseNodeEditor::~BaseNodeEditor() = default;

void BaseNodeEditor::pageHidden() {}

void BaseNodeEditor::visibilityChanged(bool) {}
