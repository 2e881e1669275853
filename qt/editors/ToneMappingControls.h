#pragma once

#include "api/scene/SceneNodeTonemapping.h"
#include "qt/editors/BaseNodeEditor.h"
#include "ui_ToneMappingControls.h"

#include <QStringList>

#include <string>

// The editor of the scene's tone mapping (SceneNodeTonemapping): one of the linear, Reinhard,
// camera-response and filmic tone mappers and the values of the chosen one. No property-editor
// page: the main window keeps one instance in its imaging panel and drives it directly
// (setOriginalToneMapping and setToneMapping after a scene is loaded, clearNodes when it is
// closed), and the image viewer drives the same instance with an opened image's node.
//
// Filling (setToneMapping, setNode) shows the node with every control's signals blocked and
// writes nothing into it: values outside a control's range are shown clamped but kept in the
// node, and the response path stays as it is written. Every edit is written at once, under the
// root's mutex with dirty bit 1, and announced at once by one nodeChanged. The linear and the
// filmic scale are one value of the node, shown by both controls. The four reset buttons bring
// back their group's values from the original node through the value slots, with one
// announcement; they never change the kind.
class ToneMappingControls : public BaseNodeEditor, public Ui_ToneMappingControls
{
    Q_OBJECT

public:
    explicit ToneMappingControls(QWidget* parent = nullptr);
    ~ToneMappingControls() override;

    int nodeType() const override { return 8; }
    // setToneMapping with no response-function names.
    void setNode(Vestra::SceneNodeRef node) override;

    // Makes the node the edited one and shows it; the names become the response-function
    // entries. A node that is not a tone-mapping node counts as none.
    void setToneMapping(Vestra::SceneNodeRef node, const QStringList& response_function_names);
    // The node whose values the resets bring back.
    void setOriginalToneMapping(Vestra::SceneNodeRef node);
    // Drops the edited and the original node.
    void clearNodes();

    Vestra::SceneNodeRef getToneMapping() const { return toneMapping; }
    Vestra::SceneNodeRef getOriginalToneMapping() const { return originalToneMapping; }

    // The response functions' folder, relative to the resources folder.
    static std::string getResponseFunctionsDir();
    // The response-function entries of an installation: the files of that folder (no folders),
    // less "source.txt", in byte order of their UTF-8 names, each without a trailing ".txt".
    // Empty when the folder cannot be read.
    static QStringList listResponseFunctionNames(const std::string& resources_dir);

private slots:
    void on_tonemappingSelector_currentIndexChanged(int index);
    void on_linearScale_valueChanged(double value);
    void on_filmicScale_valueChanged(double value);
    void on_preScale_valueChanged(double value);
    void on_postScale_valueChanged(double value);
    void on_reinhardBurn_valueChanged(double value);
    void on_evAdjust_valueChanged(double value);
    void on_filmIso_valueChanged(double value);
    void on_ResponseFunctionComboBox_currentIndexChanged(int index);
    void on_LinearToneMappingResetButton_clicked();
    void on_ReinhardToneMappingResetButton_clicked();
    void on_CameraToneMappingResetButton_clicked();
    void on_FilmicToneMappingResetButton_clicked();

private:
    Vestra::SceneNodeTonemapping* edited() const;
    Vestra::SceneNodeTonemapping* original() const;
    // The entry whose text is the path's file name without ".txt"; -1 when none is.
    int responseFunctionIndex(const Vestra::String& path) const;
    // Shows the group of the index and hides the other three.
    void showGroup(int index);
    // Writes one value of the edited node and announces it; nothing without a node.
    template <class Write> void edit(Write&& write);
    // A reset: the controls set by set_controls write through their slots, under one lock and
    // with one announcement. Nothing without an edited and an original node.
    template <class SetControls> void reset(SetControls&& set_controls);

    Vestra::SceneNodeRef toneMapping;
    Vestra::SceneNodeRef originalToneMapping;
};
