/*
 * Fills a grid with one row per render setting and writes the user's changes back to the scene
 * node. A static table gives each row's key, label, range and member pointer; setNode walks it to
 * build the rows, and settingControlChanged finds the entry again through the row's key. Each row
 * pairs an override tick box with a value box, and a change to either arrives through the row's
 * changed signal. The values shown come from the defaults with the node's settings applied, the
 * ticks from the node alone. A change that reaches the node marks it dirty and is announced with
 * nodeChanged.
 */
#include "qt/editors/RenderSettingsControl.h"

#include "api/host/VestraException.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "qt/editors/NodeEdit.h"
#include "qt/shell/QtUtils.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>


using Vestra::SceneNodeRenderSettings;
typedef SceneNodeRenderSettings RS;

namespace
{

// One entry of the page: a setting row, or a separator (no key).
struct RowLayout
{
    // Decides which of the three member pointers is set; the others are null and must not be
    // applied to a node.
    enum Kind
    {
        Bool,
        Int,
        Double,
        Separator
    } kind;
    // Names the setting to the node's getters and leads from a row widget back to this entry, so
    // it must be unique in the table.
    const char* key;
    const char* label;
    RS::BoolSetting RS::*bool_member;
    RS::IntSetting RS::*int_member;
    RS::RealSetting RS::*real_member;
    double minimum;
    double maximum;
};

RowLayout boolRow(const char* key, const char* label, RS::BoolSetting RS::*member)
{
    return {RowLayout::Bool, key, label, member, nullptr, nullptr, 0, 0};
}
RowLayout intRow(const char* key, const char* label, RS::IntSetting RS::*member, int minimum,
               int maximum)
{
    return {RowLayout::Int, key, label, nullptr, member, nullptr, double(minimum), double(maximum)};
}
RowLayout doubleRow(const char* key, const char* label, RS::RealSetting RS::*member, double minimum,
                  double maximum)
{
    return {RowLayout::Double, key, label, nullptr, nullptr, member, minimum, maximum};
}
RowLayout separator()
{
    return {RowLayout::Separator, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};
}

// The page's rows in display order.
const std::vector<RowLayout>& rowLayouts()
{
    // Built on the first call and constant afterwards, so the pointers that layoutOf returns into
    // it stay valid.
    static const std::vector<RowLayout> rows = {
        intRow("width", "Width", &RS::width, 1, 1000000),
        intRow("height", "Height", &RS::height, 1, 1000000),
        intRow("super_sample_factor", "Supersampling factor", &RS::super_sample_factor, 1, 10),
        separator(),
        boolRow("bidirectional", "Bidirectional", &RS::bidirectional),
        boolRow("metropolis", "MLT", &RS::metropolis),
        separator(),
        doubleRow("halt_time", "Halt time", &RS::halt_time, -1, 1e9),
        doubleRow("halt_samples_per_pixel", "Halt SPP", &RS::halt_samples_per_pixel, -1, 1e9),
        separator(),
        boolRow("clamp_contributions", "Clamp contributions", &RS::clamp_contributions),
        doubleRow("max_contribution", "Max contribution", &RS::max_contribution, 1, 1e9),
        separator(),
        boolRow("gpu", "OpenCL (GPU) Rendering", &RS::gpu),
        boolRow("material_id_tracer", "Material ID tracer", &RS::material_id_tracer),
        boolRow("render_foreground_alpha", "Foreground alpha", &RS::render_foreground_alpha),
        boolRow("depth_pass", "Depth render mode", &RS::depth_pass),
        boolRow("shadow_pass", "Shadows render mode", &RS::shadow_pass),
        separator(),
        boolRow("aperture_diffraction", "Aperture diffraction", &RS::aperture_diffraction),
        boolRow("post_process_diffraction", "Post-pro ap. diffr.", &RS::post_process_diffraction),
        separator(),
        boolRow("vignetting", "Vignetting", &RS::vignetting),
        boolRow("dithering", "Dithering", &RS::dithering),
        separator(),
        boolRow("verbose", "Verbose", &RS::verbose),
        boolRow("logging", "Logging", &RS::logging),
        boolRow("auto_choose_num_threads", "Auto choose num threads", &RS::auto_choose_num_threads),
        intRow("num_threads", "Num threads", &RS::num_threads, 1, 1000),
        separator(),
        boolRow("wait_for_slave_frames_on_stop", "Wait for slave frames on stop",
                &RS::wait_for_slave_frames_on_stop),
        boolRow("close_gui_on_halt", "Close GUI on halt", &RS::close_gui_on_halt),
        boolRow("save_images_on_close", "Save images on close", &RS::save_images_on_close),
    };
    return rows;
}

// Gives null for a key outside the table, on which settingControlChanged writes nothing.
// Separators are passed over before their null key could be made into a string.
const RowLayout* layoutOf(const Vestra::String& key)
{
    for (const RowLayout& layout : rowLayouts())
        if (layout.key && key == Vestra::String(layout.key))
            return &layout;
    return nullptr;
}

// The override box and the label of a row, in the parent's grid at the grid's next row; returns
// that row.
int placeOverrideAndLabel(QWidget* row, QWidget* parent, const QString& label_text, bool overridden,
                          QCheckBox*& override_box, QLabel*& label)
{
    // The cast is unchecked: the parent must already have a QGridLayout as its layout, which the
    // page's constructor sees to.
    auto* grid = static_cast<QGridLayout*>(parent->layout());
    const int r = grid->rowCount();
    auto* container = new QWidget(row);
    auto* box_layout = new QHBoxLayout(container);
    box_layout->setContentsMargins(11, 0, 11, 0);
    override_box = new QCheckBox(container);
    override_box->setContentsMargins(10, 0, 10, 0);
    override_box->setChecked(overridden);
    box_layout->addWidget(override_box);
    // Adding a widget to the grid makes it a child of the page. The container, the label and the
    // value box therefore do not stay children of the row object and would not go with it if it
    // alone were deleted.
    grid->addWidget(container, r, 0);
    label = new QLabel(label_text, row);
    label->setEnabled(overridden);
    grid->addWidget(label, r, 1);
    // Only the label greys out with the tick; the value box stays editable on a row that is not
    // overridden.
    QObject::connect(override_box, &QCheckBox::toggled, label, &QLabel::setEnabled);
    return r;
}

template <class SpinBox, class T> void prepareSpinBox(SpinBox* box, T minimum, T maximum, T value)
{
    box->setMaximumWidth(80);
    // The range first, so that a value outside it shows clamped.
    box->setMinimum(minimum);
    box->setMaximum(maximum);
    // A new spin box stops at 99, so a width of 1920 set before the limits would end up as 99.
    box->setValue(value);
    // Typing 1920 then reports one change, on Enter or on losing focus, and not 1, 19, 192 and
    // 1920 in turn, each of which would be written to an overridden setting.
    box->setKeyboardTracking(false);
}

} // namespace

BoolSettingWidget::BoolSettingWidget(QWidget* parent, const Vestra::String& key_,
                                     const QString& label_text, bool value, bool overridden)
    : QWidget(parent), key(key_)
{
    const int r = placeOverrideAndLabel(this, parent, label_text, overridden, override_box, label);
    value_box = new QCheckBox(this);
    value_box->setChecked(value);
    static_cast<QGridLayout*>(parent->layout())->addWidget(value_box, r, 2);
    // The starting states are set before the signals are connected, so building a row reports no
    // change. Both boxes feed the one signal, which does not tell which of them changed.
    connect(override_box, &QCheckBox::stateChanged, this, &BoolSettingWidget::changed);
    connect(value_box, &QCheckBox::stateChanged, this, &BoolSettingWidget::changed);
}

IntSettingWidget::IntSettingWidget(QWidget* parent, const Vestra::String& key_,
                                   const QString& label_text, int value, int minimum, int maximum,
                                   bool overridden)
    : QWidget(parent), key(key_)
{
    const int r = placeOverrideAndLabel(this, parent, label_text, overridden, override_box, label);
    value_box = new QSpinBox(this);
    prepareSpinBox(value_box, minimum, maximum, value);
    static_cast<QGridLayout*>(parent->layout())->addWidget(value_box, r, 2);
    connect(override_box, &QCheckBox::stateChanged, this, &IntSettingWidget::changed);
    connect(value_box, qOverload<int>(&QSpinBox::valueChanged), this, &IntSettingWidget::changed);
}

// The override flag comes before the value here, while the bool and int rows take it last. Bool
// and double convert to each other silently, so swapped arguments would still compile.
DoubleSettingWidget::DoubleSettingWidget(QWidget* parent, const Vestra::String& key_,
                                         const QString& label_text, bool overridden, double value,
                                         double minimum, double maximum)
    : QWidget(parent), key(key_)
{
    const int r = placeOverrideAndLabel(this, parent, label_text, overridden, override_box, label);
    value_box = new QDoubleSpinBox(this);
    prepareSpinBox(value_box, minimum, maximum, value);
    static_cast<QGridLayout*>(parent->layout())->addWidget(value_box, r, 2);
    connect(override_box, &QCheckBox::stateChanged, this, &DoubleSettingWidget::changed);
    connect(value_box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &DoubleSettingWidget::changed);
}

RenderSettingsControl::RenderSettingsControl(QWidget* parent) : BaseNodeEditor(parent)
{
    grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(5);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setupUi(this);
}

RenderSettingsControl::~RenderSettingsControl() = default;

void RenderSettingsControl::addRow(QWidget* row)
{
    // The row object takes the next free cell; it shows nothing, its widgets stand in the grid.
    grid->addWidget(row);
}

void RenderSettingsControl::addBoolSetting(bool value, const char* key, const char* label,
                                           const RS::BoolSetting& pair)
{
    auto* row = new BoolSettingWidget(this, Vestra::String(key), tr(label), value, pair.is_set);
    addRow(row);
    // Connected to the row and not to its boxes, so that sender() in the slot is the object
    // holding the key and both boxes.
    connect(row, &BoolSettingWidget::changed, this, &RenderSettingsControl::settingControlChanged);
}

void RenderSettingsControl::addIntSetting(int value, const char* key, const char* label,
                                          int minimum, int maximum, const RS::IntSetting& pair)
{
    auto* row = new IntSettingWidget(this, Vestra::String(key), tr(label), value, minimum, maximum,
                                     pair.is_set);
    addRow(row);
    connect(row, &IntSettingWidget::changed, this, &RenderSettingsControl::settingControlChanged);
}

void RenderSettingsControl::addDoubleSetting(double value, const char* key, const char* label,
                                             double minimum, double maximum,
                                             const RS::RealSetting& pair)
{
    auto* row = new DoubleSettingWidget(this, Vestra::String(key), tr(label), pair.is_set, value,
                                        minimum, maximum);
    addRow(row);
    connect(row, &DoubleSettingWidget::changed, this,
            &RenderSettingsControl::settingControlChanged);
}

void RenderSettingsControl::addSeparator()
{
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // Spans the columns present so far, at least three once a setting row has been placed; in a
    // fresh grid a separator ahead of all rows would be narrower.
    grid->addWidget(line, grid->rowCount(), 0, 1, grid->columnCount());
}

void RenderSettingsControl::setNode(Vestra::SceneNodeRef new_node)
{
    // Cleared before the checks, so a null node or one of another type leaves an empty page.
    QtUtils::clearLayout(grid, true);
    node = new_node;
    // Rows are built only past this check, which is what lets settingControlChanged cast the node
    // without testing its type.
    if (node.isNull() || node->getType() != Vestra::SceneNodeType::RenderSettings)
        return;
    const RS& own = static_cast<const RS&>(*node);
    try
    {
        // Rows take their value from this merged object but their tick from the node's own pair: a
        // node that sets only the width shows that row ticked and the others unticked with the
        // defaults.
        const Vestra::SceneNodeRenderSettingsRef shown = RS::getDefaults();
        shown->overrideWith(own);
        grid->addWidget(new QLabel(tr("Override"), this), 0, 0);
        for (const RowLayout& layout : rowLayouts())
        {
            const Vestra::String key = layout.key ? Vestra::String(layout.key) : Vestra::String();
            switch (layout.kind)
            {
            case RowLayout::Bool:
                addBoolSetting(shown->getBoolSetting(key), layout.key, layout.label,
                               own.*layout.bool_member);
                break;
            case RowLayout::Int:
                addIntSetting(shown->getIntSetting(key), layout.key, layout.label, int(layout.minimum),
                              int(layout.maximum), own.*layout.int_member);
                break;
            case RowLayout::Double:
                addDoubleSetting(shown->getRealSetting(key), layout.key, layout.label, layout.minimum,
                                 layout.maximum, own.*layout.real_member);
                break;
            case RowLayout::Separator:
                addSeparator();
                break;
            }
        }
    }
    catch (const Vestra::VestraException& e)
    {
        // A failure part way leaves the rows built so far in place and connected.
        consolePrint(e.what());
    }
    catch (const Vestra::Exception& e)
    {
        consolePrint(e.what());
    }
}

// Writes the one row that sent the signal. A row that is not overridden keeps an edited value to
// itself: 200 typed into Halt SPP with the tick clear changes nothing in the node, and ticking the
// box afterwards writes the 200.
void RenderSettingsControl::settingControlChanged()
{
    if (node.isNull())
        return;
    RS& settings = static_cast<RS&>(*node);
    bool changed = false;
    // Writes the value when the row is overridden, else clears a set flag (the value stays).
    auto write = [&changed](auto& pair, bool overridden, const auto& value)
    {
        if (overridden)
        {
            pair.set(value);
            changed = true;
        }
        else if (pair.is_set)
        {
            pair.is_set = false;
            changed = true;
        }
    };
    // Tells which row changed, and is valid only while the slot runs for a signal. In a direct
    // call it is null, the three casts below fail and nothing is written.
    QObject* origin = sender();
    // The engine reads the node, and the root's set of changed nodes, while it renders: under a
    // root both are written under its mutex.
    applyNodeEdit(node.getPointer(), 0, [&] {
        // The widget's class picks the member pointer to use. setNode chose that class from the
        // same entry's kind, so the pointer is not null.
        if (auto* row = qobject_cast<BoolSettingWidget*>(origin))
        {
            if (const RowLayout* layout = layoutOf(row->key))
                write(settings.*layout->bool_member, row->override_box->isChecked(),
                      row->value_box->isChecked());
        }
        else if (auto* row = qobject_cast<IntSettingWidget*>(origin))
        {
            if (const RowLayout* layout = layoutOf(row->key))
                write(settings.*layout->int_member, row->override_box->isChecked(),
                      int32_t(row->value_box->value()));
        }
        else if (auto* row = qobject_cast<DoubleSettingWidget*>(origin))
        {
            if (const RowLayout* layout = layoutOf(row->key))
                write(settings.*layout->real_member, row->override_box->isChecked(),
                      row->value_box->value());
        }
        // Adds its bit to the flags already pending, inside the edit so that the same lock covers
        // it and the value.
        if (changed)
            node->setDirtyFlags(node->getDirtyFlags() | 1);
    });
    // Relies on the edit having run by the time applyNodeEdit returns. The signal is sent after
    // it, so directly connected slots do not run inside the edit.
    if (!changed)
        return;
    emit nodeChanged(node);
}
