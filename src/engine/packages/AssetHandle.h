// A handle on an asset load of a package: done flag, progress, the loaded asset, instantiation
// of a loaded template, release. The bundle that holds the asset stays loaded while any handle
// on it is held; the last release unloads it (and closes its stream).
//
//   auto h = package->LoadAssetAsync("Assets/DefaultPackage/Prefab/Entry.prefab", AssetKind::Template);
//   auto wait = engine::WaitUntil([h] { return h->IsDone(); });
//   co_await wait;
//   engine::SceneObject* entry = h->InstantiateSync();   // nullptr when the load failed
//   h->Release();
//
// A handle of LoadAllAssetsAsync holds every asset of the bundle (AllAssetObjects). Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bundles/AssetBundle.h"
#include "engine/bundles/AssetKind.h"
#include "engine/packages/OperationStatus.h"
#include "engine/scene/Math.h"

namespace engine {
class SceneObject;
class Template;
}  // namespace engine

namespace engine::packages {

// One loaded asset; exactly one of the pointers is set, by kind.
struct LoadedAsset {
    std::string location;
    AssetKind kind = AssetKind::Text;
    std::shared_ptr<const Template> objectTemplate;
    std::shared_ptr<const TextAsset> text;
    std::shared_ptr<const AudioClip> audio;
};

namespace detail {
// A bundle that handles share while it loads and while it is loaded.
class BundleSource {
public:
    virtual ~BundleSource() = default;
    virtual bool Update() = 0;  // advances the load; true once it is over
    virtual float Progress() const = 0;
    virtual std::shared_ptr<AssetBundle> Bundle() const = 0;  // none when the load failed
    virtual const std::string& Error() const = 0;
    virtual void Release() = 0;  // one holder fewer
};
}  // namespace detail

class AssetHandle {
public:
    struct Wanted {
        std::string location;
        AssetKind kind;
    };
    // A load from a bundle source (the handle holds one reference on it).
    AssetHandle(std::shared_ptr<detail::BundleSource> source, std::vector<Wanted> wanted, bool all);
    // A load that is over already: its assets, or an error.
    AssetHandle(std::vector<LoadedAsset> assets, std::string error, bool all);
    ~AssetHandle();
    AssetHandle(const AssetHandle&) = delete;
    AssetHandle& operator=(const AssetHandle&) = delete;

    bool IsDone();
    float Progress();
    OperationStatus Status();
    const std::string& LastError() const { return error_; }
    bool IsValid() const { return !released_; }
    bool IsAllAssets() const { return all_; }  // a handle of LoadAllAssetsAsync

    // The asset (none unless the load succeeded; the first one for an all-assets load).
    const LoadedAsset* AssetObject();
    std::shared_ptr<const Template> AssetTemplate();
    std::shared_ptr<const TextAsset> AssetText();
    std::shared_ptr<const AudioClip> AssetAudio();
    const std::vector<LoadedAsset>& AllAssetObjects();

    // A new root object from the loaded template (no parent); nullptr without one.
    SceneObject* InstantiateSync(Vec3 position = {}, Vec3 rotation = {});

    // Gives up this handle's hold; the last holder of a bundle unloads it.
    void Release();

private:
    void Finish(std::string error);
    std::shared_ptr<detail::BundleSource> source_;
    std::vector<Wanted> wanted_;
    std::vector<LoadedAsset> assets_;
    bool all_ = false;
    bool done_ = false;
    bool released_ = false;
    std::string error_;
};

}  // namespace engine::packages
