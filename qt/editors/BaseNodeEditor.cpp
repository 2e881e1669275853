#include "qt/editors/BaseNodeEditor.h"

void registerNodeEditorMetaTypes()
{
    static const bool registered = []
    {
        qRegisterMetaType<Vestra::SceneNodeRef>("Vestra::SceneNodeRef");
        // A typedef of uint32_t, which Qt knows already: registered under its own name, so
        // that signals declared with it can be queued.
        qRegisterMetaType<Vestra::SceneNodeUID>("Vestra::SceneNodeUID");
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
