/*
 * Turns a shared bundle load into loaded assets by polling. Progress, Status and the asset getters
 * first call IsDone, which advances the source and, in the call that finds the bundle ready, loads
 * all the wanted assets in one go. The outcome is all or nothing: the list is kept whole, or
 * dropped with an error text. Release ends the handle for good and gives back its one hold on the
 * source.
 */
#include "engine/packages/AssetHandle.h"

#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"

namespace engine::packages {

AssetHandle::AssetHandle(std::shared_ptr<detail::BundleSource> source, std::vector<Wanted> wanted,
                         bool all)
    : source_(std::move(source)), wanted_(std::move(wanted)), all_(all) {
    // A first poll here lets a handle on a bundle that is already loaded start out done.
    IsDone();
}

AssetHandle::AssetHandle(std::vector<LoadedAsset> assets, std::string error, bool all)
    : assets_(std::move(assets)), all_(all), done_(true), error_(std::move(error)) {
    if (!error_.empty()) assets_.clear();
}

AssetHandle::~AssetHandle() {
    Release();
}

void AssetHandle::Finish(std::string error) {
    done_ = true;
    error_ = std::move(error);
    if (!error_.empty()) assets_.clear();
}

bool AssetHandle::IsDone() {
    // Must come before source_ is used: it is null in a handle built finished and after Release.
    if (done_ || released_) return true;
    if (!source_->Update()) return false;
    std::shared_ptr<AssetBundle> bundle = source_->Bundle();
    if (!bundle) {
        Finish(source_->Error());
        return true;
    }
    for (const Wanted& w : wanted_) {
        LoadedAsset a;
        a.location = w.location;
        a.kind = w.kind;
        try {
            switch (w.kind) {
                case AssetKind::Template:
                    a.objectTemplate = bundle->LoadTemplate(w.location);
                    break;
                case AssetKind::Text:
                    a.text = bundle->LoadText(w.location);
                    break;
                case AssetKind::Audio:
                    a.audio = bundle->LoadAudio(w.location);
                    break;
            }
        } catch (const std::exception& e) {
            Finish("cannot load " + w.location + ": " + e.what());
            return true;
        }
        // A null result without an exception fails the load too. With two wanted assets and the
        // second missing, the first is already in assets_ and Finish drops it again.
        if (!a.objectTemplate && !a.text && !a.audio) {
            Finish("the bundle holds no " + std::string(AssetKindName(w.kind)) + " asset " +
                   w.location);
            return true;
        }
        assets_.push_back(std::move(a));
    }
    Finish("");
    return true;
}

float AssetHandle::Progress() {
    if (IsDone()) return 1.0f;
    return source_ ? source_->Progress() : 0.0f;
}

OperationStatus AssetHandle::Status() {
    if (!IsDone()) return OperationStatus::Processing;
    // A handle released after a good load has an empty error_, so released_ is tested as well.
    return error_.empty() && !released_ ? OperationStatus::Succeeded : OperationStatus::Failed;
}

const LoadedAsset* AssetHandle::AssetObject() {
    if (!IsDone() || assets_.empty()) return nullptr;
    // Points into assets_, so it dangles once Release clears the list.
    return &assets_.front();
}

std::shared_ptr<const Template> AssetHandle::AssetTemplate() {
    const LoadedAsset* a = AssetObject();
    return a ? a->objectTemplate : nullptr;
}
std::shared_ptr<const TextAsset> AssetHandle::AssetText() {
    const LoadedAsset* a = AssetObject();
    return a ? a->text : nullptr;
}
std::shared_ptr<const AudioClip> AssetHandle::AssetAudio() {
    const LoadedAsset* a = AssetObject();
    return a ? a->audio : nullptr;
}

const std::vector<LoadedAsset>& AssetHandle::AllAssetObjects() {
    IsDone();
    return assets_;
}

SceneObject* AssetHandle::InstantiateSync(Vec3 position, Vec3 rotation) {
    auto tpl = AssetTemplate();
    if (!tpl) return nullptr;
    return Instantiate(*tpl, nullptr, position, rotation);
}

void AssetHandle::Release() {
    // The destructor calls this again after an explicit release; the flag keeps the source from
    // losing two holders for one handle.
    if (released_) return;
    released_ = true;
    // Cleared before the source is let go, so this handle's references are gone by the time the
    // bundle may unload.
    assets_.clear();
    if (!done_) {
        done_ = true;
        error_ = "the handle was released before its load was done";
    }
    if (source_) {
        source_->Release();
        source_.reset();
    }
}

}  // namespace engine::packages
