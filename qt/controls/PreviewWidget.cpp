/*
 * Keeps one rendered preview in step with a node, the user's stored choices and the panel's own
 * visibility. Changes of node, size or scene go through restartPreview, which drops the
 * outstanding ticket and asks the manager for a new one only while the panel is enabled, visible
 * and has both a node and a manager. Pictures come back through the ticket's imageUpdate signal
 * and are copied into the label under the buffer's lock. Each menu handler updates its preference
 * and member before it restarts, because the request is built from the members. Hiding the panel
 * cancels the request and showing it asks again.
 */
#include "qt/controls/PreviewWidget.h"

#include "api/host/Lock.h"
#include "qt/controls/BufferImage.h"
#include "qt/material_editor/MaterialPreviewManager.h"
#include "qt/material_editor/MaterialPreviewScene.h"
#include "qt/shell/QtUtils.h"

#include <QActionGroup>
#include <QHideEvent>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QResizeEvent>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>

#include <cmath>

namespace
{

const QSize kDefaultResolution(96, 96);
const double kDefaultSamplesPerPixel = 64.0;
// Sides a stored resolution may have; other sizes are not this panel's.
const int kMinSide = 16;
const int kMaxSide = 1024;

// The null test has to come first, since the type is read through the reference.
bool isMaterialOrMedium(const Vestra::SceneNodeRef& node)
{
    return node.nonNull() &&
           (node->getType() == Vestra::SceneNodeType::Material || node->getType() == Vestra::SceneNodeType::Medium);
}

} // namespace

QSize PreviewWidget::storedResolution(const QSettings& s)
{
    // The default passed here covers only an absent key; a stored value of another type is caught
    // by the conversion test below.
    const QVariant v = s.value("materialpreview/resolution", kDefaultResolution);
    if (!v.canConvert<QSize>())
        return kDefaultResolution;
    const QSize size = v.toSize();
    // Both ends of the range are allowed and each side is tested on its own: 16x1024 passes, while
    // 15x96 gives 96x96.
    if (size.width() < kMinSide || size.width() > kMaxSide || size.height() < kMinSide || size.height() > kMaxSide)
        return kDefaultResolution;
    return size;
}

double PreviewWidget::storedSamplesPerPixel(const QSettings& s)
{
    bool ok = false;
    const double spp = s.value("materialpreview/spp", int(kDefaultSamplesPerPixel)).toDouble(&ok);
    // Text that is no number, infinities, NaN, zero and negative counts all give 64. There is no
    // upper limit.
    if (!ok || !std::isfinite(spp) || !(spp > 0.0))
        return kDefaultSamplesPerPixel;
    return spp;
}

int PreviewWidget::storedSceneIndex(const QSettings& s)
{
    bool ok = false;
    // Only the lower end can be checked here, as the number of scenes is known to the manager;
    // restartPreview checks the upper end.
    const int index = s.value("materialpreview/scene", 0).toInt(&ok);
    return ok && index >= 0 ? index : 0;
}

// The order matters: setupUi creates previewLabel, and the closing showBlankImage needs the
// resolution and the fit choice already read. No preview is requested here, as there is neither a
// node nor a manager yet.
PreviewWidget::PreviewWidget(QWidget* parent)
    : QWidget(parent), ticket(nullptr), previewManager(nullptr), resolution(-1, -1),
      samplesPerPixel(kDefaultSamplesPerPixel), sceneIndex(0), fitToWindow(false), enabled(true),
      contextMenu(nullptr), enabledAction(nullptr), settings(nullptr), resizeTimer(nullptr)
{
    // 1.
    setupUi(this);
    settings = new QSettings("Brume Technologies", "Vestra Renderer");
    resizeTimer = new QTimer(this);
    // 2.
    resolution = storedResolution(*settings);
    previewLabel->setMinimumSize(resolution);
    // 3.
    samplesPerPixel = storedSamplesPerPixel(*settings);
    sceneIndex = storedSceneIndex(*settings);
    fitToWindow = settings->value("materialpreview/fittowindow", false).toBool();
    // Replaces the minimum set from the resolution, which would otherwise stop the label from
    // shrinking below that size.
    if (fitToWindow)
        previewLabel->setMinimumSize(64, 64);
    enabled = settings->value("materialpreview/enabled", true).toBool();
    // 4.
    previewLabel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(previewLabel, &QWidget::customContextMenuRequested, this, &PreviewWidget::showContextMenu);
    // 5.
    resizeTimer->setSingleShot(true);
    resizeTimer->setInterval(500);
    connect(resizeTimer, &QTimer::timeout, this, &PreviewWidget::resizeDone);
    // 6.
    showBlankImage();
}

// An outstanding ticket is cancelled through the manager pointer, so a manager that is destroyed
// before the panel must first be taken away with setPreviewManager.
PreviewWidget::~PreviewWidget()
{
    if (ticket)
    {
        if (previewManager)
            previewManager->cancelPreview(ticket);
        delete ticket;
    }
    // The settings object was made without a parent, so Qt does not delete it with the panel.
    delete settings;
}

void PreviewWidget::setPreviewManager(MaterialPreviewManager* manager)
{
    // A request belongs to the manager it was made with: it goes before the manager changes,
    // so that no later cancel reaches a manager that is gone.
    if (manager != previewManager)
        cancelTicket();
    // Nothing is requested here; the next restartPreview uses the new manager.
    previewManager = manager;
}

QSize PreviewWidget::previewSize() const
{
    // In fit mode the size follows the layout, which is why resizeDone has to make a new request.
    return fitToWindow ? previewLabel->geometry().size() : resolution;
}

void PreviewWidget::showBlankImage()
{
    // Takes the size of the next request, so the grey area matches the picture that will replace
    // it.
    QPixmap blank(previewSize());
    blank.fill(Qt::darkGray);
    previewLabel->setPixmap(blank);
}

void PreviewWidget::cancelTicket()
{
    if (!ticket)
        return;
    if (previewManager)
        previewManager->cancelPreview(ticket);
    // The ticket lives on until the event loop deletes it; once disconnected, its later signals
    // cannot put an outdated picture on the label.
    disconnect(ticket, nullptr, this, nullptr);
    ticket->deleteLater();
    ticket = nullptr;
}

// Cancels before testing whether a preview is wanted, so a hidden, disabled or empty panel ends up
// without a ticket. It may be called at any time: if a condition is missing, it just leaves the
// panel idle until a later call.
void PreviewWidget::restartPreview()
{
    // 1.
    cancelTicket();
    // 2.
    if (!enabled || !isVisible() || node.isNull() || !previewManager)
        return;
    // A stored scene index the manager does not have is its first scene.
    if (sceneIndex >= int(previewManager->getPreviewScenes().size()))
        sceneIndex = 0;
    // 3.
    PreviewRenderTicket* requested =
        previewManager->requestPreview(node, previewSize(), sceneIndex, samplesPerPixel);
    // 4.
    if (!requested)
        return;
    ticket = requested;
    connect(ticket, &PreviewRenderTicket::imageUpdate, this, &PreviewWidget::imageUpdate);
}

// Setting the same node again also restarts its preview. Null ends the request and leaves the
// label's last picture in place.
void PreviewWidget::setNode(const Vestra::SceneNodeRef& new_node)
{
    if (new_node.nonNull() && !isMaterialOrMedium(new_node))
        return;
    if (new_node.isNull())
    {
        cancelTicket();
        node = Vestra::SceneNodeRef();
        return;
    }
    node = new_node;
    restartPreview();
}

// With a ticket, an edit counts only if it concerns the node shown. Without one, the argument is
// not looked at and a preview of the current node is tried.
void PreviewWidget::nodeChanged(const Vestra::SceneNodeRef& changed)
{
    // 1.
    if (ticket)
    {
        if (changed.isNull() || node.isNull() || changed->getUID() != node->getUID())
            return;
        // The edit is handed over first; only a ticket that is not rendering afterwards is
        // replaced by a new request below.
        ticket->requestUpdate(node->getDirtyFlags());
        if (ticket->isRendering())
            return;
    }
    // 2.
    restartPreview();
}

// Copies the picture into an image with its own pixels, so the lock is needed only for the copy
// and is released before the pixmap is made.
void PreviewWidget::imageUpdate(Vestra::UInt8BufferRef buffer)
{
    if (buffer.isNull())
        return;
    QImage image;
    {
        // 1.
        Vestra::Lock lock(buffer->mutex);
        // The dimensions are read under the same lock as the pixels, so they belong together. An
        // empty buffer leaves the label as it was.
        const uint64_t w = buffer->getWidth();
        const uint64_t h = buffer->getHeight();
        if (w == 0 || h == 0 || !buffer->bitmap)
            return;
        // 2, 3.
        image = QImage(int(w), int(h), QImage::Format_ARGB32);
        copyBytesToArgbImage(buffer->getData(), w, h, buffer->getNumChannels(), image);
    }
    // 4.
    previewLabel->setPixmap(QPixmap::fromImage(image));
}

QMenu* PreviewWidget::getContextMenu()
{
    if (!contextMenu)
        buildContextMenu();
    return contextMenu;
}

void PreviewWidget::showContextMenu(const QPoint& pos)
{
    // The position arrives in the label's coordinates, not the panel's.
    getContextMenu()->exec(previewLabel->mapToGlobal(pos));
}

// Each action carries its value as data, which the handlers read back through sender(). The groups
// are exclusive by default, so the ticks keep themselves up to date after this one build. Groups
// and actions belong to the menu, and the menu to the panel.
void PreviewWidget::buildContextMenu()
{
    contextMenu = new QMenu(this);
    QActionGroup* res_group = new QActionGroup(contextMenu);
    for (int side : {64, 96, 128, 160, 192, 256})
    {
        const QSize size(side, side);
        QAction* action = contextMenu->addAction(QString::number(side) + "x" + QString::number(side));
        action->setData(size);
        action->setCheckable(true);
        // No fixed size is ticked in fit mode, as "Fit to window" shares this exclusive group. A
        // stored size outside the list, such as 100x100, leaves every entry unticked.
        action->setChecked(!fitToWindow && size == resolution);
        res_group->addAction(action);
        connect(action, &QAction::triggered, this, &PreviewWidget::resTriggered);
    }
    QAction* fit = contextMenu->addAction(QStringLiteral("Fit to window"));
    fit->setCheckable(true);
    fit->setChecked(fitToWindow);
    res_group->addAction(fit);
    connect(fit, &QAction::triggered, this, &PreviewWidget::fitToWindowTriggered);
    contextMenu->addSeparator();

    QActionGroup* spp_group = new QActionGroup(contextMenu);
    for (double spp : {64.0, 128.0, 256.0, 512.0, 1024.0, 2048.0})
    {
        QAction* action = contextMenu->addAction(QString::number(spp, 'g', 6) + " spp");
        action->setData(spp);
        action->setCheckable(true);
        // Compares with a tolerance, as the count is a double that may have been read from the
        // settings.
        action->setChecked(std::fabs(spp - samplesPerPixel) <= 1e-5);
        spp_group->addAction(action);
        connect(action, &QAction::triggered, this, &PreviewWidget::sppTriggered);
    }
    contextMenu->addSeparator();

    QActionGroup* scene_group = new QActionGroup(contextMenu);
    if (previewManager)
    {
        const std::vector<MaterialPreviewSceneRef>& scenes = previewManager->getPreviewScenes();
        for (size_t i = 0; i < scenes.size(); ++i)
        {
            QAction* action = contextMenu->addAction(QtUtils::apiStringToQString(scenes[i]->name));
            // The position in the manager's list is what gets stored and requested, not the
            // scene's name.
            action->setData(int(i));
            action->setCheckable(true);
            action->setChecked(int(i) == sceneIndex);
            scene_group->addAction(action);
            connect(action, &QAction::triggered, this, &PreviewWidget::sceneTriggered);
        }
    }
    contextMenu->addSeparator();

    enabledAction = contextMenu->addAction(tr("Enabled"));
    enabledAction->setCheckable(true);
    enabledAction->setChecked(enabled);
    connect(enabledAction, &QAction::triggered, this, &PreviewWidget::enabledTriggered);
}

void PreviewWidget::resTriggered(bool)
{
    // sender() is null when the slot is called directly rather than by a signal; there is then no
    // size to read.
    const QAction* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QSize size = action->data().toSize();
    settings->setValue("materialpreview/resolution", size);
    settings->setValue("materialpreview/fittowindow", false);
    fitToWindow = false;
    // The members must be set before the blank picture and the request, which both take their size
    // from previewSize.
    resolution = size;
    previewLabel->setMinimumSize(size);
    showBlankImage();
    restartPreview();
}

void PreviewWidget::fitToWindowTriggered(bool checked)
{
    settings->setValue("materialpreview/fittowindow", checked);
    // The fixed resolution is kept in its member and in the settings while fit mode is on.
    fitToWindow = checked;
    if (checked)
        previewLabel->setMinimumSize(64, 64);
    showBlankImage();
    restartPreview();
}

void PreviewWidget::sppTriggered(bool)
{
    const QAction* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const double spp = action->data().toDouble();
    settings->setValue("materialpreview/spp", spp);
    samplesPerPixel = spp;
    // A running preview goes on and stops at the new count.
    if (ticket && ticket->isRendering())
    {
        ticket->halt_samples_per_pixel = spp;
        return;
    }
    // With no running preview to extend, a new request carries the new count.
    restartPreview();
}

void PreviewWidget::sceneTriggered(bool)
{
    const QAction* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    sceneIndex = action->data().toInt();
    settings->setValue("materialpreview/scene", sceneIndex);
    restartPreview();
}

void PreviewWidget::enabledTriggered(bool checked)
{
    settings->setValue("materialpreview/enabled", checked);
    // Set before restartPreview, which tests it. Switching off leaves the last picture on the
    // label.
    enabled = checked;
    if (checked)
        restartPreview();
    else
        cancelTicket();
}

void PreviewWidget::resizeEvent(QResizeEvent* event)
{
    // Starting a running timer begins its wait again, so a drag of the window edge makes one
    // request: resizes at 0, 200 and 400 ms lead to a single resizeDone at about 900 ms.
    resizeTimer->start();
    QWidget::resizeEvent(event);
}

void PreviewWidget::resizeDone()
{
    // A fixed-size preview does not depend on the panel's size.
    if (!fitToWindow)
        return;
    showBlankImage();
    restartPreview();
}

void PreviewWidget::hideEvent(QHideEvent* event)
{
    // The node is kept, so that showEvent can ask for its preview again.
    cancelTicket();
    QWidget::hideEvent(event);
}

void PreviewWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The widget already counts as visible when this event arrives, so the visibility test in
    // restartPreview passes.
    restartPreview();
}
