#include "qt/material_editor/UIMaterialWindowManager.h"

UIMaterialWindowManager::UIMaterialWindowManager() = default;

UIMaterialWindowManager::~UIMaterialWindowManager() = default;

UIMaterialRef UIMaterialWindowManager::getUIMaterial(const Vestra::SceneNodeRef&)
{
    return UIMaterialRef();
}

void UIMaterialWindowManager::clearUINodes() {}

void UIMaterialWindowManager::closeEditorWindows() {}
