/*
 * Edits the subdivision and shading settings of a mesh node directly in the scene node and shows
 * counts of its geometry. setNode loads the controls without triggering an edit; afterwards each
 * control reports to the one slot onChanged, which writes only the field of the control that sent
 * the signal. Both paths then refresh the enabled states and rebuild the statistics, which depend
 * on the controls' current values. The page holds either a mesh node or no node at all.
 */
#include "qt/editors/MeshControl.h"

#include "qt/controls/SignalBlocking.h"
#include "qt/editors/GroupHeader.h"
#include "qt/shell/QtUtils.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QVariant>

#include <limits>

using Vestra::SceneNodeMesh;

namespace
{

SceneNodeMesh* meshNodeOf(const Vestra::SceneNodeRef& node)
{
    return dynamic_cast<SceneNodeMesh*>(node.getPointer());
}

} // namespace

MeshControl::MeshControl(QWidget* parent) : BaseNodeEditor(parent)
{
    setupUi(this);
    for (QCheckBox* box : {useShadingNormalsCheck, subdivSmoothingCheck, viewDependentSubdivCheck})
    {
        connect(box, &QCheckBox::toggled, this, &MeshControl::onChanged);
        box->setProperty("checkBoxToAlign", QVariant(true));
    }
    for (QSpinBox* spin : {maxNumSubdivsSpinBox, numSmoothingsSpinBox})
        connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this, &MeshControl::onChanged);
    for (QDoubleSpinBox* spin : {subdivCurvThreshold, displaceErrorThreshold, subdivPixelThreshold})
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &MeshControl::onChanged);

    meshHeader = new GroupHeader(this, tr("Mesh"));
    subdivisionHeader = new GroupHeader(this, tr("Subdivision"));
    informationHeader = new GroupHeader(this, tr("Information"));
    // The positions allow for the headers already inserted: 0, 2 and 4 leave one layout item
    // between one header and the next.
    verticalLayout->insertWidget(0, meshHeader);
    verticalLayout->insertWidget(2, subdivisionHeader);
    verticalLayout->insertWidget(4, informationHeader);
    connect(meshHeader, &GroupHeader::expandedChanged, meshGroup, &QWidget::setVisible);
    connect(subdivisionHeader, &GroupHeader::expandedChanged, subdivGroup, &QWidget::setVisible);
    connect(informationHeader, &GroupHeader::expandedChanged, infoGroup, &QWidget::setVisible);
}

MeshControl::~MeshControl() = default;

void MeshControl::setNode(Vestra::SceneNodeRef new_node)
{
    node = meshNodeOf(new_node) ? new_node : Vestra::SceneNodeRef();
    const QSignalBlocker page_blocker(this);
    if (const SceneNodeMesh* mesh = meshNodeOf(node))
    {
        // These setters block each widget, so onChanged does not run and nothing is written back
        // to the node; the two calls at the end do its refresh instead.
        setCheckedBlockingSignals(useShadingNormalsCheck, mesh->normal_smoothing);
        setSpinValueBlockingSignals(maxNumSubdivsSpinBox, mesh->max_num_subdivisions);
        setSpinValueBlockingSignals(numSmoothingsSpinBox, mesh->num_smoothings);
        setCheckedBlockingSignals(viewDependentSubdivCheck, mesh->view_dependent_subdivision);
        setCheckedBlockingSignals(subdivSmoothingCheck, mesh->subdivision_smoothing);
        setDoubleSpinValueBlockingSignals(subdivPixelThreshold, mesh->subdivide_pixel_threshold);
        setDoubleSpinValueBlockingSignals(subdivCurvThreshold, mesh->subdivide_curvature_threshold);
        setDoubleSpinValueBlockingSignals(displaceErrorThreshold,
                                          mesh->displacement_error_threshold);
    }
    updateEnabled();
    rebuildStatistics();
}

// Writing all fields would also store values the user did not touch, and a QDoubleSpinBox rounds
// what it is given to its number of decimals. An unknown or null widget writes nothing.
void MeshControl::writeFieldOf(const QObject* widget, SceneNodeMesh& mesh) const
{
    if (widget == useShadingNormalsCheck)
        mesh.normal_smoothing = useShadingNormalsCheck->isChecked();
    else if (widget == maxNumSubdivsSpinBox)
        mesh.max_num_subdivisions = maxNumSubdivsSpinBox->value();
    else if (widget == numSmoothingsSpinBox)
        mesh.num_smoothings = numSmoothingsSpinBox->value();
    else if (widget == subdivSmoothingCheck)
        mesh.subdivision_smoothing = subdivSmoothingCheck->isChecked();
    else if (widget == subdivCurvThreshold)
        mesh.subdivide_curvature_threshold = subdivCurvThreshold->value();
    else if (widget == displaceErrorThreshold)
        mesh.displacement_error_threshold = displaceErrorThreshold->value();
    else if (widget == viewDependentSubdivCheck)
        mesh.view_dependent_subdivision = viewDependentSubdivCheck->isChecked();
    else if (widget == subdivPixelThreshold)
        mesh.subdivide_pixel_threshold = subdivPixelThreshold->value();
}

void MeshControl::onChanged()
{
    SceneNodeMesh* mesh = meshNodeOf(node);
    if (!mesh)
        return;
    // Valid only while a signal is being delivered; a direct call would get null and write no
    // field.
    const QObject* widget = sender();
    // Geometry is rebuilt from these settings: bits 1 and 4.
    const bool written = applyNodeEdit(mesh, 5, [&] { writeFieldOf(widget, *mesh); });
    updateEnabled();
    rebuildStatistics();
    // The page is refreshed either way, but listeners are told only when applyNodeEdit returned
    // true.
    if (written)
        emit nodeChanged(node);
}

void MeshControl::updateEnabled()
{
    const bool subdivides = maxNumSubdivsSpinBox->value() != 0;
    viewDependentSubdivCheck->setEnabled(subdivides);
    subdivSmoothingCheck->setEnabled(subdivides);
    subdivCurvThreshold->setEnabled(subdivides);
    displaceErrorThreshold->setEnabled(subdivides);
    // Needs both conditions, so clearing the view-dependent box disables this one spin box while
    // the other thresholds stay usable.
    subdivPixelThreshold->setEnabled(subdivides && viewDependentSubdivCheck->isChecked());
}

// Each level multiplies the count by four: 12 faces at 3 levels give 48, 192, then 768. With 0
// levels the count comes back unchanged. On overflow the result is left untouched and false is
// returned.
bool MeshControl::subdividedCount(uint64_t count, int levels, uint64_t& result)
{
    for (int i = 0; i < levels; ++i)
    {
        // Tested before multiplying, because unsigned arithmetic would wrap silently. 2^62 is the
        // first count refused, since four times it is 2^64.
        if (count > std::numeric_limits<uint64_t>::max() / 4)
            return false;
        count *= 4;
    }
    result = count;
    return true;
}

void MeshControl::addStatisticsRow(const QString& label, const QString& value)
{
    infoFormLayout->addRow(label, new QLabel(value));
}

void MeshControl::rebuildStatistics()
{
    QtUtils::clearLayout(infoFormLayout, true);
    uint64_t triangles = 0, quads = 0, positions = 0, normals = 0;
    uint32_t uv_sets = 0;
    // No mesh node, or one without mesh data, leaves the counts at 0, and the rows are still
    // shown.
    if (const SceneNodeMesh* mesh = meshNodeOf(node))
        if (const Vestra::Mesh* data = mesh->mesh.getPointer())
        {
            triangles = data->triangles.size();
            quads = data->quads.size();
            positions = data->verts.size();
            normals = data->normals.size();
            uv_sets = data->num_uv_mappings;
        }
    addStatisticsRow(tr("Num triangles:"), QString::number(triangles));
    addStatisticsRow(tr("Num quads:"), QString::number(quads));
    addStatisticsRow(tr("Num vert positions:"), QString::number(positions));
    addStatisticsRow(tr("Num vert normals:"), QString::number(normals));
    addStatisticsRow(tr("Num UV sets:"), QString::number(uv_sets));
    const int levels = maxNumSubdivsSpinBox->value();
    for (const auto& row : {std::make_pair(tr("Subdivision max num triangles:"), triangles),
                            std::make_pair(tr("Subdivision max num quads:"), quads)})
    {
        uint64_t subdivided = 0;
        // The condition is evaluated first, so subdivided is filled before it is read, and it is
        // read only on success.
        addStatisticsRow(row.first, subdividedCount(row.second, levels, subdivided)
                                        ? QString::number(subdivided)
                                        : tr("overflow"));
    }
}
