#include "qt/editors/RegularSpectrumEditor.h"

RegularSpectrumEditor::RegularSpectrumEditor(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
}

RegularSpectrumEditor::~RegularSpectrumEditor() = default;

void RegularSpectrumEditor::setSpectrum(const UISpectrumRef&) {}

void RegularSpectrumEditor::updateControls() {}
