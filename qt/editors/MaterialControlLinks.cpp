// The material page's links to other nodes: their set-up, their changes, and the checks made
// before a material link may change.

#include "api/scene/SceneNodeMaterial.h"
#include "qt/editors/MaterialControl.h"
#include "qt/editors/MaterialCycles.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/shell/QtUtils.h"

#include <QMessageBox>
#include <QSignalBlocker>

using Vestra::SceneNodeUID;

namespace
{

// Marks an unset link. setupLink passes UIDs to the field as int32_t, where this value is -1, and
// linkChanged casts the field's value back before comparing.
const SceneNodeUID kNoUID = 0xFFFFFFFFu;
// These two must equal the numeric values of the scene node types, because linkChanged compares
// them with a found node's type.
const int32_t kMaterialType = 3;
const int32_t kMediumType = 7;

// Modal: exec returns only when the box is closed, so a link check that warns holds up the
// proposed change until then.
void warn(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text);
    box.exec();
}

} // namespace

void MaterialControl::setupLink(LinkField* field, SceneNodeUID uid, int32_t allowed_type,
                                const QString& suffix)
{
    {
        // Filling the field is no edit; unblocked, a change signal from init could run the page's
        // link slot and announce the node as changed.
        const QSignalBlocker blocker(field);
        field->init(int32_t(uid), root, {allowed_type});
    }
    field->setNewNodeName(QtUtils::toQString(uiMaterial->getName()), suffix);
}

// Can be called from outside setNode, so it tests the model and the root itself.
void MaterialControl::setupMediumLink()
{
    if (uiMaterial.isNull() || root.isNull())
        return;
    setupLink(linkMedium, uiMaterial->internal_medium_uid, kMediumType, tr(" Medium"));
    // Depends on the material type (14 is Fast SSS), so the field has to be told again when the
    // type changes.
    linkMedium->setNewMediumFastSSS(uiMaterial->material_type == 14);
}

// Dereferences the model without a test; setNode calls it only when both the model and the root
// are present.
void MaterialControl::setupLinks()
{
    setupMediumLink();
    const UIMaterial& m = *uiMaterial;
    setupLink(linkMaterialSubstrate, m.substrate_material_uid, kMaterialType, tr(" Substrate"));
    setupLink(linkMaterialFront, m.front_material_uid, kMaterialType, tr(" Front"));
    setupLink(linkMaterialBack, m.back_material_uid, kMaterialType, tr(" Back"));
    setupLink(linkMaterialA, m.a_mat_uid, kMaterialType, tr(" Child A"));
    setupLink(linkMaterialB, m.b_mat_uid, kMaterialType, tr(" Child B"));
}

// Null covers three cases alike: no root, no node with this UID, and a node of another type. The
// callers can therefore cast a non-null result to a material node.
Vestra::SceneNode* MaterialControl::materialNode(SceneNodeUID uid) const
{
    if (root.isNull())
        return nullptr;
    Vestra::SceneNode* found = root->findNode(uid);
    return found && found->getType() == Vestra::SceneNodeType::Material ? found : nullptr;
}

// `value` is the model's own UID member, so assigning it is the edit. Clearing a link skips the
// lookup and works even without a root; any other UID must name an existing node of the right
// type, or neither the model nor the flags change.
void MaterialControl::linkChanged(LinkField* field, SceneNodeUID& value, int32_t allowed_type)
{
    // 1.
    if (uiMaterial.isNull())
        return;
    // 2.
    const SceneNodeUID uid = SceneNodeUID(field->getUID());
    // 3. A link to no node, or to a node of the wrong type, keeps the old UID.
    if (uid != kNoUID)
    {
        if (root.isNull())
            return;
        const Vestra::SceneNode* found = root->findNode(uid);
        if (!found || int32_t(found->getType()) != allowed_type)
            return;
    }
    // 4.
    value = uid;
    channelChanged(true);
}

// An empty link, or one whose node is gone, finds nothing, and no signal is emitted.
void MaterialControl::showLinkedNode(const LinkField* field)
{
    if (uiMaterial.isNull() || root.isNull())
        return;
    if (Vestra::SceneNode* found = root->findNode(SceneNodeUID(field->getUID())))
        emit showNode(Vestra::SceneNodeRef(found));
}

// The test is repeated here, although linkChanged has its own, because the argument already
// dereferences the model. The material link slots below do the same.
void MaterialControl::on_linkMedium_linkChanged()
{
    if (uiMaterial.nonNull())
        linkChanged(linkMedium, uiMaterial->internal_medium_uid, kMediumType);
}

void MaterialControl::on_linkMaterialA_linkChanged()
{
    if (uiMaterial.nonNull())
        linkChanged(linkMaterialA, uiMaterial->a_mat_uid, kMaterialType);
}

void MaterialControl::on_linkMaterialB_linkChanged()
{
    if (uiMaterial.nonNull())
        linkChanged(linkMaterialB, uiMaterial->b_mat_uid, kMaterialType);
}

void MaterialControl::on_linkMaterialFront_linkChanged()
{
    if (uiMaterial.nonNull())
        linkChanged(linkMaterialFront, uiMaterial->front_material_uid, kMaterialType);
}

void MaterialControl::on_linkMaterialBack_linkChanged()
{
    if (uiMaterial.nonNull())
        linkChanged(linkMaterialBack, uiMaterial->back_material_uid, kMaterialType);
}

void MaterialControl::on_linkMaterialSubstrate_linkChanged()
{
    if (uiMaterial.nonNull())
        linkChanged(linkMaterialSubstrate, uiMaterial->substrate_material_uid, kMaterialType);
}

void MaterialControl::on_linkMedium_showNode()
{
    showLinkedNode(linkMedium);
}

void MaterialControl::on_linkMaterialA_showNode()
{
    showLinkedNode(linkMaterialA);
}

void MaterialControl::on_linkMaterialB_showNode()
{
    showLinkedNode(linkMaterialB);
}

void MaterialControl::on_linkMaterialFront_showNode()
{
    showLinkedNode(linkMaterialFront);
}

void MaterialControl::on_linkMaterialBack_showNode()
{
    showLinkedNode(linkMaterialBack);
}

void MaterialControl::on_linkMaterialSubstrate_showNode()
{
    showLinkedNode(linkMaterialSubstrate);
}

// Builds the state as it would be after the change, without touching the model. If B is 7 and 12
// is proposed for A, the result is 12 and 7. The partner link is included because a cycle may run
// through either one.
std::vector<SceneNodeUID> MaterialControl::referencesWith(MaterialLink link,
                                                          SceneNodeUID proposed) const
{
    const UIMaterial& m = *uiMaterial;
    switch (link)
    {
    case MaterialLink::A:
        return {proposed, m.b_mat_uid};
    case MaterialLink::B:
        return {m.a_mat_uid, proposed};
    case MaterialLink::Front:
        return {proposed, m.back_material_uid};
    case MaterialLink::Back:
        return {m.front_material_uid, proposed};
    // A substrate has no partner, so the proposed UID is the only reference.
    case MaterialLink::Substrate:
        break;
    }
    return {proposed};
}

// Walks from the given references through the materials they refer to. If the bound material is 5
// and the proposed 8 has 5 as its substrate, the chain leads back and the change is refused.
bool MaterialControl::refuseCycle(const std::vector<SceneNodeUID>& references)
{
    if (references.empty() || node.isNull())
        return false;
    UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance();
    // A material edited in this session is searched as its UI material has it (what its node
    // will be built from); any other as its node's material holds it.
    const ReferencesOf references_of = [this, manager](SceneNodeUID uid)
    {
        const Vestra::SceneNode* found = materialNode(uid);
        // A UID that names no material ends its branch of the search.
        if (!found)
            return std::vector<SceneNodeUID>();
        const UIMaterialRef cached = manager ? manager->findUIMaterial(uid) : UIMaterialRef();
        // The UI material's current type is passed along, since it may have been changed on the
        // page.
        if (cached.nonNull())
            return materialReferences(*cached, cached->material_type);
        const auto& material = static_cast<const Vestra::SceneNodeMaterial*>(found)->material;
        return material.isNull() ? std::vector<SceneNodeUID>() : materialReferences(*material);
    };
    if (!referencesLeadBack(node->getUID(), references, references_of))
        return false;
    warn(tr("Warning: Cyclic Material"),
         tr("You cannot add this material as a child, because it would create a cyclic "
            "material."));
    return true;
}

bool MaterialControl::refuseFrontBackType(SceneNodeUID proposed)
{
    const auto* found = static_cast<const Vestra::SceneNodeMaterial*>(materialNode(proposed));
    // The type is read from the node's built material. A missing node or material gives -1, which
    // is refused like any other type outside the three.
    const int type = found && found->material.nonNull() ? found->material->getType() : -1;
    if (type == 1 || type == 5 || type == 4)
        return false;
    warn(tr("Warning: Material Type"),
         tr("You can only use Diffuse, Phong and Oren Nayar materials."));
    return true;
}

void MaterialControl::linkMaterialAWantsUIDChange(const SceneNodeUID& uid, UIDChangeStruct& s)
{
    // On this early return the answer is left as the field set it, as it is when no cycle is
    // found; this slot only ever turns the permission off.
    if (uiMaterial.isNull() || root.isNull() || !materialNode(uid))
        return;
    if (refuseCycle(referencesWith(MaterialLink::A, uid)))
        s.allowed = false;
}

void MaterialControl::linkMaterialBWantsUIDChange(const SceneNodeUID& uid, UIDChangeStruct& s)
{
    if (uiMaterial.isNull() || root.isNull() || !materialNode(uid))
        return;
    if (refuseCycle(referencesWith(MaterialLink::B, uid)))
        s.allowed = false;
}

void MaterialControl::linkMaterialFrontWantsUIDChange(const SceneNodeUID& uid, UIDChangeStruct& s)
{
    if (uiMaterial.isNull() || root.isNull() || !materialNode(uid))
        return;
    // The type is tested first, and a refusal there skips the cycle search, so the user sees one
    // warning at most. Unlike the A and B slots, this one writes the answer in both cases.
    s.allowed = !refuseFrontBackType(uid) && !refuseCycle(referencesWith(MaterialLink::Front, uid));
}

void MaterialControl::linkMaterialBackWantsUIDChange(const SceneNodeUID& uid, UIDChangeStruct& s)
{
    if (uiMaterial.isNull() || root.isNull() || !materialNode(uid))
        return;
    s.allowed = !refuseFrontBackType(uid) && !refuseCycle(referencesWith(MaterialLink::Back, uid));
}

// Unlike the other checks, this one also applies an accepted change to the model. A refusal
// returns before that, so the old substrate stays.
void MaterialControl::linkMaterialSubstrateWantsUIDChange(const SceneNodeUID& uid,
                                                          UIDChangeStruct& s)
{
    if (uiMaterial.isNull() || root.isNull() || !materialNode(uid))
        return;
    if (refuseCycle(referencesWith(MaterialLink::Substrate, uid)))
    {
        s.allowed = false;
        return;
    }
    s.allowed = true;
    // The link's own change writes it again.
    uiMaterial->substrate_material_uid = uid;
    // The sender is the link field, which matches no channel row, so the edit is announced with
    // bit 1. The field's later linkChanged announces the same UID once more.
    channelChanged(true);
}
