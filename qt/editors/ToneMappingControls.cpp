/*
 * Shows a tone-mapping node in four groups of controls and writes edits back to it.
 * setToneMapping() fills the controls with their signals blocked; after that a control's signal
 * runs its slot, which writes through edit() and the base class's editNodeNow(). A reset sets the
 * controls from the original node and lets those same slots do the writing, inside one outer
 * editNodeNow(). The selector's index ties the parts together: entries, groups and kind codes must
 * stay in the same order.
 */
#include "qt/editors/ToneMappingControls.h"

#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "qt/controls/RealControl.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/shell/QtUtils.h"

#include <QSignalBlocker>

#include <algorithm>
#include <vector>

using Vestra::SceneNodeTonemapping;
using ToneMapperType = Vestra::SceneNodeTonemapping::ToneMapperType;

namespace
{

// One row of the constructor's table. The rows are filled by position, so the order of these
// fields matters.
struct RealControlSetting
{
    RealControl* control;
    double minimum, maximum, step, value;
    double slider_minimum, slider_maximum;
    int slider_positions;
};

} // namespace

ToneMappingControls::ToneMappingControls(QWidget* parent) : BaseNodeEditor(parent)
{
    setupUi(this);
    {
        // Adding the first entry to an empty combo box makes it current, which would run the
        // selector's slot during construction.
        const QSignalBlocker blocker(tonemappingSelector);
        tonemappingSelector->addItems({tr("Linear"), tr("Reinhard"), tr("Camera"), tr("Filmic")});
    }
    // The spin boxes' ranges, steps and first values, and the slider's view of each. The
    // values go last, so that each slider starts at the place of its value.
    const RealControlSetting settings[] = {
        {linearScale, 0.0, 1000000.0, 0.1, 1.0, 0.0, 10.0, 100},
        {preScale, 0.1, 100.0, 0.25, 7.0, 0.0, 10.0, 100},
        {postScale, 0.1, 100.0, 0.25, 1.0, 0.0, 10.0, 100},
        {reinhardBurn, 0.1, 100.0, 0.25, 6.0, 0.0, 10.0, 100},
        {evAdjust, -20.0, 20.0, 0.5, 0.0, -10.0, 10.0, 200},
        {filmIso, 1.0, 10000.0, 50.0, 200.0, 1.0, 600.0, 599},
        {filmicScale, 0.0, 1000000.0, 1.0, 1.0, 0.0, 10.0, 100},
    };
    // Limits come before the value so that the value is not held to the form's old range. For
    // evAdjust the slider spans -10 to 10 in 200 positions, 0.1 apart, while the spin box accepts
    // -20 to 20.
    for (const RealControlSetting& s : settings)
    {
        s.control->setMinimum(s.minimum);
        s.control->setMaximum(s.maximum);
        s.control->setSingleStep(s.step);
        s.control->setSliderMinimum(s.slider_minimum);
        s.control->setSliderMaximum(s.slider_maximum);
        s.control->setSliderResolution(s.slider_positions);
        setRealControlValueBlockingSignals(s.control, s.value);
    }
}

ToneMappingControls::~ToneMappingControls() = default;

std::string ToneMappingControls::getResponseFunctionsDir()
{
    return "data/camera_response_functions";
}

// A missing or unreadable folder gives an empty list instead of an exception, and setToneMapping()
// copes with an empty list.
QStringList ToneMappingControls::listResponseFunctionNames(const std::string& resources_dir)
{
    const std::string dir = FileUtils::join(resources_dir, getResponseFunctionsDir());
    std::vector<std::string> names;
    try
    {
        for (const std::string& name : FileUtils::getFilesInDir(dir))
            if (name != "." && name != ".." && name != "source.txt" &&
                !FileUtils::isDirectory(FileUtils::join(dir, name)))
                names.push_back(name);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
        return {};
    }
    // Sorted while the names still end in ".txt", which can show in the result: "a-b.txt" comes
    // before "a.txt" because '-' is below '.', although "a" alone would come before "a-b".
    std::sort(names.begin(), names.end());
    QStringList out;
    for (const std::string& name : names)
        out.push_back(QtUtils::toQString(StringUtils::eatSuffix(name, ".txt")));
    return out;
}

// The cast is unchecked. It holds because toneMapping is assigned through asToneMapping(), which
// lets through a tone-mapping node or null; a new assignment must do the same.
SceneNodeTonemapping* ToneMappingControls::edited() const
{
    return static_cast<SceneNodeTonemapping*>(toneMapping.getPointer());
}

// Relies on setOriginalToneMapping() filtering the node in the same way.
SceneNodeTonemapping* ToneMappingControls::original() const
{
    return static_cast<SceneNodeTonemapping*>(originalToneMapping.getPointer());
}

namespace
{

// The node when it is a tone-mapping node; null otherwise.
Vestra::SceneNodeRef asToneMapping(const Vestra::SceneNodeRef& node)
{
    if (node.nonNull() && dynamic_cast<SceneNodeTonemapping*>(node.getPointer()))
        return node;
    return Vestra::SceneNodeRef();
}

// The reverse of the selector slot, which turns an index into 1000 + index; change the two
// together. Reinhard and any unknown kind show as entry 1, and since filling does not write, an
// unknown kind stays in the node.
int selectorIndexOfKind(ToneMapperType kind)
{
    switch (kind)
    {
    case ToneMapperType::Linear:
        return 0;
    case ToneMapperType::Camera:
        return 2;
    case ToneMapperType::Filmic:
        return 3;
    default:
        return 1;
    }
}

} // namespace

// Passing no names also empties the response-function list. The node's path is left alone, but
// there is no entry to choose until setToneMapping() is called with names.
void ToneMappingControls::setNode(Vestra::SceneNodeRef node)
{
    setToneMapping(node, QStringList());
}

// The edited node is replaced first, then the list is filled, because the path's entry is looked
// up in that list further down. Without a node the list is still replaced, and the other controls
// keep what they showed.
void ToneMappingControls::setToneMapping(Vestra::SceneNodeRef node,
                                         const QStringList& response_function_names)
{
    const QSignalBlocker page_blocker(this);
    toneMapping = asToneMapping(node);
    {
        // Clearing and refilling change the current entry. Unblocked, the slot would write the
        // first entry's path into the node just bound.
        const QSignalBlocker blocker(ResponseFunctionComboBox);
        ResponseFunctionComboBox->clear();
        ResponseFunctionComboBox->addItems(response_function_names);
    }
    const SceneNodeTonemapping* tm = edited();
    if (!tm)
        return;

    // The scale controls' sliders cover 0 to four times the scale; an empty range for a scale
    // of 0, where the control keeps its slider at the minimum.
    for (RealControl* scale : {linearScale, filmicScale})
    {
        // The slider's range follows the scale: a scale of 2.5 gives a slider from 0 to 10 and a
        // step of 0.5. The range is set before the value, which then falls a quarter of the way
        // along.
        scale->setSliderMinimum(0.0);
        scale->setSliderMaximum(4.0 * tm->scale);
        scale->setSingleStep(0.2 * tm->scale);
        setRealControlValueBlockingSignals(scale, tm->scale);
    }
    setRealControlValueBlockingSignals(preScale, tm->pre_scale);
    setRealControlValueBlockingSignals(postScale, tm->post_scale);
    setRealControlValueBlockingSignals(reinhardBurn, tm->burn);
    setRealControlValueBlockingSignals(filmIso, tm->film_iso);
    setRealControlValueBlockingSignals(evAdjust, tm->ev_adjust);

    // A path whose name is not listed shows the first entry and stays as it is.
    const int entry = responseFunctionIndex(tm->response_function_path);
    // An index of -1 becomes 0 for display. The blocked setter keeps the slot from storing that
    // first entry's path.
    if (ResponseFunctionComboBox->count() > 0)
        setComboIndexBlockingSignals(ResponseFunctionComboBox, std::max(entry, 0));

    // The blocked selector does not run its slot, so the stacked page and the visible group are
    // set here directly.
    const int index = selectorIndexOfKind(tm->tone_mapper_type);
    setComboIndexBlockingSignals(tonemappingSelector, index);
    stackedWidget_2->setCurrentIndex(index);
    showGroup(index);
}

// Keeps a reference and changes no control. It has to be a different node from the edited one:
// with the same node a reset would find just the current, already edited values.
void ToneMappingControls::setOriginalToneMapping(Vestra::SceneNodeRef node)
{
    originalToneMapping = asToneMapping(node);
}

// The controls keep their last values, but edits and resets do nothing from here on because both
// accessors return null.
void ToneMappingControls::clearNodes()
{
    toneMapping.setNull();
    originalToneMapping.setNull();
}

// Compares the file name alone and ignores the folder, so a path ending in "abc.txt" matches the
// entry "abc" wherever it points. The comparison is case-sensitive and the first match wins.
int ToneMappingControls::responseFunctionIndex(const Vestra::String& path) const
{
    const QString name = QtUtils::toQString(
        StringUtils::eatSuffix(FileUtils::getFilename(path.toStdString()), ".txt"));
    for (int i = 0; i < ResponseFunctionComboBox->count(); ++i)
        if (ResponseFunctionComboBox->itemText(i) == name)
            return i;
    return -1;
}

// An index outside 0 to 3, such as the -1 of a selector with no current entry, hides all four
// groups. The layout is then told that the size it should ask for may have changed.
void ToneMappingControls::showGroup(int index)
{
    QWidget* const groups[] = {linearWidget, reinhardWidget, cameraWidget, filmicWidget};
    for (int i = 0; i < 4; ++i)
        groups[i]->setVisible(i == index);
    stackedWidget_2->updateGeometry();
}

// The callback gets the node by reference and runs under the root's mutex, so it should do no more
// than store the value. The template is defined here because its callers are all in this file.
template <class Write> void ToneMappingControls::edit(Write&& write)
{
    if (SceneNodeTonemapping* tm = edited())
        editNodeNow(toneMapping, 1, [&] { write(*tm); });
}

// Both nodes are tested before the lock is taken, so a reset without an original changes and
// announces nothing.
template <class SetControls> void ToneMappingControls::reset(SetControls&& set_controls)
{
    SceneNodeTonemapping* tm = edited();
    const SceneNodeTonemapping* from = original();
    if (!tm || !from)
        return;
    // The root's mutex is held across the group's writes, so a render thread never sees half
    // of a reset; the value slots take it again (it is recursive) and their announcements are
    // swallowed by the blocked page, which announces once when the lock is released.
    editNodeNow(toneMapping, 1,
                [&]
                {
                    // The blocker must live inside the callback. It ends before editNodeNow()
                    // makes its own announcement; placed around the whole call, it would swallow
                    // that one too.
                    const QSignalBlocker page_blocker(this);
                    set_controls(*tm, *from);
                });
}

// The visible group follows the selector even with no node bound. While the page's signals are
// blocked, as during filling, the slot stops there and the kind is not written.
void ToneMappingControls::on_tonemappingSelector_currentIndexChanged(int index)
{
    showGroup(index);
    if (signalsBlocked())
        return;
    edit(
        [index](SceneNodeTonemapping& tm)
        {
            // Index 3, for example, is stored as 1003. An index outside the four entries leaves
            // the kind as it is.
            if (index >= 0 && index <= 3)
                tm.tone_mapper_type = ToneMapperType(1000 + index);
        });
}

// Writes the shared scale, then brings the filmic control into line. That control is set with its
// signals blocked, or its slot would write the same value again and announce the edit twice.
// Without a node neither happens.
void ToneMappingControls::on_linearScale_valueChanged(double value)
{
    if (!edited())
        return;
    edit([value](SceneNodeTonemapping& tm) { tm.scale = value; });
    setRealControlValueBlockingSignals(filmicScale, value);
}

// The mirror image of the linear slot. Both spin boxes have the range 0 to 1000000, so a value
// accepted by one fits the other.
void ToneMappingControls::on_filmicScale_valueChanged(double value)
{
    if (!edited())
        return;
    edit([value](SceneNodeTonemapping& tm) { tm.scale = value; });
    setRealControlValueBlockingSignals(linearScale, value);
}

// This slot and the four below need no null test of their own, because edit() does nothing without
// a node.
void ToneMappingControls::on_preScale_valueChanged(double value)
{
    edit([value](SceneNodeTonemapping& tm) { tm.pre_scale = value; });
}

void ToneMappingControls::on_postScale_valueChanged(double value)
{
    edit([value](SceneNodeTonemapping& tm) { tm.post_scale = value; });
}

void ToneMappingControls::on_reinhardBurn_valueChanged(double value)
{
    edit([value](SceneNodeTonemapping& tm) { tm.burn = value; });
}

void ToneMappingControls::on_evAdjust_valueChanged(double value)
{
    edit([value](SceneNodeTonemapping& tm) { tm.ev_adjust = value; });
}

void ToneMappingControls::on_filmIso_valueChanged(double value)
{
    edit([value](SceneNodeTonemapping& tm) { tm.film_iso = value; });
}

// An index of -1 means that no entry is current. Otherwise the path is rebuilt relative to the
// resources folder, with the ".txt" that the listing took off: entry "abc" gives the folder
// followed by "abc.txt".
void ToneMappingControls::on_ResponseFunctionComboBox_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    const std::string path = FileUtils::join(
        getResponseFunctionsDir(),
        QtUtils::toStdString(ResponseFunctionComboBox->itemText(index)) + ".txt");
    edit([&path](SceneNodeTonemapping& tm) { tm.response_function_path = Vestra::String(path); });
}

// The control is set with its signals on, since its slot does the writing. The same slot also
// updates the filmic control.
void ToneMappingControls::on_LinearToneMappingResetButton_clicked()
{
    reset([this](SceneNodeTonemapping&, const SceneNodeTonemapping& from)
          { linearScale->setValue(from.scale); });
}

// Three slots may run here, each taking the mutex again inside the reset's lock, and listeners
// still get one nodeChanged.
void ToneMappingControls::on_ReinhardToneMappingResetButton_clicked()
{
    reset(
        [this](SceneNodeTonemapping&, const SceneNodeTonemapping& from)
        {
            reinhardBurn->setValue(from.burn);
            preScale->setValue(from.pre_scale);
            postScale->setValue(from.post_scale);
        });
}

void ToneMappingControls::on_CameraToneMappingResetButton_clicked()
{
    reset(
        [this](SceneNodeTonemapping& tm, const SceneNodeTonemapping& from)
        {
            // Looked up among the entries now in the list, so the outcome depends on the names
            // last given to setToneMapping().
            const int entry = responseFunctionIndex(from.response_function_path);
            if (entry >= 0)
                ResponseFunctionComboBox->setCurrentIndex(entry);
            else
            {
                // A file that is not listed: the original's path as it stands, under the lock
                // this reset holds, with the first entry shown as in a filling.
                if (ResponseFunctionComboBox->count() > 0)
                    setComboIndexBlockingSignals(ResponseFunctionComboBox, 0);
                tm.response_function_path = from.response_function_path;
            }
            evAdjust->setValue(from.ev_adjust);
            filmIso->setValue(from.film_iso);
        });
}

// Restores the same node value as the linear reset, so the linear control moves with it.
void ToneMappingControls::on_FilmicToneMappingResetButton_clicked()
{
    reset([this](SceneNodeTonemapping&, const SceneNodeTonemapping& from)
          { filmicScale->setValue(from.scale); });
}
