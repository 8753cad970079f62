// PackManager: package preparation per play mode (GetPackage, Init, the four initialisers and
// the built-in root).
#include <memory>

#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "engine/app/Application.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/PackageManager.h"
#include "packs/FileStreamDecryption.h"
#include "packs/PackManager.h"
#include "packs/RemoteServices.h"

using engine::packages::FileSystemParameters;
using engine::packages::InitializeParameters;
using engine::packages::OperationStatus;
using engine::packages::PackageManager;
using engine::packages::PlayMode;

namespace {

// Shared by the version request, the manifest update and the downloader, so a change here affects
// all three.
constexpr double kRequestTimeout = 60;
constexpr int kWebParallel = 6;
constexpr int kParallel = 8;
constexpr int kRetries = 3;
constexpr const char* kDefaultPackageName = "DefaultPackage";

// Polls the operation once a frame at the update step until it is done.
// The awaiter is named: g++ 12 destroys a lambda temporary that owns a copy (here the
// shared_ptr) twice when it is converted inside a co_await expression.
engine::Task<void> WaitDone(std::shared_ptr<engine::packages::PackageOperation> op) {
    // An operation that is already done costs no frame: the task completes within the call.
    if (op->IsDone()) co_return;
    auto wait = engine::WaitUntil([op] { return op->IsDone(); });
    co_await wait;
}

// Initialises `package` and logs the mode's success line or failure text; `failure` gets the
// package manager's error.
engine::Task<std::shared_ptr<engine::packages::PackageOperation>> RunInitializer(
    const std::shared_ptr<engine::packages::ResourcePackage>& package,
    const InitializeParameters& parameters, const std::string& okLine, const std::string& errorText,
    std::string& failure) {
    // Several parameters are references held across the wait. The initialisers await this task
    // directly, which keeps their local parameters and texts alive until it ends; starting it
    // without awaiting it would leave the references dangling.
    auto op = package->InitializeAsync(parameters);
    co_await WaitDone(op);
    if (op->Status() == OperationStatus::Succeeded) {
        DebugHelper::Log(okLine);
        co_return op;
    }
    // Written only on failure; after a success `failure` keeps its old content, so Init clears
    // mInitFailure beforehand.
    failure = op->Error();
    DebugHelper::LogError(errorText + engine::OutsideText(op->Error()));
    co_return nullptr;
}

}  // namespace

// The central server and the hot-update host disagree: one of them is behind or was tampered
// with. The host's version is the one that is checked and used; the operator should know.
void PackManager::WarnOnOtherLiveVersion(const engine::packages::ResourcePackage& package,
                                         const std::string& hostVersion) const {
    if (package.Mode() != PlayMode::Host && package.Mode() != PlayMode::Web) return;
    if (!baseSystemInfo || !baseSystemInfo->packs) return;
    for (const auto& entry : *baseSystemInfo->packs) {
        // An entry without a version is skipped and the search goes on to later entries of the
        // same name. An entry without a name is skipped too, because an empty optional never
        // equals a string.
        if (!entry || entry->name != package.PackageName() || !entry->ver) continue;
        if (*entry->ver != hostVersion) {
            DebugHelper::LogWarning(
                "PackManager::Init(): the update answer names version " +
                engine::OutsideText(*entry->ver) + " of " + package.PackageName() +
                " as live, but its host's version file names " + engine::OutsideText(hostVersion) +
                "; the host's version is used");
        }
        // The first usable entry for the package decides, whether it agreed or not. With host
        // version "1.2" and entries "1.2" and "1.3" for the same package, nothing is logged.
        return;
    }
}

std::shared_ptr<engine::packages::ResourcePackage> PackManager::GetPackage(
    const std::string& packageName) {
    auto package = PackageManager::TryGetPackage(packageName);
    if (!package) DebugHelper::LogError(packageName + " is null !");
    return package;
}

// The steps carry on after a failure, so the log can show several errors while `failure` keeps
// just the first. A result of none says only that the downloader counted no files; whether a step
// failed has to be read from mPrepareError.
engine::Task<std::shared_ptr<engine::packages::Downloader>> PackManager::Init(
    std::string mPackageName) {
    auto package = PackageManager::TryGetPackage(mPackageName);
    if (!package) package = PackageManager::CreatePackage(mPackageName);
    if (mPackageName == kDefaultPackageName) PackageManager::SetDefaultPackage(package);

    // The first step that fails is the cause that the boot flow shows; later steps fail after it.
    std::string failure;
    // If both the version and the manifest of "UI" fail, the text kept is "UI: its version could
    // not be read: " and that error; the manifest's error is found in the log only.
    auto note = [&](const char* step, const std::string& error) {
        if (failure.empty()) failure = mPackageName + ": " + step + ": " + error;
    };
    const OperationStatus state = package->InitializeStatus();
    // None means that initialisation was not started yet, and Failed may be tried again. With any
    // other status the set-up is skipped and the version request comes next, so calling Init again
    // for an initialised package refreshes its version and manifest without a second set-up.
    if (state == OperationStatus::None || state == OperationStatus::Failed) {
        // Cleared so that an error left by an earlier package is not reported for this one.
        mInitFailure.clear();
        PlayMode mode = BaseInfo::PlayMode();
        const auto platform = engine::Application::Platform();
        // RequestCheckUpdate sets IsApproved from the update answer, so the check has to come
        // before this test for the answer to count.
        if (!BaseInfo::IsApproved() && (platform == engine::RuntimePlatform::Android ||
                                        platform == engine::RuntimePlatform::IPhonePlayer)) {
            // The override goes to BaseInfo as well as to the local: the local steers the switch
            // below, while the stored mode is what the choice of `parallel` and later Init calls
            // read.
            BaseInfo::PlayMode(PlayMode::Offline);
            mode = PlayMode::Offline;
        }
        DebugHelper::LogFormat("PlayMode >>> {0}", mode);
        // The operations returned by the initialisers are dropped; the outcome is read from the
        // package's own status after the switch.
        switch (mode) {
            case PlayMode::EditorSimulation:
                co_await InitEditor(package);
                break;
            case PlayMode::Offline:
                co_await InitOffline(package);
                break;
            case PlayMode::Host:
                co_await InitHost(package);
                break;
            case PlayMode::Web:
                co_await InitWebGL(package);
                break;
            default:
                DebugHelper::LogError("PlayMode is not valid !");
                break;
        }
        if (package->InitializeStatus() == OperationStatus::Failed)
            note("the package could not be set up", mInitFailure);
    }

    auto versionOp = package->RequestPackageVersionAsync(false, kRequestTimeout);
    co_await WaitDone(versionOp);
    // Stays empty when the request fails. The manifest update is still attempted with the empty
    // text, but `failure` already holds the version error by then.
    std::string version;
    if (versionOp->Status() == OperationStatus::Succeeded) {
        version = versionOp->PackageVersion();
        DebugHelper::Log(">>>>>>> Update -V is OK : " + engine::OutsideText(version));
        WarnOnOtherLiveVersion(*package, version);
    } else {
        DebugHelper::LogError(">>>>>>> Request -V is error : " +
                              engine::OutsideText(versionOp->Error()));
        note("its version could not be read", versionOp->Error());
    }
    if (version.empty()) DebugHelper::LogError(">>>>>>> Version is empty ！");

    auto manifestOp = package->UpdatePackageManifestAsync(version, kRequestTimeout);
    co_await WaitDone(manifestOp);
    if (manifestOp->Status() == OperationStatus::Succeeded) {
        DebugHelper::Log(">>>>>>> Update mainfiest is ok!");
    } else {
        DebugHelper::LogError(">>>>>>> Update mainfiest is error:" +
                              engine::OutsideText(manifestOp->Error()));
        note("its manifest could not be read or was refused", manifestOp->Error());
    }
    // Texts of several packages gather here, as in "A: ...; B: ...". Init only appends, so
    // emptying the text for a new round is up to its caller.
    if (!failure.empty()) {
        if (!mPrepareError.empty()) mPrepareError += "; ";
        mPrepareError += failure;
    }

    // Asks BaseInfo again because `mode` exists only inside the set-up block, which a package that
    // is already initialised does not enter.
    const int parallel = BaseInfo::PlayMode() == PlayMode::Web ? kWebParallel : kParallel;
    auto downloader = package->CreateResourceDownloader(parallel, kRetries, kRequestTimeout);
    const int32_t count = downloader->TotalDownloadCount();
    // Only a downloader with something to fetch is handed on. At 0 this function lets go of its
    // share and yields none, so the caller needs no count test of its own to spot an idle one.
    if (count != 0) {
        DebugHelper::LogErrorFormat(">>>>>>> download file count:{0}", count);
        DebugHelper::Log(mPackageName + "  packDownloader create success !!!");
        co_return downloader;
    }
    DebugHelper::Log(">>>>>>> download file count:0");
    co_return nullptr;
}

engine::Task<PackManager::InitOperation> PackManager::InitEditor(const PackagePtr& package) {
    // The simulated build has to run first, since the editor file system is rooted at the
    // directory it reports.
    const std::string root =
        PackageManager::SimulateBuild(package->PackageName()).PackageRootDirectory;
    const auto parameters = InitializeParameters::EditorSimulate(
        FileSystemParameters::CreateDefaultEditorFileSystemParameters(root));
    const std::string ok = ">>>>>>> Editor initial is ok！",
                      error = ">>>>>>> Editor initial is error：";
    co_return co_await RunInitializer(package, parameters, ok, error, mInitFailure);
}

engine::Task<PackManager::InitOperation> PackManager::InitOffline(const PackagePtr& package) {
    const std::string root = GetBuiltinRootPath(package->PackageName());
    // This mode is set up from the built-in folder alone: no RemoteServices is made and hostUrl is
    // not read, so it also works when the update check has set no host.
    auto builtin = FileSystemParameters::CreateDefaultBuildinFileSystemParameters(
        std::make_shared<FileStreamDecryption>(), root);
    // Must be added before `builtin` is moved into the parameters below.
    builtin.AddParameter(engine::packages::kDisableCatalogFile, true);
    const std::string name = engine::packages::PlayModeName(PlayMode::Offline);
    const auto parameters = InitializeParameters::Offline(std::move(builtin));
    const std::string ok = ">>>>>>> " + name + " initial is ok！";
    const std::string error = ">>>>>>> " + name + " initial is error：";
    co_return co_await RunInitializer(package, parameters, ok, error, mInitFailure);
}

engine::Task<PackManager::InitOperation> PackManager::InitHost(const PackagePtr& package) {
    const std::string root = hostUrl.value_or("") + "/" + package->PackageName();
    auto remote = std::make_shared<RemoteServices>(root, root);
    // Cached files are decoded through BundleStream, so their key follows BaseInfo::IsApproved.
    auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
        remote, std::make_shared<FileStreamDecryption>());
    const auto parameters = InitializeParameters::Host(std::nullopt, std::move(cache));
    const std::string ok = ">>>>>>> NetWork initial is ok！",
                      error = ">>>>>>> NetWork initial is error：";
    co_return co_await RunInitializer(package, parameters, ok, error, mInitFailure);
}

engine::Task<PackManager::InitOperation> PackManager::InitWebGL(const PackagePtr& package) {
    const std::string root = hostUrl.value_or("") + "/" + package->PackageName();
    DebugHelper::LogError("请求资源地址：" + engine::OutsideText(root));
    auto remote = std::make_shared<RemoteServices>(root, "");
    // Web bundles get the in-memory decoder, which uses BundleStream::KEY whatever IsApproved
    // says. Bundles for this mode must therefore be scrambled with that key, unlike those read
    // through FileStreamDecryption.
    auto web = FileSystemParameters::CreateDefaultWebRemoteFileSystemParameters(
        remote, std::make_shared<WebFileStreamTestDecryption>(), false);
    const auto parameters = InitializeParameters::Web(std::nullopt, std::move(web));
    const std::string ok = ">>>>>>> Web initial is ok！", error = ">>>>>>> Web initial is error：";
    co_return co_await RunInitializer(package, parameters, ok, error, mInitFailure);
}

std::string PackManager::GetBuiltinRootPath(const std::string& oPackname) {
    DebugHelper::Log(engine::Application::DataPath());
    DebugHelper::Log(engine::Application::PersistentDataPath());
    DebugHelper::Log(engine::Application::StreamingAssetsPath());
    // The path is only put together here; nothing tests that the folder exists, so a wrong package
    // name first shows when the package is initialised or used.
    return engine::Application::StreamingAssetsPath() + "/" + PackageManager::BuiltinFolderName() +
           "/" + oPackname;
}
