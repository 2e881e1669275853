/*
 * Keeps one link, a UID with the name found for it, in step with the buttons, border and text that
 * show it. setLink is the one place that changes the link: a completion or a drop reaches it
 * through askAndLink, while the clear and add buttons call it directly. Typing only refreshes the
 * list of candidates and leaves the link alone. init has to come before a UID can be resolved,
 * because the lookups, the name search and the type checks use the root and types it stores.
 */
#include "qt/controls/LinkField.h"

#include "api/host/Lock.h"
#include "api/host/Vector.h"
#include "api/host/VestraException.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Medium.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "foundation/StringUtils.h"
#include "qt/controls/SceneGraphModel.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/Theme.h"

#include <QCompleter>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QIcon>
#include <QMimeData>
#include <QSignalBlocker>
#include <QStringList>
#include <QStringListModel>

#include <algorithm>
#include <exception>

namespace
{

// Held as int because the allowed types are compared as plain integers.
const int kMaterialType = static_cast<int>(Vestra::SceneNodeType::Material);
const int kMediumType = static_cast<int>(Vestra::SceneNodeType::Medium);

const char* const kNormalColour = "palette(base)";
const char* const kTypingColour = "rgb(200, 100, 100)";

} // namespace

// The field starts without a link and with empty links not allowed, so the closing style call
// already draws the red border.
LinkField::LinkField(QWidget* parent)
    : QWidget(parent), completer(nullptr), completionModel(nullptr), linkedUID(-1),
      linkFound(false), allowEmpty(false), showAddButton(true),
      newNodePrefix(QStringLiteral("Node")), newMediumFastSSS(false)
{
    setupUi(this);
    completionModel = new QStringListModel(this);
    completer = new QCompleter(completionModel, this);
    // Unfiltered, because the model already holds just the search results: the completer's own
    // prefix filter would drop names that match in the middle, and its rows would no longer line
    // up with matches.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setMaxVisibleItems(14);
    lineEdit->setCompleter(completer);
    // The index overload is used instead of the text one, since two nodes may share a name and
    // only the row tells them apart.
    connect(completer, QOverload<const QModelIndex&>::of(&QCompleter::activated), this,
            &LinkField::completerActivated);
    setAcceptDrops(true);
    setStyleColour(QString::fromLatin1(kNormalColour));
}

LinkField::~LinkField() = default;

void LinkField::init(int32_t uid, const Vestra::Reference<Vestra::SceneNodeRoot>& new_root,
                     const std::vector<int32_t>& allowed_types)
{
    // The root must be in place before setLink, which looks the UID up in it.
    root = new_root;
    allowedTypes = allowed_types;
    setLink(uid);
    labelNodeIcon->hide();

    const auto contains = [&](int type)
    { return std::find(allowedTypes.begin(), allowedTypes.end(), type) != allowedTypes.end(); };
    QString tip, file;
    // Material wins when both types are allowed. on_nodeAddButton_clicked tests in the same order,
    // so the icon and tooltip agree with the node it makes.
    if (contains(kMaterialType))
    {
        tip = tr("Add Material");
        file = QStringLiteral("/icons/new_mat.png");
    }
    else if (contains(kMediumType))
    {
        tip = tr("Add Medium");
        file = QStringLiteral("/icons/new_med.png");
    }
    else
    {
        tip = tr("Add Node");
        file = QStringLiteral("/icons/add_icon.png");
    }
    nodeAddButton->setToolTip(tip);
    nodeAddButton->setIcon(QIcon(QtUtils::toQString(Theme::getCurrentThemeDir()) + file));
}

// Drops the old state first, so a failed lookup leaves no stale name. If 57 names no node, getUID
// returns 57, the text is empty, the clear button shows and no signal goes out. Linking the same
// node again does emit linkChanged. Receivers run before the border and text are redrawn, but
// getUID already gives the new value.
void LinkField::setLink(int32_t uid)
{
    linkedUID = uid;
    linkFound = false;
    displayName.clear();
    clearButton->hide();

    if (uid == -1)
    {
        nodeAddButton->setVisible(showAddButton);
        emit linkChanged();
    }
    else
    {
        nodeAddButton->hide();
        const Vestra::SceneNode* node =
            root.nonNull() ? root->findNode(static_cast<Vestra::SceneNodeUID>(uid)) : nullptr;
        if (node)
        {
            linkFound = true;
            displayName = QtUtils::apiStringToQString(node->getName());
        }
        // A UID that names no node stays, as a broken link: the clear button lets the user drop
        // it, and the border shows it like an empty one. Nothing is announced.
        clearButton->show();
        if (node)
            emit linkChanged();
    }
    // Must follow the update of linkFound, from which the border is chosen; it also takes away the
    // typing colour.
    setStyleColour(QString::fromLatin1(kNormalColour));
    showDisplayName();
}

// Only stored: the border follows at the next setStyleColour, so set this before init or setLink.
void LinkField::setAllowEmpty(bool allow)
{
    allowEmpty = allow;
}

// Read by setLink when the link is empty; a button already on show stays as it is until then.
void LinkField::setShowAddButton(bool show)
{
    showAddButton = show;
}

void LinkField::setNewNodeName(const QString& prefix, const QString& suffix)
{
    newNodePrefix = prefix;
    newNodeSuffix = suffix;
}

void LinkField::setNewMediumFastSSS(bool fast_sss)
{
    newMediumFastSSS = fast_sss;
}

void LinkField::setStyleColour(const QString& colour)
{
    const QString background = QStringLiteral("background-color: ") + colour + QStringLiteral(";");
    const QString border = (linkFound || allowEmpty)
                               ? QStringLiteral("border: 0px;")
                               : QStringLiteral("border: 2px solid rgb(200, 30, 30);");
    // The leading dots limit the rules to exact classes. A plain QFrame selector would also style
    // subclasses such as QLabel and put the border around them.
    frame->setStyleSheet(QStringLiteral(".QFrame { ") + background + border +
                         QStringLiteral(" }   .QLineEdit { ") + background + QStringLiteral(" }"));
}

void LinkField::showDisplayName()
{
    // Holds back textChanged. The search slot listens to textEdited, which setText does not emit,
    // so showing a name starts no search.
    const QSignalBlocker blocker(lineEdit);
    lineEdit->setText(displayName);
}

bool LinkField::typeAllowed(int32_t type) const
{
    return std::find(allowedTypes.begin(), allowedTypes.end(), type) != allowedTypes.end();
}

bool LinkField::askAndLink(Vestra::SceneNodeUID uid)
{
    // The answer lives on this stack frame and is read right after the emit, so a queued receiver
    // would be too late. With no receiver the change stays allowed.
    UIDChangeStruct answer;
    answer.allowed = true;
    emit wantsToChangeUID(uid, answer);
    if (!answer.allowed)
        return false;
    setLink(static_cast<int32_t>(uid));
    return true;
}

void LinkField::on_showNodeButton_clicked()
{
    emit showNode();
}

void LinkField::on_clearButton_clicked()
{
    // Clearing does not ask the owner; it learns of it through linkChanged.
    setLink(-1);
}

void LinkField::on_nodeAddButton_clicked()
{
    if (root.isNull())
        return;
    try
    {
        const Vestra::String name = QtUtils::toAPIString(newNodePrefix + newNodeSuffix);
        // Takes hold of the new node at once, so that an exception further down releases it.
        Vestra::SceneNodeRef node;
        if (typeAllowed(kMaterialType))
        {
            auto* material_node = new Vestra::SceneNodeMaterial();
            node = material_node;
            Vestra::Reference<Vestra::DiffuseMaterial> diffuse = new Vestra::DiffuseMaterial();
            diffuse->albedo = new Vestra::ConstantWavelengthDependentParam(
                new Vestra::RGBSpectrum(0.8, 0.8, 0.8, 2.2));
            material_node->material = diffuse;
        }
        else if (typeAllowed(kMediumType))
        {
            auto* medium_node = new Vestra::SceneNodeMedium();
            node = medium_node;
            // Only ever switches the flag on; otherwise the new medium keeps its own default.
            if (newMediumFastSSS)
                medium_node->medium->fast_sss = true;
        }
        else
        {
            return;
        }
        node->setName(name);
        {
            // The node is added and marked dirty under one hold of the scene's mutex. The block
            // ends before setLink, so that receivers of linkChanged do not run with this lock
            // held.
            Vestra::Lock lock(root->getMutex());
            root->addNode(node);
            node->setDirtyFlags(node->getDirtyFlags() | 1u);
        }
        // Linked only after the add, because setLink finds the name through the root. Receivers
        // get linkChanged before nodeAdded.
        setLink(static_cast<int32_t>(node->getUID()));
        emit nodeAdded();
    }
    catch (const Vestra::VestraException& e)
    {
        // No UID is left to give.
        QtUtils::showErrorMessage(e.what(), this);
    }
    catch (const std::exception& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
    }
}

void LinkField::on_lineEdit_textEdited(const QString& text)
{
    setStyleColour(QString::fromLatin1(kTypingColour));
    // matches and names are filled in the same order: row i of the popup stands for matches[i].
    // Without a root both end up empty.
    matches.clear();
    QStringList names;
    if (root.nonNull())
    {
        Vestra::Vector<int32_t> types;
        for (int32_t type : allowedTypes)
            types.push_back(type);
        // The search lowers the names' letters A to Z only, so the text is lowered the same
        // way: a letter outside ASCII then matches as typed (a full lowering would turn "Ä"
        // into "ä", which no name holding "Ä" contains).
        Vestra::Vector<Vestra::SceneNode*> found;
        root->findNodesByName(Vestra::String(StringUtils::toLowerCase(QtUtils::toStdString(text))),
                              found, types);
        matches.reserve(found.size());
        names.reserve(int(found.size()));
        for (Vestra::SceneNode* node : found)
        {
            matches.push_back(node->getUID());
            names.push_back(QtUtils::apiStringToQString(node->getName()));
        }
    }
    completionModel->setStringList(names);
    if (text.isEmpty())
        QCoreApplication::postEvent(this, new CompleteEvent(lineEdit));
}

void LinkField::completerActivated(const QModelIndex& index)
{
    // Guards the lookup against a row that the latest search no longer has.
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= matches.size())
        return;
    askAndLink(matches[size_t(index.row())]);
}

void LinkField::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (!mime || !mime->hasFormat(QString::fromLatin1(kSceneNodeUIDMimeFormat)))
    {
        event->ignore();
        return;
    }
    // Accepted on the format alone; the node's type is checked at the drop. The dragged text is a
    // preview that leaves the link untouched, and leaving or a refused drop puts the linked name
    // back.
    event->acceptProposedAction();
    const QSignalBlocker blocker(lineEdit);
    lineEdit->setText(mime->text());
}

void LinkField::dragLeaveEvent(QDragLeaveEvent*)
{
    showDisplayName();
}

void LinkField::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    const QString format = QString::fromLatin1(kSceneNodeUIDMimeFormat);
    if (!mime || !mime->hasFormat(format))
        return;
    const int32_t uid = decodeSceneNodeUID(mime->data(format));
    const Vestra::SceneNode* node =
        (root.nonNull() && uid != -1) ? root->findNode(static_cast<Vestra::SceneNodeUID>(uid))
                                      : nullptr;
    // The owner is asked last, so it only hears of nodes that exist and have an allowed type.
    if (node && typeAllowed(static_cast<int32_t>(node->getType())) &&
        askAndLink(static_cast<Vestra::SceneNodeUID>(uid)))
    {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
    showDisplayName();
}

void LinkField::customEvent(QEvent* event)
{
    QWidget::customEvent(event);
    if (event->type() == CompleteEvent::kType)
        if (QLineEdit* edit = static_cast<CompleteEvent*>(event)->lineEdit)
            if (QCompleter* c = edit->completer())
                c->complete(QRect());
}
