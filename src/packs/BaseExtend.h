// BaseExtend: asset-loading helpers for the launcher and the downloaded game code. Each one
// takes the package (or handle) it works on; none keeps it beyond its own run.
//
//   co_await BaseExtend::ToTask(handle, &reporter);           // waits until the handle is done
//   co_await BaseExtend::LoadGameObject(pkg, "Assets/DefaultPackage/Prefab/Entry.prefab",
//                                       onProgress, onLoaded);  // instance handed to onLoaded
//   auto text = co_await BaseExtend::LoadTextAssetsAsync(pkg, "Assets/Game1/cfg.txt");
//
// Every awaitable helper runs inside the call until its first wait; when no wait is needed its
// task is complete on return. A missing package or handle faults the task with
// NullReferenceError. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/bundles/AudioClip.h"
#include "engine/bundles/TextAsset.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/AssetHandle.h"
#include "engine/packages/ResourcePackage.h"
#include "engine/tasks/Cancellation.h"
#include "engine/tasks/Progress.h"
#include "engine/tasks/Task.h"

namespace engine {
class SceneObject;
}

class BaseExtend {
public:
    using Package = std::shared_ptr<engine::packages::ResourcePackage>;
    using Handle = std::shared_ptr<engine::packages::AssetHandle>;

    // Waits, one test per run of `timing`, until the handle is done. While it is not, reports
    // its progress to `progress` at each test (the first one inside the call); once it is,
    // reports exactly 1 and completes. A cancelled token ends the task cancelled at its next
    // wait, without the 1. Neither reads the asset nor releases the handle.
    static engine::Task<void> ToTask(Handle handle, engine::IProgress<float>* progress = nullptr,
                                     engine::LoopStep timing = engine::LoopStep::Update,
                                     engine::CancellationToken cancellationToken = {});

    // Loads the object template at the location. Each progress report goes to `oProgress`; the
    // final one (1) also instantiates the template at the origin for `oResult` (nullptr when the
    // load failed; no instance without `oResult`) and then releases the handle. Always true.
    static engine::Task<bool> LoadGameObject(Package oResourcePackage, std::string oAssetLocation,
                                             std::function<void(float)> oProgress,
                                             std::function<void(engine::SceneObject*)> oResult);

    // Whether the package's active manifest maps the location to an asset. Throws
    // NullReferenceError without a package.
    static bool CheckLocationValid(const Package& resourcePackage, const std::string& oLocation);

    // A new instance of the template at the location (origin, no rotation, no parent), or
    // nullptr. The handle is released before the task completes.
    static engine::Task<engine::SceneObject*> LoadGameObjectAsync(Package oResourcePackage,
                                                                  std::string oLocation);
    // The text asset at the location, or none (also for an asset of another kind). The caller
    // holds the asset; its handle is released.
    static engine::Task<std::shared_ptr<const engine::TextAsset>> LoadTextAssetsAsync(
        Package oResourcePackage, std::string oLocation);
    // The audio clip at the location, or none (also for an asset of another kind).
    static engine::Task<std::shared_ptr<const engine::AudioClip>> LoadAudioAsync(
        Package oResourcePackage, std::string oLocation);
};
