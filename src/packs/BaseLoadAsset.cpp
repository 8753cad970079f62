/*
 * Checks a location in a package, logs the outcome, then loads and instantiates the template
 * through BaseExtend::LoadGameObjectAsync, whose result, nullptr included, is passed on unchanged.
 */
#include "packs/BaseLoadAsset.h"

#include <utility>

#include "core/DebugHelper.h"
#include "core/Errors.h"
#include "packs/BaseExtend.h"

engine::Task<engine::SceneObject*> BaseLoadAsset::LoadGameObject(
    std::shared_ptr<engine::packages::ResourcePackage> oResourcePackage,
    std::string oAssetLocation) {
    if (!oResourcePackage) {
        throw NullReferenceError(
            "BaseLoadAsset::LoadGameObject(): no resource package given; pass an initialised "
            "package");
    }
    if (oResourcePackage->CheckLocationValid(oAssetLocation)) {
        DebugHelper::Log(">>>>>>> " + oAssetLocation + "  is OK");
    } else {
        DebugHelper::LogError("asset location is invalid");
    }
    // Package and location are moved only here, after the check and the log line that still read
    // them.
    co_return co_await BaseExtend::LoadGameObjectAsync(std::move(oResourcePackage),
                                                       std::move(oAssetLocation));
}
