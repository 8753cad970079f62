#include "engine/packages/ResourcePackage.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/app/Application.h"
#include "engine/app/AtomicFile.h"
#include "engine/io/FileStream.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/DownloadCache.h"
#include "engine/packages/InstalledManifest.h"
#include "engine/packages/PackageManager.h"
#include "engine/packages/PackageSettings.h"
#include "engine/packages/WebMemoryStore.h"
#include "engine/scene/Template.h"
#include "engine/web/WebRequest.h"

namespace fs = std::filesystem;

namespace engine::packages {

namespace {

// The built-in catalog: "<Package>.catalog", a JSON array of the bundle files built into the app.
std::string CatalogFileName(std::string_view package) {
    return std::string(package) + ".catalog";
}

std::string Ticks() {
    using namespace std::chrono;
    return std::to_string(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Tries of a cache file fetched again at its load (the downloader's count).
constexpr int kRefetchRetries = 3;

std::string Folder(const std::string& location) {
    size_t slash = location.rfind('/');
    return slash == std::string::npos ? "" : location.substr(0, slash + 1);
}

}  // namespace

// ---- a bundle shared by the handles on its assets ----

class PackageBundleSource : public detail::BundleSource,
                            public std::enable_shared_from_this<PackageBundleSource> {
public:
    PackageBundleSource(std::weak_ptr<ResourcePackage> package, ManifestBundle bundle)
        : package_(std::move(package)), info_(std::move(bundle)) {}
    ~PackageBundleSource() override { Unload(); }

    bool Update() override {
        if (done_) return true;
        if (refetch_) {
            if (!refetch_->IsDone()) return false;
            auto fetch = std::move(refetch_);
            auto p = package_.lock();
            if (!p) {
                Fail("its package is gone");
            } else if (fetch->Status() != OperationStatus::Succeeded) {
                Fail(fetch->Error());
            } else {
                p->verified_.insert(info_.file);
                p->LoadLocal(shared_from_this(), p->LocalBundlePath(info_), false);
            }
            return done_;
        }
        if (webFetch_) {
            if (!webFetch_->Poll()) return false;
            auto fetch = std::move(webFetch_);
            if (!fetch->Succeeded()) {
                Fail(fetch->Error());
            } else {
                LoadMemory(fetch->Bytes());
            }
            return true;
        }
        if (pending_) {
            if (!pending_->IsDone()) return false;
            bundle_ = pending_->Bundle();
            if (!bundle_) {
                Fail(pending_->Error());
            } else {
                done_ = true;
            }
            pending_.reset();
            return true;
        }
        return done_;
    }
    float Progress() const override {
        if (done_) return 1.0f;
        return pending_ ? pending_->Progress() : 0.0f;
    }
    std::shared_ptr<AssetBundle> Bundle() const override { return done_ ? bundle_ : nullptr; }
    const std::string& Error() const override { return error_; }
    void AddRef() { ++refs_; }
    void Release() override {
        if (refs_ > 0 && --refs_ == 0) {
            Unload();
            if (auto p = package_.lock()) p->ReleaseBundle(info_.name);
        }
    }

    void Fail(const std::string& why) {
        done_ = true;
        bundle_.reset();
        error_ = "cannot load bundle " + info_.name + " (" + info_.file + "): " + why;
        Log::Error(OutsideText(error_));
        Unload();
        if (auto p = package_.lock()) p->ReleaseBundle(info_.name);
    }
    void Loaded(std::shared_ptr<AssetBundle> bundle) {
        bundle_ = std::move(bundle);
        done_ = true;
    }

    void LoadMemory(std::shared_ptr<const std::vector<uint8_t>> bytes) {
        if (!bytes) return Fail("no bytes");
        if (!info_.encrypted) {
            BundleLoadResult r = AssetBundle::LoadFromMemory(*bytes, info_.crc32);
            return r.bundle ? Loaded(r.bundle) : Fail(r.error);
        }
        if (!webDecryption_)
            return Fail("the bundle is encrypted and no web decryption service is set");
        std::vector<uint8_t> copy(
            *bytes);  // the service decodes in place; the store keeps the file
        try {
            WebLoadResult r = webDecryption_->LoadAssetBundle({info_.name, info_.crc32, copy});
            return r.bundle ? Loaded(r.bundle) : Fail(r.error.empty() ? "refused" : r.error);
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
    }

    void Unload() {
        pending_.reset();
        webFetch_.reset();
        refetch_.reset();
        if (bundle_) bundle_->Unload();
        if (stream_ && !stream_->IsClosed()) {
            try {
                stream_->Close();
            } catch (const std::exception&) {
            }
        }
        stream_.reset();
    }

    std::weak_ptr<ResourcePackage> package_;
    ManifestBundle info_;
    int refs_ = 0;
    bool done_ = false;
    std::string error_;
    std::shared_ptr<AssetBundle> bundle_;
    std::shared_ptr<BundleLoadOperation> pending_;
    std::shared_ptr<Stream> stream_;
    std::shared_ptr<MemoryFetch> webFetch_;
    std::shared_ptr<Downloader> refetch_;  // a cache file that failed its check, fetched again
    std::shared_ptr<WebDecryptionServices> webDecryption_;
};

// ---- ResourcePackage ----

ResourcePackage::ResourcePackage(std::string name) : name_(std::move(name)) {}

ResourcePackage::~ResourcePackage() {
    for (auto& [n, source] : bundles_) source->package_.reset();
}

std::shared_ptr<PackageOperation> ResourcePackage::InitializeAsync(
    InitializeParameters parameters) {
    auto op = std::make_shared<PackageOperation>();
    const std::string fn = "InitializeAsync(): ";
    if (initStatus_ == OperationStatus::Processing || initStatus_ == OperationStatus::Succeeded) {
        op->Fail(
            fn + "package " + name_ + " is already " +
            (initStatus_ == OperationStatus::Processing ? "being initialised" : "initialised"));
        return op;
    }
    initStatus_ = OperationStatus::Processing;
    params_ = std::move(parameters);
    manifest_.reset();
    cache_.reset();
    web_.reset();
    installed_.reset();
    catalog_.reset();
    verified_.clear();

    auto fail = [&](const std::string& why) {
        initStatus_ = OperationStatus::Failed;
        op->Fail(fn + why);
        return op;
    };
    auto readCatalog = [&](const FileSystemParameters& builtin) -> std::string {
        std::error_code ec;
        if (builtin.rootDirectory.empty() || !fs::is_directory(builtin.rootDirectory, ec)) {
            return "the built-in folder " + builtin.rootDirectory + " of package " + name_ +
                   " does not exist";
        }
        if (builtin.Parameter(kDisableCatalogFile)) return "";
        catalog_.emplace();
        std::string text;
        if (!ReadWholeFile(builtin.rootDirectory + "/" + CatalogFileName(name_), text)) return "";
        try {
            for (const auto& f : nlohmann::json::parse(text))
                catalog_->insert(f.get<std::string>());
        } catch (const std::exception& e) {
            return "the built-in catalog of package " + name_ +
                   " is not a JSON array of names: " + e.what();
        }
        return "";
    };

    std::error_code ec;
    switch (params_.mode) {
        case PlayMode::EditorSimulation: {
            if (!params_.editorFileSystem)
                return fail("editor simulation needs an editor file system");
            const std::string& root = params_.editorFileSystem->rootDirectory;
            if (root.empty() || !fs::is_directory(root, ec)) {
                return fail("the simulated build folder '" + root + "' of package " + name_ +
                            " does not exist; build it with the pack tool's simulate command");
            }
            break;
        }
        case PlayMode::Offline: {
            if (!params_.builtinFileSystem)
                return fail("offline mode needs a built-in file system");
            if (std::string why = readCatalog(*params_.builtinFileSystem); !why.empty())
                return fail(why);
            break;
        }
        case PlayMode::Host: {
            if (!params_.cacheFileSystem || !params_.cacheFileSystem->remoteServices) {
                return fail("host mode needs a cache file system with remote services");
            }
            if (params_.builtinFileSystem) {
                if (std::string why = readCatalog(*params_.builtinFileSystem); !why.empty())
                    return fail(why);
            }
            std::string root = params_.cacheFileSystem->rootDirectory;
            if (root.empty()) root = PackageManager::DefaultCacheRoot();
            const std::string folder = root + "/" + name_;
            fs::create_directories(folder, ec);
            if (ec) return fail("cannot create the cache folder " + folder + ": " + ec.message());
            cache_ = std::make_shared<DownloadCache>(folder);
            installed_ = std::make_shared<InstalledManifest>(folder, name_);
            break;
        }
        case PlayMode::Web: {
            if (!params_.webRemoteFileSystem || !params_.webRemoteFileSystem->remoteServices) {
                return fail("web mode needs a web remote file system with remote services");
            }
            web_ = std::make_shared<WebMemoryStore>(!params_.webRemoteFileSystem->disableWebCache);
            installed_ = std::make_shared<InstalledManifest>(
                PackageManager::DefaultCacheRoot() + "/" + name_, name_);
            break;
        }
        default:
            return fail("play mode " + PlayModeName(params_.mode) + " is not a play mode");
    }
    initStatus_ = OperationStatus::Succeeded;
    op->Succeed();
    return op;
}

Task<std::string> ResourcePackage::ReadPackageFile(const std::string& fileName, double timeout,
                                                   bool appendTimeTicks) {
    IRemoteServices* remote = nullptr;
    std::string root;
    switch (params_.mode) {
        case PlayMode::EditorSimulation:
            root = params_.editorFileSystem->rootDirectory;
            break;
        case PlayMode::Offline:
            root = params_.builtinFileSystem->rootDirectory;
            break;
        case PlayMode::Host:
            remote = params_.cacheFileSystem->remoteServices.get();
            break;
        case PlayMode::Web:
            remote = params_.webRemoteFileSystem->remoteServices.get();
            break;
    }
    if (!remote) {
        std::string text, error;
        if (!ReadWholeFile(root + "/" + fileName, text, &error)) {
            throw std::runtime_error("cannot read " + root + "/" + fileName + ": " + error);
        }
        co_return text;
    }
    std::string url = remote->GetRemoteMainURL(fileName);
    if (appendTimeTicks) url += (url.find('?') == std::string::npos ? "?t=" : "&t=") + Ticks();
    auto request = WebRequest::Get(url);
    request.SetTimeout(PackageSettings::Get().Timeout(timeout));
    request.SetMaxBodyBytes(kMaxManifestBytes);
    const WebResult& r = co_await request;
    if (!r.Ok()) throw std::runtime_error(r.FailureMessage());
    co_return r.body;
}

std::shared_ptr<PackageOperation> ResourcePackage::RequestPackageVersionAsync(bool appendTimeTicks,
                                                                              double timeout) {
    auto op = std::make_shared<PackageOperation>();
    if (initStatus_ != OperationStatus::Succeeded) {
        op->Fail("RequestPackageVersionAsync(): package " + name_ + " is not initialised");
        return op;
    }
    RunVersion(op, appendTimeTicks, timeout).Forget();
    return op;
}

Task<void> ResourcePackage::RunVersion(std::shared_ptr<PackageOperation> op, bool appendTimeTicks,
                                       double timeout) {
    auto self = shared_from_this();
    try {
        const std::string fileName = VersionFileName(name_);
        std::string text = co_await ReadPackageFile(fileName, timeout, appendTimeTicks);
        op->version_ = ParseVersionFile(text);
        op->Succeed();
    } catch (const std::exception& e) {
        op->Fail(std::string("RequestPackageVersionAsync(): ") + e.what());
    }
}

std::shared_ptr<PackageOperation> ResourcePackage::UpdatePackageManifestAsync(std::string version,
                                                                              double timeout) {
    auto op = std::make_shared<PackageOperation>();
    const std::string fn = "UpdatePackageManifestAsync(): ";
    if (initStatus_ != OperationStatus::Succeeded) {
        op->Fail(fn + "package " + name_ + " is not initialised");
    } else if (version.empty()) {
        op->Fail(fn + "the version of package " + name_ + " is empty");
    } else if (!IsPlainName(version, kMaxVersionLength)) {
        op->Fail(fn + "the version '" + version + "' is not a plain name");
    } else {
        RunManifest(op, std::move(version), timeout).Forget();
    }
    return op;
}

Task<void> ResourcePackage::RunManifest(std::shared_ptr<PackageOperation> op, std::string version,
                                        double timeout) {
    auto self = shared_from_this();
    const std::string fn = "UpdatePackageManifestAsync(): ";
    const auto key = Application::Setting("trustedPackageKey");
    if (!key || key->empty()) {
        op->Fail(fn +
                 "no trusted package key is set (setting \"trustedPackageKey\" of the app folder)");
        co_return;
    }
    const std::string manifestName = ManifestFileName(name_, version);
    const std::string signatureName = SignatureFileName(name_, version);
    std::string error;
    try {
        std::string text = co_await ReadPackageFile(manifestName, timeout, false);
        std::string signature = co_await ReadPackageFile(signatureName, timeout, false);
        Manifest fresh = Manifest::ReadSigned(text, signature, *key, name_, version);
        // A remote store must not roll the package back or hold it on a stale build; the app's
        // own copies (built-in, simulated) are trusted as the app is.
        if (installed_) {
            const std::string why =
                installed_->Refusal(fresh, static_cast<int64_t>(std::time(nullptr)));
            if (!why.empty()) throw ManifestError(why + KeepInstalled(*key));
            std::string storeError;
            if (!installed_->Store(fresh, text, signature, &storeError)) {
                Log::Warning(fn + "cannot keep the manifest of " + name_ + " " +
                             OutsideText(version) + " as the installed one: " + storeError +
                             "; it is used in this run, but a later refused manifest finds no "
                             "installed version");
            }
        }
        manifest_ = std::move(fresh);
        op->Succeed();
        co_return;
    } catch (const std::exception& e) {
        error = e.what();
    }
    op->Fail(fn + error);
}

std::string ResourcePackage::KeepInstalled(std::string_view trustedKey) {
    if (manifest_) return "; version " + manifest_->version + " stays active";
    std::string error;
    if (auto installed = installed_->Load(trustedKey, &error)) {
        manifest_ = std::move(installed);
        return "; the installed version " + manifest_->version + " keeps running";
    }
    if (installed_->Version().empty()) return "; no version is installed to run instead";
    return "; the installed version " + installed_->Version() + " cannot be read either (" + error +
           ")";
}

std::optional<std::string> ResourcePackage::GetPackageVersion() const {
    if (!manifest_) return std::nullopt;
    return manifest_->version;
}

std::optional<FileCheck> ResourcePackage::CheckOf(const ManifestBundle& bundle) const {
    auto sha = ParseSha256(bundle.sha256);
    if (!sha) return std::nullopt;
    FileCheck c;
    c.size = bundle.size;
    c.sha256 = *sha;
    // The CRC32 is of the plain bytes; a scrambled file's is checked by the loader on decoding.
    if (!bundle.encrypted) c.crc32 = bundle.crc32;
    return c;
}

bool ResourcePackage::BuiltinHolds(const ManifestBundle& bundle) const {
    if (!params_.builtinFileSystem) return false;
    if (!catalog_) return true;
    return catalog_->count(bundle.file) > 0;
}

std::string ResourcePackage::LocalBundlePath(const ManifestBundle& bundle) const {
    if (params_.mode != PlayMode::Offline && params_.mode != PlayMode::Host) return "";
    if (BuiltinHolds(bundle)) return params_.builtinFileSystem->rootDirectory + "/" + bundle.file;
    if (cache_ && cache_->Contains(bundle.file, bundle.size)) return cache_->PathOf(bundle.file);
    return "";
}

std::shared_ptr<Downloader> ResourcePackage::CreateResourceDownloader(int maxParallel, int retries,
                                                                      double timeout) {
    if (!manifest_) {
        throw std::logic_error("CreateResourceDownloader(): package " + name_ +
                               " has no manifest; update its manifest first");
    }
    std::vector<DownloadFile> files;
    std::shared_ptr<FileStore> store;
    IRemoteServices* remote = nullptr;
    if (params_.mode == PlayMode::Host) {
        store = cache_;
        remote = params_.cacheFileSystem->remoteServices.get();
    } else if (params_.mode == PlayMode::Web) {
        store = web_;
        remote = params_.webRemoteFileSystem->remoteServices.get();
    }
    if (store && remote) {
        for (const ManifestBundle& b : manifest_->bundles) {
            if (BuiltinHolds(b)) continue;
            auto check = CheckOf(b);
            if (!check) continue;  // the manifest checked its digests; never reached
            DownloadFile f{b.file, *check, remote->GetRemoteMainURL(b.file),
                           remote->GetRemoteFallbackURL(b.file)};
            if (store->Holds(f)) continue;
            files.push_back(std::move(f));
        }
    }
    const bool complete = files.empty();
    auto downloader =
        std::make_shared<Downloader>(store, std::move(files), maxParallel, retries, timeout);
    if (cache_ && store == cache_) {
        if (complete) {
            CleanCache();
        } else {
            std::weak_ptr<ResourcePackage> self = weak_from_this();
            downloader->SetOnSucceeded([self] {
                if (auto p = self.lock()) p->CleanCache();
            });
            downloader_ = downloader;
        }
    }
    return downloader;
}

void ResourcePackage::CleanCache() {
    if (!cache_ || !manifest_) return;
    // A downloader of an earlier manifest still writes its files.
    if (auto running = downloader_.lock(); running && running->IsBegun() && !running->IsDone())
        return;
    std::set<std::string> keep = installed_ ? installed_->FileNames() : std::set<std::string>{};
    for (const ManifestBundle& b : manifest_->bundles) keep.insert(b.file);
    // A bundle loaded from an earlier manifest keeps its file while it is held.
    for (const auto& [name, source] : bundles_) keep.insert(source->info_.file);
    (void)cache_->KeepOnly(keep);
}

bool ResourcePackage::CheckLocationValid(std::string_view location) const {
    return manifest_ && manifest_->FindAsset(location) != nullptr;
}

std::vector<ManifestAsset> ResourcePackage::GetAllAssetInfos() const {
    return manifest_ ? manifest_->assets : std::vector<ManifestAsset>{};
}

std::shared_ptr<AssetHandle> ResourcePackage::LoadAssetAsync(const std::string& location,
                                                             std::optional<AssetKind> kind,
                                                             uint32_t /*priority*/) {
    return Load(location, kind, false, false);
}

std::shared_ptr<AssetHandle> ResourcePackage::LoadAssetSync(const std::string& location,
                                                            std::optional<AssetKind> kind) {
    return Load(location, kind, false, true);
}

std::shared_ptr<AssetHandle> ResourcePackage::LoadAllAssetsAsync(const std::string& location,
                                                                 uint32_t /*priority*/) {
    return Load(location, std::nullopt, true, false);
}

namespace {

LoadedAsset ReadLooseAsset(const std::string& root, const ManifestAsset& a) {
    const std::string path = root + "/" + a.location;
    std::string bytes, error;
    if (!ReadWholeFile(path, bytes, &error))
        throw std::runtime_error("cannot read " + path + ": " + error);
    // A loose file is used only as the simulated build recorded it: code images included.
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::string differs;
    if (bytes.size() != a.size) {
        differs = "size " + std::to_string(bytes.size()) + " instead of " + std::to_string(a.size);
    } else if (HexText(Sha256Of({data, bytes.size()})) != a.sha256) {
        differs = "its SHA-256 differs";
    }
    if (!differs.empty()) {
        throw std::runtime_error(
            "the loose file " + path + " is not the one the simulated build recorded (" + differs +
            "); build the simulated package again with the pack tool's simulate command");
    }
    LoadedAsset out;
    out.location = a.location;
    out.kind = a.kind;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    switch (a.kind) {
        case AssetKind::Template:
            out.objectTemplate = Template::Parse(bytes, a.location);
            break;
        case AssetKind::Text:
            out.text = std::make_shared<const TextAsset>(a.location,
                                                         std::vector<uint8_t>(p, p + bytes.size()));
            break;
        case AssetKind::Audio:
            out.audio = std::make_shared<const AudioClip>(
                AudioClip::FromWav(std::span<const uint8_t>(p, bytes.size()), a.location));
            break;
    }
    return out;
}

}  // namespace

std::shared_ptr<AssetHandle> ResourcePackage::Load(const std::string& location,
                                                   std::optional<AssetKind> kind, bool all,
                                                   bool sync) {
    auto failed = [&](const std::string& why) {
        return std::make_shared<AssetHandle>(std::vector<LoadedAsset>{}, why, all);
    };
    const ManifestAsset* asset = manifest_ ? manifest_->FindAsset(location) : nullptr;
    if (!asset) return failed("'" + location + "' is not an asset of package " + name_);
    if (kind && *kind != asset->kind) {
        return failed("'" + location + "' is a " + std::string(AssetKindName(asset->kind)) +
                      " asset, not a " + std::string(AssetKindName(*kind)) + " asset");
    }
    // The assets that share the bundle (a simulated build: the folder) of the location.
    std::vector<AssetHandle::Wanted> wanted;
    std::vector<const ManifestAsset*> members;
    if (all) {
        for (const ManifestAsset& a : manifest_->assets) {
            if (manifest_->simulated ? Folder(a.location) == Folder(location)
                                     : a.bundle == asset->bundle) {
                members.push_back(&a);
            }
        }
    } else {
        members.push_back(asset);
    }
    for (const ManifestAsset* a : members) wanted.push_back({a->location, a->kind});

    if (params_.mode == PlayMode::EditorSimulation) {
        std::vector<LoadedAsset> loaded;
        try {
            for (const ManifestAsset* a : members) {
                loaded.push_back(ReadLooseAsset(params_.editorFileSystem->rootDirectory, *a));
            }
        } catch (const std::exception& e) {
            return failed(e.what());
        }
        return std::make_shared<AssetHandle>(std::move(loaded), "", all);
    }
    const ManifestBundle* bundle = manifest_->FindBundle(asset->bundle);
    if (!bundle)
        return failed("the manifest of package " + name_ + " lists no bundle " + asset->bundle);
    auto handle =
        std::make_shared<AssetHandle>(AcquireBundle(*bundle, sync), std::move(wanted), all);
    return handle;
}

std::shared_ptr<detail::BundleSource> ResourcePackage::AcquireBundle(const ManifestBundle& b,
                                                                     bool sync) {
    auto it = bundles_.find(b.name);
    if (it != bundles_.end()) {
        if (sync && !it->second->done_ && it->second->pending_) it->second->pending_->Complete();
        it->second->AddRef();
        return it->second;
    }
    auto source = std::make_shared<PackageBundleSource>(weak_from_this(), b);
    source->AddRef();
    bundles_[b.name] = source;

    if (params_.mode == PlayMode::Web) {
        source->webDecryption_ = params_.webRemoteFileSystem->webDecryptionServices;
        if (auto bytes = web_->Get(b.file)) {
            source->LoadMemory(bytes);
        } else if (sync) {
            source->Fail("it is not downloaded yet; a synchronous load cannot fetch it");
        } else {
            auto check = CheckOf(b);
            IRemoteServices* remote = params_.webRemoteFileSystem->remoteServices.get();
            DownloadFile f{b.file, *check, remote->GetRemoteMainURL(b.file),
                           remote->GetRemoteFallbackURL(b.file)};
            source->webFetch_ = std::make_shared<MemoryFetch>(web_, f, f.mainUrl,
                                                              PackageSettings::Get().Timeout(0));
        }
        return source;
    }

    const std::string path = LocalBundlePath(b);
    if (path.empty()) {
        source->Fail(
            "it is not in the built-in folder nor in the download cache; run the package's "
            "downloader first");
        return source;
    }
    if (!verified_.count(b.file)) {
        auto sha = Sha256OfFile(path);
        if (!sha || HexText(*sha) != b.sha256) {
            const std::string why =
                sha ? "the file " + path + " failed its SHA-256 check" : "cannot read " + path;
            const bool cached = cache_ && !BuiltinHolds(b);
            if (cached) cache_->Remove(b.file);
            if (!cached || sync) {
                source->Fail(why);
                return source;
            }
            // A damaged cache file is fetched again in this run; the load waits for it.
            Log::Warning("ResourcePackage: " + why + "; it is deleted and downloaded again");
            IRemoteServices* remote = params_.cacheFileSystem->remoteServices.get();
            DownloadFile f{b.file, *CheckOf(b), remote->GetRemoteMainURL(b.file),
                           remote->GetRemoteFallbackURL(b.file)};
            source->refetch_ =
                std::make_shared<Downloader>(cache_, std::vector<DownloadFile>{std::move(f)}, 1,
                                             kRefetchRetries, PackageSettings::Get().Timeout(0));
            source->refetch_->BeginDownload();
            source->Update();
            return source;
        }
        verified_.insert(b.file);
    }
    LoadLocal(source, path, sync);
    return source;
}

void ResourcePackage::LoadLocal(const std::shared_ptr<PackageBundleSource>& source,
                                const std::string& path, bool sync) {
    const ManifestBundle& b = source->info_;
    if (path.empty())
        return source->Fail("it is not in the built-in folder nor in the download cache");
    const bool fromBuiltin = BuiltinHolds(b);
    const FileSystemParameters& fsp =
        fromBuiltin ? *params_.builtinFileSystem : *params_.cacheFileSystem;
    try {
        if (b.encrypted) {
            if (!fsp.decryptionServices) {
                return source->Fail("the bundle is encrypted and no decryption service is set");
            }
            FileLoadRequest request{b.name, path, b.crc32};
            FileLoadResult r = sync ? fsp.decryptionServices->LoadAssetBundle(request)
                                    : fsp.decryptionServices->LoadAssetBundleAsync(request);
            source->stream_ = r.stream;
            if (sync) {
                if (r.bundle)
                    source->Loaded(r.bundle);
                else
                    source->Fail(r.error.empty() ? "refused" : r.error);
            } else if (r.pending) {
                source->pending_ = r.pending;
                source->Update();
            } else {
                source->Fail(r.error.empty() ? "refused" : r.error);
            }
            return;
        }
        auto stream =
            std::make_shared<FileStream>(path, FileMode::Open, FileAccess::Read, FileShare::Read);
        source->stream_ = stream;
        if (sync) {
            BundleLoadResult r = AssetBundle::LoadFromStream(stream, b.crc32, 0);
            if (r.bundle)
                source->Loaded(r.bundle);
            else
                source->Fail(r.error);
        } else {
            source->pending_ = AssetBundle::LoadFromStreamAsync(stream, b.crc32, 0);
            source->Update();
        }
    } catch (const std::exception& e) {
        source->Fail(e.what());
    }
}

void ResourcePackage::ReleaseBundle(const std::string& name) {
    auto it = bundles_.find(name);
    if (it == bundles_.end()) return;
    // A failed load leaves the table at once, so the next load tries again.
    if (it->second->refs_ == 0 || !it->second->error_.empty()) bundles_.erase(it);
}

}  // namespace engine::packages
