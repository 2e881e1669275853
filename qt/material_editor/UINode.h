#pragma once

// The base of the GUI's editing model of a scene node. The editor pages and editor windows change
// only UI nodes; the main window turns a changed UI node into a new API object and hands its
// change flags to the scene node as dirty bits. Free of Qt, so that the model's tests run without
// a GUI.

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <string>

// Single-thread counted (GUI thread only): UI nodes are never handed to the engine's threads.
class UINode : public RefCounted
{
public:
    UINode() : change_flags(0) {}
    ~UINode() override {}

    // 0 for UIMaterial, 1 for UIMedium, 2 for UICamera.
    virtual int nodeType() const = 0;

    // UTF-8, copied from and to the scene node.
    std::string getName() const { return name; }
    void setName(const std::string& new_name) { name = new_name; }

    // The scene-node dirty bits that edits have raised since the node was last rebuilt. Editors
    // pass the old value with their bits ORed in; the material page passes 0 to clear them.
    int32_t getChangeFlags() const { return change_flags; }
    void setChangeFlags(int32_t flags) { change_flags = flags; }
    // True when any bit of the mask is set.
    bool hasChangeFlag(int32_t mask) const { return (change_flags & mask) != 0; }

private:
    std::string name;
    int32_t change_flags;
};

typedef RefPtr<UINode> UINodeRef;
