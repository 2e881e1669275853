// A dragged scene node's payload may come from another running program: any bytes. Each input
// is decoded as the payload's data, then dropped (drag enter, then drop) on a material link
// field over a small scene whose UIDs 1 to 5 are a material, a mesh, a medium, a material and a
// camera, with the same bytes as the drag's text. Nothing may crash; the decoded UID is the
// first four bytes in the host's order, or -1 for fewer than four; and the field either keeps
// its link or links exactly the decoded UID, which then names a material of the scene.

#include "api/host/Lock.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/controls/LinkField.h"
#include "qt/controls/SceneGraphModel.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

// Never destroyed: tearing Qt down among the program's static destructors crashes it.
QApplication* app = nullptr;
Vestra::SceneNodeRoot* root = nullptr;
LinkField* field = nullptr;

void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = new QApplication(*argc, *argv);
    root = new Vestra::SceneNodeRoot();
    root->incRefCount();
    Vestra::Lock lock(root->getMutex());
    Vestra::SceneNodeRef nodes[] = {new Vestra::SceneNodeMaterial(), new Vestra::SceneNodeMesh(),
                                    new Vestra::SceneNodeMedium(), new Vestra::SceneNodeMaterial(),
                                    new Vestra::SceneNodeCamera()};
    for (const Vestra::SceneNodeRef& node : nodes)
        root->addNode(node);
    field = new LinkField;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const int32_t uid = decodeSceneNodeUID(bytes);
    if (size < 4)
    {
        check(uid == -1);
    }
    else
    {
        int32_t expected;
        std::memcpy(&expected, data, 4);
        check(uid == expected);
    }

    // Each input starts from the same link: the first material, or none for inputs of odd size.
    const int32_t before = size % 2 ? -1 : 1;
    field->init(before, Vestra::Reference<Vestra::SceneNodeRoot>(root), {3});
    QMimeData mime;
    mime.setData(QString::fromLatin1(kSceneNodeUIDMimeFormat), bytes);
    mime.setText(QString::fromLatin1(bytes));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    check(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);

    const int32_t after = field->getUID();
    if (after != before)
    {
        check(after == uid);
        const Vestra::SceneNode* node = root->findNode(Vestra::SceneNodeUID(after));
        check(node && node->getType() == Vestra::SceneNodeType::Material);
        check(drop.isAccepted());
    }
    return 0;
}
