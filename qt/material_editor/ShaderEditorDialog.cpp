/*
 * Shows one shader's records as an editable window and writes changes back into them. The delete
 * button and value widget of a parameter row hold no pointer to their parameter, only its list and
 * index as a property, and the slots look it up again through senderParam() and listOf(). Whatever
 * changes the number of entries then calls updateControls(), which discards the rows and builds
 * them anew, so the stored indices stay in step with the lists. Program text takes a slower path:
 * each change restarts a timer, and its expiry or the closing of the window commits the text.
 * Where shaderChanged is emitted, the record has already been written.
 */
#include "qt/material_editor/ShaderEditorDialog.h"

#include "api/materials/TexCoordGenerator.h"
#include "qt/controls/ChannelRow.h"
#include "qt/controls/RealControl.h"
#include "qt/material_editor/AddParameterDialog.h"
#include "qt/material_editor/ShaderTextureControl.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/material_editor/VSLSyntaxHighlighter.h"
#include "qt/shell/QtUtils.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QFont>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>

#include <cmath>
#include <cstdlib>

const char* const kShaderParameterControlUserData = "ShaderParameterControlUserData";

namespace
{

const char* const kGeometryKey = "shadereditor/geometry";

QSettings guiSettings()
{
    return QSettings(QStringLiteral("Brume Technologies"), QStringLiteral("Vestra Renderer"));
}

// Stores the row's list and index on the widget, where senderParam() reads them back. The default
// colour is an invalid QColor, which the widgets other than colour buttons keep.
void attachUserData(QWidget* widget, int index, bool is_shared, const QColor& colour = QColor())
{
    ShaderParameterControlUserData data;
    data.param_index = index;
    data.is_shared = is_shared;
    data.colour = colour;
    widget->setProperty(kShaderParameterControlUserData, QVariant::fromValue(data));
}

} // namespace

int shaderColourDisplayValue(double c)
{
    // The exponent is 1/2.2, so a linear 0.5 becomes about 0.7297, times 255 is 186.08, and the
    // result is 186.
    const double v = std::pow(c, 0.454545454545) * 255.0;
    // A negative component makes pow return NaN, and NaN fails every ordinary comparison, so it is
    // tested by name before the cast, which is undefined for it.
    if (std::isnan(v) || v <= 0.0)
        return 0;
    // Components above 1 are legal input here and are clamped before the cast: 2.0 would otherwise
    // give about 349.
    if (v >= 255.0)
        return 255;
    return static_cast<int>(v);
}

QString shaderColourButtonStyle(int red, int green, int blue)
{
    return QStringLiteral("QPushButton { border: 1px solid rgb(80, 80, 80); background-color: "
                          "rgb(") +
           QString::number(red) + QStringLiteral(", ") + QString::number(green) +
           QStringLiteral(", ") + QString::number(blue) + QStringLiteral("); }");
}

ShaderEditorDialog::ShaderEditorDialog(QWidget* parent, UIChannelType channel_type_,
                                       Vestra::SceneNodeUID mat_uid_)
    : QMainWindow(parent), channel_type(channel_type_), mat_uid(mat_uid_), timer(nullptr),
      highlighter(nullptr)
{
    // The function-local static registers the type once, when the first window is made.
    // Registration lets shaderChanged carry its channel argument through queued connections.
    static const int registered = qRegisterMetaType<UIChannelType>("UIChannelType");
    (void)registered;

    // Looked up once for the window's lifetime. If it stays null, listOf(true) returns null, the
    // shared section is hidden and nothing can be added to it.
    if (const UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance())
        material = manager->findUIMaterial(mat_uid);

    // Creates the widgets used below and connects the on_<object>_<signal> slots by name, which is
    // why they have no connect call here. Renaming such a slot or its widget silently breaks the
    // link.
    setupUi(this);

    {
        // Written by closeEvent(). Before any window has been closed there is no value, and the
        // size from the form is kept.
        const QVariant saved = guiSettings().value(QLatin1String(kGeometryKey));
        if (saved.isValid())
            QtUtils::restoreSavedGeometry(this, saved.toByteArray());
    }

    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &ShaderEditorDialog::timerFired);
    // One expiry for each burst of typing: on_shaderEdit_textChanged() restarts the timer, and it
    // stays idle after firing until the next change.
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the commit waits the full second.
    timer->setTimerType(Qt::PreciseTimer);

    highlighter = new VSLSyntaxHighlighter(shaderEdit->document());

    // Debian has no Courier New: the hint lets fontconfig pick its monospaced face.
    QFont font(QStringLiteral("Courier New"), 10);
    font.setStyleHint(QFont::TypeWriter);
    shaderEdit->setFont(font);
    // A tab is as wide as four characters. It is measured in the editor's own font, so this has to
    // follow setFont().
    shaderEdit->setTabStopDistance(
        QFontMetricsF(shaderEdit->font()).horizontalAdvance(QStringLiteral("eval")));
}

ShaderEditorDialog::~ShaderEditorDialog() = default;

// Fills the widgets from the records. Two kinds of blocking are needed: one on the window for
// shaderChanged, and one on each filled widget so that its slot does not run.
void ShaderEditorDialog::setShader(const UIShaderRef& new_shader)
{
    shader = new_shader;
    if (shader.isNull())
        return;
    const bool was_blocked = blockSignals(true);
    if (!shader->wavelength_dependence_allowed)
        wavelengthDependentCheckBox->hide();
    {
        // Blocking the window does not stop its slots from being called. Without this the toggled
        // slot would write the flag back into the shader while it is being loaded.
        const QSignalBlocker blocker(wavelengthDependentCheckBox);
        wavelengthDependentCheckBox->setChecked(shader->wavelength_dependent);
    }
    {
        // Otherwise textChanged would start the timer, and a second later, with the window's
        // signals unblocked again, the freshly loaded text would be announced as an edit.
        const QSignalBlocker blocker(shaderEdit);
        shaderEdit->setText(QtUtils::toQString(shader->shader));
    }
    updateControls();
    // Restores the earlier state rather than plain false, so a caller that had already blocked the
    // window keeps its block.
    blockSignals(was_blocked);
}

void ShaderEditorDialog::rebuildParameterControls()
{
    const bool was_blocked = blockSignals(true);
    updateControls();
    blockSignals(was_blocked);
}

// Runs after every change in the number of entries, because rows and texture slots remember their
// position from the moment they are built. Without a shader it returns early and leaves the
// widgets as they are.
void ShaderEditorDialog::updateControls()
{
    if (shader.isNull())
        return;
    // Deferred: a row whose own signal led here stays alive until its slot has returned.
    QtUtils::clearLayout(parameter_layout, true);
    QtUtils::clearLayout(shared_parameter_layout, true);
    QtUtils::clearLayout(texture_controls_layout, true);

    const bool own = !shader->params.empty();
    parameterLabel->setVisible(own);
    parameterWidget->setVisible(own);
    if (own)
        addParameterRows(parameter_layout, shader->params, false);

    // A null list and an empty one are treated alike: label and container both disappear.
    const ParamList* shared = listOf(true);
    const bool show_shared = shared && !shared->empty();
    sharedParameterLabel->setVisible(show_shared);
    sharedParameterWidget->setVisible(show_shared);
    if (show_shared)
        addParameterRows(shared_parameter_layout, *shared, true);

    const bool textures = !shader->textures.empty();
    texturesLabel->setVisible(textures);
    textureControlsWidget->setVisible(textures);
    for (size_t i = 0; i < shader->textures.size(); ++i)
    {
        // The slot works on its own copy of the texture and knows its record only by this index.
        // It is made without a parent; adding it to the layout gives it one.
        auto* slot = new ShaderTextureControl(nullptr, static_cast<int>(i), shader->textures[i]);
        texture_controls_layout->addWidget(slot);
        connect(slot, &ShaderTextureControl::textureChanged, this,
                &ShaderEditorDialog::onTextureChanged);
        connect(slot, &ShaderTextureControl::textureDeleted, this,
                &ShaderEditorDialog::onTextureDeleted);
    }
}

void ShaderEditorDialog::addParameterRows(QGridLayout* layout, const ParamList& params,
                                          bool is_shared)
{
    for (size_t k = 0; k < params.size(); ++k)
    {
        // The list position serves as both grid row and stored index. A parameter of an unknown
        // type is skipped but still uses up its number: with an unknown type at position 1, rows 0
        // and 2 are filled and row 2 still refers to parameter 2.
        const int i = static_cast<int>(k);
        const Vestra::ShaderParam& param = *params[k];
        const QString description = QtUtils::apiStringToQString(param.description);
        QWidget* value_widget = nullptr;
        switch (param.getType())
        {
        case 0:
        {
            const auto& real = static_cast<const Vestra::RealShaderParam&>(param);
            auto* control = new RealControl(nullptr);
            control->setMinimum(real.min);
            control->setMaximum(real.max);
            // A twentieth of the range, so 0 to 1 moves in steps of 0.05. The absolute value keeps
            // the step positive when min is larger than max.
            control->setSingleStep(std::fabs(real.min - real.max) / 20.0);
            control->setSliderResolution(200);
            control->setValue(real.value);
            attachUserData(control, i, is_shared);
            value_widget = control;
            break;
        }
        case 1:
        {
            const auto& integer = static_cast<const Vestra::IntShaderParam&>(param);
            auto* spin = new QSpinBox(nullptr);
            // The range comes before the value because a spin box clamps to its current range, by
            // default 0 to 99: a value of 500 set first would become 99.
            spin->setRange(integer.min, integer.max);
            spin->setValue(integer.value);
            attachUserData(spin, i, is_shared);
            value_widget = spin;
            break;
        }
        case 2:
        {
            const auto& colour = static_cast<const Vestra::Colour3ShaderParam&>(param);
            auto* button = new QPushButton(nullptr);
            button->setFlat(true);
            button->setMaximumWidth(25);
            const int r = shaderColourDisplayValue(colour.value[0]);
            const int g = shaderColourDisplayValue(colour.value[1]);
            const int b = shaderColourDisplayValue(colour.value[2]);
            // The row remembers the display colour, not the linear one, so that the colour dialog
            // opens on what the button shows.
            attachUserData(button, i, is_shared, QColor(r, g, b, 255));
            button->setStyleSheet(shaderColourButtonStyle(r, g, b));
            value_widget = button;
            break;
        }
        default:
            continue;
        }
        value_widget->setToolTip(description);

        auto* name_label = new QLabel(QtUtils::apiStringToQString(param.name));
        name_label->setToolTip(description);
        auto* delete_button = new QPushButton(nullptr);
        delete_button->setFlat(true);
        delete_button->setMinimumSize(16, 16);
        delete_button->setMaximumSize(16, 16);
        delete_button->setIcon(
            QIcon(ChannelRow::installedPixmap(QStringLiteral("icons/close_x_icon.png"))));
        delete_button->setIconSize(QSize(12, 12));
        attachUserData(delete_button, i, is_shared);

        layout->addWidget(delete_button, i, 0);
        layout->addWidget(name_label, i, 1);
        layout->addWidget(value_widget, i, 2);

        // Signals are connected only after the initial values are set, so building a row never
        // runs the change slots.
        connect(delete_button, &QPushButton::clicked, this,
                &ShaderEditorDialog::deleteParamButtonClicked);
        if (auto* control = qobject_cast<RealControl*>(value_widget))
            connect(control, &RealControl::valueChanged, this,
                    &ShaderEditorDialog::realShaderParameterChanged);
        else if (auto* spin = qobject_cast<QSpinBox*>(value_widget))
            connect(spin, qOverload<int>(&QSpinBox::valueChanged), this,
                    &ShaderEditorDialog::intShaderParameterChanged);
        else if (auto* button = qobject_cast<QPushButton*>(value_widget))
            connect(button, &QPushButton::clicked, this,
                    &ShaderEditorDialog::colour3ButtonClicked);
    }
}

// The pointer leads straight into the shader's or the material's record, so changes through it are
// edits. Do not keep it across a modal dialog, whose event loop may let the records change; ask
// again afterwards.
ShaderEditorDialog::ParamList* ShaderEditorDialog::listOf(bool is_shared)
{
    if (shader.isNull())
        return nullptr;
    if (!is_shared)
        return &shader->params;
    if (material.isNull() || material->shared_shader_info.isNull())
        return nullptr;
    return &material->shared_shader_info->params;
}

// Works only when called directly from a slot, since sender() is null outside a signal's delivery.
// The contents of data count only when the result is not null.
Vestra::ShaderParam* ShaderEditorDialog::senderParam(bool button_only, int type,
                                                     ShaderParameterControlUserData& data)
{
    QWidget* widget = qobject_cast<QWidget*>(sender());
    if (!widget || (button_only && !qobject_cast<QPushButton*>(widget)))
        return nullptr;
    const QVariant stored = widget->property(kShaderParameterControlUserData);
    // A widget without the property yields an invalid variant, which is rejected here.
    if (!stored.canConvert<ShaderParameterControlUserData>())
        return nullptr;
    data = stored.value<ShaderParameterControlUserData>();
    ParamList* list = listOf(data.is_shared);
    // Cleared rows are deleted later, so one of them may still send an index that its list no
    // longer has.
    if (!list || data.param_index < 0 || static_cast<size_t>(data.param_index) >= list->size())
        return nullptr;
    Vestra::ShaderParam* param = (*list)[data.param_index].getPointer();
    // This check is what entitles the callers to static_cast the result to the concrete parameter
    // class.
    if (type >= 0 && param->getType() != type)
        return nullptr;
    return param;
}

void ShaderEditorDialog::realShaderParameterChanged(double v)
{
    ShaderParameterControlUserData data;
    auto* param = static_cast<Vestra::RealShaderParam*>(senderParam(false, 0, data));
    if (!param)
        return;
    // Only the value changes, so the rows are not rebuilt here and the control being dragged
    // survives.
    param->value = v;
    emit shaderChanged(channel_type, mat_uid, data.is_shared);
}

void ShaderEditorDialog::intShaderParameterChanged(int v)
{
    ShaderParameterControlUserData data;
    auto* param = static_cast<Vestra::IntShaderParam*>(senderParam(false, 1, data));
    if (!param)
        return;
    param->value = v;
    emit shaderChanged(channel_type, mat_uid, data.is_shared);
}

void ShaderEditorDialog::colour3ButtonClicked()
{
    ShaderParameterControlUserData data;
    // Only a check that the click belongs to a colour parameter. The pointer is dropped on
    // purpose, because it could be stale once the dialog returns.
    if (!senderParam(true, 2, data))
        return;
    // The dialog runs its own event loop, in which the row may be rebuilt and this button deleted;
    // the QPointer then becomes null.
    const QPointer<QPushButton> button = qobject_cast<QPushButton*>(sender());
    const QColor chosen = QColorDialog::getColor(data.colour, this, QString());
    // An invalid colour means that the dialog was cancelled.
    if (!chosen.isValid() || button.isNull())
        return;
    // The lists may have changed while the dialog was open: the row is looked up again.
    ParamList* list = listOf(data.is_shared);
    if (!list || static_cast<size_t>(data.param_index) >= list->size() ||
        (*list)[data.param_index]->getType() != 2)
        return;
    auto& param = static_cast<Vestra::Colour3ShaderParam&>(*(*list)[data.param_index]);

    data.colour = chosen;
    // The property is refreshed because the row is not rebuilt here; the next click then starts
    // from the new colour.
    button->setProperty(kShaderParameterControlUserData, QVariant::fromValue(data));
    // The inverse of shaderColourDisplayValue(): a channel of 186 is about 0.729 and becomes about
    // 0.4995 in linear terms.
    const double linear[3] = {std::pow(chosen.redF(), 2.2), std::pow(chosen.greenF(), 2.2),
                              std::pow(chosen.blueF(), 2.2)};
    button->setStyleSheet(shaderColourButtonStyle(chosen.red(), chosen.green(), chosen.blue()));
    for (int c = 0; c < 3; ++c)
        param.value[c] = static_cast<double>(static_cast<float>(linear[c]));
    emit shaderChanged(channel_type, mat_uid, data.is_shared);
}

void ShaderEditorDialog::deleteParamButtonClicked()
{
    ShaderParameterControlUserData data;
    // A type of -1 accepts parameters of every kind, since removal does not depend on it.
    Vestra::ShaderParam* param = senderParam(true, -1, data);
    if (!param)
        return;
    // Held while the question is open, so that the very parameter is removed.
    const Vestra::Reference<Vestra::ShaderParam> asked(param);

    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Remove Parameter"));
    box.setText(QStringLiteral("Remove Parameter"));
    box.setInformativeText(QStringLiteral("Do you want remove this parameter?\n"
                                          "Removing this parameter might stop the shader from "
                                          "working."));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;

    // The index alone is not enough after the question: another parameter may have moved into that
    // position, so the object itself is compared as well.
    ParamList* list = listOf(data.is_shared);
    if (!list || static_cast<size_t>(data.param_index) >= list->size() ||
        (*list)[data.param_index].getPointer() != asked.getPointer())
        return;
    // Later parameters move down by one: after removing index 1, the former index 2 is 1. The
    // rebuild that follows renumbers the rows.
    list->erase(list->begin() + data.param_index);
    updateControls();
    emit shaderChanged(channel_type, mat_uid, data.is_shared);
}

void ShaderEditorDialog::on_addParamButton_clicked()
{
    addParameter(false);
}

void ShaderEditorDialog::on_addSharedParamButton_clicked()
{
    addParameter(true);
}

void ShaderEditorDialog::addParameter(bool is_shared)
{
    // Tested before the dialog so that nobody fills it in with no list to receive the result. The
    // list is fetched again afterwards because it may have gone meanwhile.
    if (!listOf(is_shared))
        return;
    AddParameterDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ParamList* list = listOf(is_shared);
    if (!list)
        return;
    const Vestra::String name = QtUtils::toAPIString(dialog.nameEdit->text());
    const Vestra::String description = QtUtils::toAPIString(dialog.descriptionEdit->text());
    // A new number starts at the minimum entered in the dialog, and a new colour starts black.
    Vestra::Reference<Vestra::ShaderParam> param;
    if (dialog.intRadio->isChecked())
        param = new Vestra::IntShaderParam(name, description, dialog.intMin->value(),
                                           dialog.intMax->value(), dialog.intMin->value());
    else if (dialog.realRadio->isChecked())
        param = new Vestra::RealShaderParam(name, description, dialog.realMin->value(),
                                            dialog.realMax->value(), dialog.realMin->value());
    else
    {
        const double black[3] = {0.0, 0.0, 0.0};
        param = new Vestra::Colour3ShaderParam(name, description, black);
    }
    list->push_back(param);
    updateControls();
    emit shaderChanged(channel_type, mat_uid, is_shared);
}

void ShaderEditorDialog::on_wavelengthDependentCheckBox_toggled(bool v)
{
    if (shader.isNull())
        return;
    // The flag can become true only where the shader allows it, whatever the check box says.
    shader->wavelength_dependent = shader->wavelength_dependence_allowed && v;
    emit shaderChanged(channel_type, mat_uid, false);
}

void ShaderEditorDialog::on_shaderEdit_textChanged()
{
    // Calling start on a running timer begins the wait again: changes at 0, 0.4 and 0.9 seconds
    // lead to one commit at 1.9 seconds.
    timer->start(1000);
}

void ShaderEditorDialog::timerFired()
{
    commitText(true);
}

void ShaderEditorDialog::commitText(bool announce)
{
    if (shader.isNull())
        return;
    shader->shader = QtUtils::toStdString(shaderEdit->document()->toPlainText());
    if (announce)
        emit shaderChanged(channel_type, mat_uid, false);
}

void ShaderEditorDialog::commitPendingText()
{
    // A running timer is the sole mark of uncommitted text.
    if (!timer->isActive())
        return;
    // Stopped first, so that the same text is not committed again when the second is up.
    timer->stop();
    commitText(true);
}

void ShaderEditorDialog::closeWithoutAnnouncing()
{
    // Has to be set before close(), because closeEvent() reads it while close() is running.
    announce_on_close = false;
    close();
}

void ShaderEditorDialog::on_addTextureButton_clicked()
{
    if (shader.isNull())
        return;
    Vestra::Texture texture;
    texture.tex_coord_generation = new Vestra::UVTexCoordGenerator();
    // Growing the vector may move the stored textures. The slots hold copies and indices, not
    // references, so this does them no harm.
    shader->textures.push_back(texture);
    // Pushed by copy, which clones the generator: the stored record gets its own.
    updateControls();
}

void ShaderEditorDialog::onTextureChanged(const Vestra::Texture& tex)
{
    QWidget* widget = qobject_cast<QWidget*>(sender());
    auto* slot = qobject_cast<ShaderTextureControl*>(widget);
    if (!slot || shader.isNull())
        return;
    // The signal carries no index, so it is taken from the sending slot. The range test covers a
    // slot that was cleared but not yet deleted.
    const int index = slot->getIndex();
    if (index < 0 || static_cast<size_t>(index) >= shader->textures.size())
        return;
    shader->textures[index] = tex;
    emit shaderChanged(channel_type, mat_uid, false);
}

void ShaderEditorDialog::onTextureDeleted()
{
    QWidget* widget = qobject_cast<QWidget*>(sender());
    auto* slot = qobject_cast<ShaderTextureControl*>(widget);
    if (!slot || shader.isNull())
        return;
    const int index = slot->getIndex();
    // Every texture but the deleted one is carried over in order. Deleting 1 of 0, 1 and 2 turns
    // the old 2 into 1, and the rebuild relabels it. An index that matches nothing removes
    // nothing.
    std::vector<Vestra::Texture> kept;
    for (size_t i = 0; i < shader->textures.size(); ++i)
        if (static_cast<int>(i) != index)
            kept.push_back(shader->textures[i]);
    shader->textures.swap(kept);
    updateControls();
    emit shaderChanged(channel_type, mat_uid, false);
}

void ShaderEditorDialog::keyPressEvent(QKeyEvent* event)
{
    // A QMainWindow, unlike a QDialog, does not close on Escape by itself. Going through close()
    // makes the key commit waiting text like any other way of closing.
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QMainWindow::keyPressEvent(event);
}

void ShaderEditorDialog::closeEvent(QCloseEvent* event)
{
    // What was typed in the last second is not lost with the window.
    if (timer->isActive())
    {
        timer->stop();
        commitText(announce_on_close);
    }
    // All shader editors share this one key, so the window closed last decides where the next one
    // opens.
    guiSettings().setValue(QLatin1String(kGeometryKey), saveGeometry());
    event->accept();
}
