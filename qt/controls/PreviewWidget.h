#pragma once

#include "api/scene/SceneNode.h"
#include "host/UInt8Buffer.h"

#include "ui_PreviewWidget.h"

#include <QSize>
#include <QWidget>

class MaterialPreviewManager;
class PreviewRenderTicket;
class QAction;
class QMenu;
class QSettings;
class QTimer;

// The material preview panel: the rendered preview of the current material or medium node. It
// holds at most one preview request (a ticket of the preview manager) and shows every 8-bit
// picture the ticket delivers. Its context menu chooses the picture size (fixed, or the label's
// own size), the samples per pixel at which a preview stops, the preview scene and whether
// previews are made at all; each choice is stored in the preferences at once and read back by
// the next panel. GUI thread only.
class PreviewWidget : public QWidget, public Ui_PreviewWidget
{
    Q_OBJECT

public:
    explicit PreviewWidget(QWidget* parent = nullptr);
    ~PreviewWidget() override;

    // The manager of every request (not owned).
    void setPreviewManager(MaterialPreviewManager* manager);
    // A material or medium node, or null; another node is ignored.
    void setNode(const Vestra::SceneNodeRef& node);
    const Vestra::SceneNodeRef& getNode() const { return node; }
    // An edited node: a running preview of it takes the edit over, otherwise a new one starts.
    void nodeChanged(const Vestra::SceneNodeRef& node);

    // The context menu, built on first use.
    QMenu* getContextMenu();
    // The outstanding request; null when there is none.
    PreviewRenderTicket* getTicket() const { return ticket; }
    // The size every request and the blank picture take.
    QSize previewSize() const;
    QSize getResolution() const { return resolution; }
    double getSamplesPerPixel() const { return samplesPerPixel; }
    int getSceneIndex() const { return sceneIndex; }
    bool isFitToWindow() const { return fitToWindow; }
    bool isPreviewEnabled() const { return enabled; }

    // The stored preferences' values with the defaults for what is absent or unusable.
    static QSize storedResolution(const QSettings& settings);
    static double storedSamplesPerPixel(const QSettings& settings);
    static int storedSceneIndex(const QSettings& settings);

public slots:
    void imageUpdate(Vestra::UInt8BufferRef uint8_buffer);

private slots:
    void showContextMenu(const QPoint& pos);
    void resizeDone();
    void resTriggered(bool checked);
    void fitToWindowTriggered(bool checked);
    void sppTriggered(bool checked);
    void sceneTriggered(bool checked);
    void enabledTriggered(bool checked);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildContextMenu();
    void showBlankImage();
    void restartPreview();
    // Cancels the outstanding request; the ticket is deleted once control is back in the event
    // loop, never inside a signal it is emitting.
    void cancelTicket();

    Vestra::SceneNodeRef node;
    PreviewRenderTicket* ticket;
    MaterialPreviewManager* previewManager;
    QSize resolution;
    double samplesPerPixel;
    int sceneIndex;
    bool fitToWindow;
    bool enabled;
    QMenu* contextMenu;
    QAction* enabledAction;
    QSettings* settings; // owned
    QTimer* resizeTimer;
};
