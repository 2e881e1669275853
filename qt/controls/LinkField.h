#pragma once

#include "api/host/Reference.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SceneNodeRoot.h"
#include "ui_LinkField.h"

#include <QEvent>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <cstdint>
#include <vector>

class QCompleter;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QLineEdit;
class QModelIndex;
class QStringListModel;

// The answer to LinkField::wantsToChangeUID: set to true before the question, a receiver sets it
// to false to refuse the new link.
struct UIDChangeStruct
{
    bool allowed = true;
};

// Posted by a link field to itself to pop up the line edit's completion list once the line
// edit has finished its own handling of an edit (it hides the list when the text is empty).
class CompleteEvent : public QEvent
{
public:
    static const QEvent::Type kType = static_cast<QEvent::Type>(1000);

    explicit CompleteEvent(QLineEdit* line_edit) : QEvent(kType), lineEdit(line_edit) {}

    QLineEdit* lineEdit;
};

// The control with which a page points a node at another node by UID. It shows the linked
// node's name; the user changes the link by completion of a typed part of a name, by dropping a
// row of the scene-graph panel, by the clear button, or by the add button, which adds a new
// material or medium node to the scene and links it. A drop or completion first asks the owner
// through wantsToChangeUID, which must reach its receivers by direct connection.
//
// An empty link, or one whose UID names no node of the root, is drawn with a red border unless
// empty links are allowed; a link to a node that has gone also shows the clear button, so that
// the broken reference can be seen and removed.
class LinkField : public QWidget, public Ui_LinkField
{
    Q_OBJECT

public:
    explicit LinkField(QWidget* parent = nullptr);
    ~LinkField() override;

    // Holds the root and the node types that may be linked, then setLink(uid), which may emit
    // linkChanged: owners already connected block the field's signals around the call.
    void init(int32_t uid, const Vestra::Reference<Vestra::SceneNodeRoot>& root,
              const std::vector<int32_t>& allowed_types);
    // -1 for none. Emits linkChanged when it clears the link or links a node of the root.
    void setLink(int32_t uid);
    int32_t getUID() const { return linkedUID; }

    void setAllowEmpty(bool allow);
    void setShowAddButton(bool show);
    void setNewNodeName(const QString& prefix, const QString& suffix);
    void setNewMediumFastSSS(bool fast_sss);
    void setUserData(const QVariant& data) { userDataValue = data; }
    QVariant userData() const { return userDataValue; }
    // ".QFrame { B R }   .QLineEdit { B }" on the frame, B the background of the colour text and
    // R the border (red while the link is empty or broken and empty links are not allowed).
    void setStyleColour(const QString& colour);

signals:
    void linkChanged();
    void nodeAdded();
    void showNode();
    void wantsToChangeUID(const Vestra::SceneNodeUID& uid, UIDChangeStruct& s);

private slots:
    void on_showNodeButton_clicked();
    void on_clearButton_clicked();
    void on_nodeAddButton_clicked();
    void on_lineEdit_textEdited(const QString& text);
    void completerActivated(const QModelIndex& index);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    bool typeAllowed(int32_t type) const;
    // Asks the owner, then links; false when the owner refused.
    bool askAndLink(Vestra::SceneNodeUID uid);
    void showDisplayName();

    QCompleter* completer;
    QStringListModel* completionModel;
    std::vector<Vestra::SceneNodeUID> matches;
    std::vector<int32_t> allowedTypes;
    int32_t linkedUID;
    // Whether the linked UID named a node of the root at the last setLink.
    bool linkFound;
    QString displayName;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    bool allowEmpty;
    bool showAddButton;
    QString newNodePrefix;
    QString newNodeSuffix;
    QVariant userDataValue;
    bool newMediumFastSSS;
};
