/*
 * Picks the stores that serve a package in its play mode and supplies helpers for reading package
 * files from disk or web, describing a download, and loading a bundle file only once its SHA-256
 * matches the manifest. OpenPackageStores puts the stores in lookup order and StoreOf walks that
 * order. LoadCheckedFile shares the `verified` set with its caller, so a file that has passed once
 * is not hashed again.
 */
#include "engine/packages/PackageStore.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include "engine/app/AtomicFile.h"
#include "engine/packages/BackgroundRead.h"
#include "engine/packages/BuiltinStore.h"
#include "engine/packages/CacheStore.h"
#include "engine/packages/PackageBundleSource.h"
#include "engine/packages/PackageManager.h"
#include "engine/packages/PackageSettings.h"
#include "engine/packages/SimulationStore.h"
#include "engine/packages/WebStore.h"
#include "engine/web/WebRequest.h"

namespace engine::packages {

LoadedAsset PackageStore::ReadLooseAsset(const ManifestAsset& asset) {
    throw std::runtime_error("'" + asset.location + "' is a loose file, and this store holds none");
}

PackageStore* PackageStores::StoreOf(const ManifestBundle& bundle) const {
    for (const auto& s : stores) {
        if (s->Holds(bundle)) return s.get();
    }
    // The last store is returned although it does not hold the bundle, so the caller must expect
    // its load to fail or fetch. Null comes back only when there are no stores.
    return stores.empty() ? nullptr : stores.back().get();
}

PackageStores OpenPackageStores(const std::string& package, const InitializeParameters& p) {
    // Always throws; the declared return type only lets each case write `return fail(...)`.
    auto fail = [](const std::string& why) -> PackageStores { throw std::runtime_error(why); };
    PackageStores out;
    switch (p.mode) {
        case PlayMode::EditorSimulation:
            if (!p.editorFileSystem) return fail("editor simulation needs an editor file system");
            out.files = SimulationStore::Open(package, *p.editorFileSystem);
            out.stores = {out.files};
            return out;
        case PlayMode::Offline:
            if (!p.builtinFileSystem) return fail("offline mode needs a built-in file system");
            out.files = BuiltinStore::Open(package, *p.builtinFileSystem);
            out.stores = {out.files};
            return out;
        case PlayMode::Host: {
            if (!p.cacheFileSystem || !p.cacheFileSystem->remoteServices) {
                return fail("host mode needs a cache file system with remote services");
            }
            // The built-in store is optional and has to go in first: StoreOf takes the first
            // holder, so a shipped copy wins over a cached one, and the downloader takes its
            // target from the back, which must be the cache.
            if (p.builtinFileSystem)
                out.stores.push_back(BuiltinStore::Open(package, *p.builtinFileSystem));
            auto cache = CacheStore::Open(package, *p.cacheFileSystem);
            out.installedFolder = cache->Folder();
            // This copy has to come before the std::move below, which leaves `cache` null.
            out.files = cache;
            out.stores.push_back(std::move(cache));
            return out;
        }
        case PlayMode::Web:
            if (!p.webRemoteFileSystem || !p.webRemoteFileSystem->remoteServices) {
                return fail("web mode needs a web remote file system with remote services");
            }
            out.files = std::make_shared<WebStore>(*p.webRemoteFileSystem);
            out.stores = {out.files};
            // Web bundles stay in memory, but a folder is still named here so that ResourcePackage
            // keeps the accepted manifest and has a version to fall back to.
            out.installedFolder = PackageManager::DefaultCacheRoot() + "/" + package;
            return out;
    }
    // Reached only for a value outside the enum; a mode cast from 5 gives "play mode 5 is not a
    // play mode".
    return fail("play mode " + PlayModeName(p.mode) + " is not a play mode");
}

void LoadCheckedFile(PackageBundleSource& source, const std::string& path,
                     const std::shared_ptr<DecryptionServices>& decryption, bool sync,
                     const std::shared_ptr<std::set<std::string>>& verified,
                     std::function<void(const std::string& why)> mismatch) {
    const ManifestBundle& b = source.Info();
    // The set is keyed by the manifest's file name, not by `path`. A file that failed is never
    // added, so its next load hashes it again.
    if (verified->count(b.file)) return source.LoadFile(path, decryption, sync);
    // Whether the file read is the one the manifest lists; a file that is not goes to `mismatch`.
    auto check = [path, verified, mismatch = std::move(mismatch)](
                     const ManifestBundle& info, const std::optional<Sha256Digest>& sha) {
        if (!sha || HexText(*sha) != info.sha256) {
            mismatch(sha ? "the file " + path + " failed its SHA-256 check"
                         : "cannot read " + path);
            return false;
        }
        verified->insert(info.file);
        return true;
    };
    if (sync) {
        if (check(b, Sha256OfFile(path))) source.LoadFile(path, decryption, sync);
        return;
    }
    PackageBundleSource* target = &source;
    auto checkRead = [target, check](const BackgroundRead& read) {
        // A failed read is passed on as no digest, so the reason given is "cannot read" and not a
        // failed SHA-256 check.
        return check(target->Info(), read.Error().empty() ? read.Sha256() : std::nullopt);
    };
    // A plain file is read once, off the main thread: hashed, checked and parsed from one buffer;
    // so is a scrambled one whose service decodes on a worker.
    if (!b.encrypted) return source.ReadFile(path, /*sha=*/true, checkRead);
    if (decryption) {
        // The service may offer no decoder for a worker; an empty result falls through to the path
        // below.
        if (auto decode = decryption->AsyncBlockDecoder({b.name, path, b.crc32}))
            return source.ReadFile(path, /*sha=*/true, checkRead, std::move(decode));
    }
    // Otherwise it is hashed off the main thread, then loaded by its decryption service.
    auto hash = BackgroundRead::Start(path, {.sha = true});
    auto inFlight = BackgroundRead::CountInFlight(hash);
    // The first lambda tells when the hash is ready, the second checks it and loads the file, and
    // the third blocks until it is ready. `inFlight` is captured only so that it lives as long as
    // the pending step.
    source.After([hash] { return hash->Done(); },
                 [hash, inFlight, target, checkRead, path, decryption] {
                     if (checkRead(*hash)) target->LoadFile(path, decryption, false);
                 },
                 [hash] { hash->Wait(); });
}

DownloadFile DownloadOf(const ManifestBundle& bundle, IRemoteServices& remote) {
    FileCheck check;
    check.size = bundle.size;
    check.sha256 = ParseSha256(bundle.sha256).value_or(Sha256Digest{});  // checked by the manifest
    // The CRC32 is of the plain bytes; a scrambled file's is checked by the loader on decoding.
    if (!bundle.encrypted) check.crc32 = bundle.crc32;
    return {bundle.file, check, remote.GetRemoteMainURL(bundle.file),
            remote.GetRemoteFallbackURL(bundle.file)};
}

std::string ReadLocalFile(const std::string& root, const std::string& fileName) {
    std::string text, error;
    if (!ReadWholeFile(root + "/" + fileName, text, &error)) {
        throw std::runtime_error("cannot read " + root + "/" + fileName + ": " + error);
    }
    return text;
}

// `remote` and `fileName` are taken by value because the coroutine outlives the call that starts
// it, and references could dangle after the first suspension.
Task<std::string> ReadRemoteFile(std::shared_ptr<IRemoteServices> remote, std::string fileName,
                                 double timeout, bool appendTimeTicks) {
    std::string url = remote->GetRemoteMainURL(fileName);
    if (appendTimeTicks) {
        using namespace std::chrono;
        const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        // The changing number keeps a cache on the way from answering with an older copy. A URL
        // without a query gets "?t=", and one that already ends in "?x=1" gets "&t=".
        url += (url.find('?') == std::string::npos ? "?t=" : "&t=") + std::to_string(ms);
    }
    auto request = WebRequest::Get(url);
    // With the default settings a timeout of 0 becomes 60 s; with timeoutLimit at 2, a requested
    // 60 becomes 2.
    request.SetTimeout(PackageSettings::Get().Timeout(timeout));
    request.SetMaxBodyBytes(kMaxManifestBytes);
    const WebResult& r = co_await request;
    if (!r.Ok()) throw std::runtime_error(r.FailureMessage());
    co_return r.body;
}

}  // namespace engine::packages
