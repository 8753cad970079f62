/*
 * Turns frame-polled asset handles into awaitable tasks and builds the asset loaders on that wait.
 * ToTask polls a handle once per loop step; LoadAndTake starts a load, waits through ToTask, takes
 * the result and only then releases the handle. The instance, text and audio loaders differ just
 * in the asset kind and the taking function they give it, while LoadGameObject drives ToTask
 * itself and does its work inside a progress report. The package check comes before any use of the
 * package; in the coroutines its exception ends up in the returned task, whereas
 * CheckLocationValid throws directly.
 */
#include "packs/BaseExtend.h"

#include <utility>

#include "core/DebugHelper.h"
#include "core/Errors.h"
#include "engine/scene/SceneObject.h"

namespace {

using engine::AssetKind;

// `operation` starts the message, so the error names the public helper that was called and not
// this check.
void RequirePackage(const BaseExtend::Package& package, const char* operation) {
    if (!package) {
        throw NullReferenceError(std::string(operation) +
                                 ": no resource package given; pass an initialised package");
    }
}

// Loads the asset of `kind` at the location, waits until its handle is done, takes the result
// with `take` and releases the handle. A fault leaves the handle unreleased.
template <class T, class Take>
engine::Task<T> LoadAndTake(BaseExtend::Package package, std::string location, AssetKind kind,
                            Take take) {
    // Package and location are by-value parameters, so both live in the coroutine frame across the
    // wait, whatever the caller does with its own copies.
    auto handle = package->LoadAssetAsync(location, kind, 0);
    co_await BaseExtend::ToTask(handle);
    // The result must be taken before Release() and is held in a local across it. Success is not
    // tested here: what `take` yields for a failed load is what the caller gets.
    T result = take(*handle);
    handle->Release();
    co_return result;
}

}  // namespace

engine::Task<void> BaseExtend::ToTask(Handle handle, engine::IProgress<float>* progress,
                                      engine::LoopStep timing,
                                      engine::CancellationToken cancellationToken) {
    // Owned by this flow: disposed when it ends, whichever way.
    auto linked = engine::CancellationTokenSource::CreateLinked({cancellationToken});
    for (;;) {
        if (!handle) throw NullReferenceError("BaseExtend::ToTask(): no asset handle given");
        // Tested before the token, so a handle that is already done completes with the final 1
        // even when the token is cancelled.
        if (handle->IsDone()) break;
        if (progress) progress->Report(handle->Progress());
        // A wait on a token that is cancelled already ends at once.
        linked.Token().ThrowIfCancellationRequested();
        // One report precedes each wait: a handle found done at the fourth test gives three
        // progress reports and then the 1 after the loop.
        co_await engine::NextFrame(timing, linked.Token());
    }
    // Reached for failed loads too, since the loop asks only IsDone(): a 1 means finished, not
    // loaded.
    if (progress) progress->Report(1.0f);
}

engine::Task<bool> BaseExtend::LoadGameObject(Package oResourcePackage, std::string oAssetLocation,
                                              std::function<void(float)> oProgress,
                                              std::function<void(engine::SceneObject*)> oResult) {
    RequirePackage(oResourcePackage, "BaseExtend::LoadGameObject()");
    if (oResourcePackage->CheckLocationValid(oAssetLocation)) {
        DebugHelper::Log(">>>>>>> " + oAssetLocation + "  is OK");
    } else {
        // An invalid location is only logged; the load below is started all the same.
        DebugHelper::LogError("asset location is invalid");
    }
    Handle handle = oResourcePackage->LoadAssetAsync(oAssetLocation, AssetKind::Template, 0);
    bool released = false;
    // The callback captures locals by reference. They live in this coroutine's frame, which stays
    // until the awaited ToTask has ended.
    engine::Progress<float> reporter([&](float p) {
        if (oProgress) oProgress(p);
        // Reports during loading stop here. Once the handle is done, the first report instantiates
        // and releases, and `released` keeps a later one from doing either again.
        if (released || !handle->IsDone()) return;
        if (oResult) oResult(handle->InstantiateSync({0, 0, 0}, {0, 0, 0}));
        handle->Release();
        released = true;
    });
    // The final report runs inside this await, so `oResult` has been called by the time it
    // returns.
    co_await ToTask(handle, &reporter, engine::LoopStep::Update, {});
    co_return true;
}

bool BaseExtend::CheckLocationValid(const Package& resourcePackage, const std::string& oLocation) {
    RequirePackage(resourcePackage, "BaseExtend::CheckLocationValid()");
    return resourcePackage->CheckLocationValid(oLocation);
}

engine::Task<engine::SceneObject*> BaseExtend::LoadGameObjectAsync(Package oResourcePackage,
                                                                   std::string oLocation) {
    RequirePackage(oResourcePackage, "BaseExtend::LoadGameObjectAsync()");
    // The package check has to stay ahead of this move, which leaves oResourcePackage empty.
    co_return co_await LoadAndTake<engine::SceneObject*>(
        std::move(oResourcePackage), std::move(oLocation), AssetKind::Template,
        [](engine::packages::AssetHandle& h) {
            return h.InstantiateSync({0, 0, 0}, {0, 0, 0});
        });
}

engine::Task<std::shared_ptr<const engine::TextAsset>> BaseExtend::LoadTextAssetsAsync(
    Package oResourcePackage, std::string oLocation) {
    RequirePackage(oResourcePackage, "BaseExtend::LoadTextAssetsAsync()");
    co_return co_await LoadAndTake<std::shared_ptr<const engine::TextAsset>>(
        std::move(oResourcePackage), std::move(oLocation), AssetKind::Text,
        [](engine::packages::AssetHandle& h) { return h.AssetText(); });
}

engine::Task<std::shared_ptr<const engine::AudioClip>> BaseExtend::LoadAudioAsync(
    Package oResourcePackage, std::string oLocation) {
    RequirePackage(oResourcePackage, "BaseExtend::LoadAudioAsync()");
    // Kind and accessor form a pair: an asset of another kind yields none, so a change to one
    // needs the matching change to the other.
    co_return co_await LoadAndTake<std::shared_ptr<const engine::AudioClip>>(
        std::move(oResourcePackage), std::move(oLocation), AssetKind::Audio,
        [](engine::packages::AssetHandle& h) { return h.AssetAudio(); });
}
