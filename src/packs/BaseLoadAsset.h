// BaseLoadAsset: loads an object template from a package and yields a new instance of it,
// checking the location first (the check is logged; the load goes ahead either way).
//
//   engine::SceneObject* obj = co_await BaseLoadAsset::LoadGameObject(pkg, "Assets/Game1/Hall.prefab");
#pragma once

#include <memory>
#include <string>

#include "engine/packages/ResourcePackage.h"
#include "engine/tasks/Task.h"

namespace engine {
class SceneObject;
}

class BaseLoadAsset {
public:
    // A new instance at the origin without rotation or parent, or nullptr when the load
    // failed. The handle is released before the task completes.
    static engine::Task<engine::SceneObject*> LoadGameObject(
        std::shared_ptr<engine::packages::ResourcePackage> oResourcePackage,
        std::string oAssetLocation);
};
