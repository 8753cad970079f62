// What a hostile host or a damaged data folder cannot do to a package: roll it back, hold it
// on a stale build, make the cache follow planted links, or get a wrong file used; and what the
// cache keeps once a new manifest's download is complete.
#include <unistd.h>

#include <algorithm>
#include <set>

#include "PackageFixture.h"
#include "engine/packages/DownloadCache.h"
#include "engine/packages/FileSystemParameters.h"
#include "engine/packages/ResourcePackage.h"
#include "packs/FileStreamDecryption.h"

namespace pkgtest {
namespace {

class UpdateSafety : public PackageTest {
public:
    fs::path HostDir() const { return dir_ / "host"; }
    fs::path PackageDir() const { return HostDir() / kPackage; }
    fs::path CacheDir() const { return dir_ / "data" / "PackageCache" / kPackage; }

    // One launch's package: created, initialised in host mode, version and manifest updated.
    std::shared_ptr<pk::ResourcePackage> Launch(
        std::shared_ptr<pk::PackageOperation>* manifestUpdate = nullptr) {
        pk::PackageManager::Destroy();
        pk::PackageManager::Initialize();
        auto pkg = pk::PackageManager::CreatePackage(kPackage);
        auto remote = std::make_shared<TestRemote>(server_->Url() + "/" + kPackage);
        auto cache = pk::FileSystemParameters::CreateDefaultCacheFileSystemParameters(
            remote, std::make_shared<FileStreamDecryption>());
        EXPECT_EQ(
            pkg->InitializeAsync(pk::InitializeParameters::Host(std::nullopt, cache))->Status(),
            pk::OperationStatus::Succeeded);
        auto ver = pkg->RequestPackageVersionAsync(false, 60);
        EXPECT_TRUE(RunUntil([&] { return ver->IsDone(); }));
        auto upd = pkg->UpdatePackageManifestAsync(ver->PackageVersion(), 60);
        EXPECT_TRUE(RunUntil([&] { return upd->IsDone(); }));
        if (manifestUpdate) *manifestUpdate = upd;
        return pkg;
    }
    std::shared_ptr<pk::Downloader> Download(const std::shared_ptr<pk::ResourcePackage>& pkg) {
        auto d = pkg->CreateResourceDownloader(8, 3, 60);
        d->BeginDownload();
        EXPECT_TRUE(RunUntil([&] { return d->IsDone(); }, 120));
        EXPECT_EQ(d->Status(), pk::OperationStatus::Succeeded) << d->Error();
        return d;
    }
    void ServeVersion(const std::string& version) {
        WriteFile(PackageDir() / pk::VersionFileName(kPackage), version + "\n");
    }

protected:
    // Launches, downloads and checks that the version is active.
    void Install(const std::string& version) {
        std::shared_ptr<pk::PackageOperation> upd;
        auto pkg = Launch(&upd);
        ASSERT_EQ(upd->Status(), pk::OperationStatus::Succeeded) << upd->Error();
        ASSERT_EQ(pkg->GetPackageVersion(), version);
        Download(pkg);
    }
    pk::Manifest HostManifest(const std::string& version) const {
        std::ifstream in(PackageDir() / pk::ManifestFileName(kPackage, version), std::ios::binary);
        return pk::Manifest::FromJson(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // A copy of the project with one template changed, so its prefab bundle differs.
    fs::path ChangedProject() const {
        const fs::path project = dir_ / "project2";
        fs::copy(BuiltPackage::Get().root / "project", project, fs::copy_options::recursive);
        WriteFile(project / "Assets" / kPackage / "Prefab" / "Other.prefab",
                  R"({"name": "Other", "components": []})");
        return project;
    }
    std::set<std::string> CacheFiles() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(CacheDir()))
            out.insert(e.path().filename().string());
        return out;
    }
};

// The host serves a validly signed manifest that must not replace the installed 1.0.1 (sequence
// 2): the update fails saying why, and 1.0.1 stays active with nothing to download.
TEST_F(UpdateSafety, RefusedRemoteManifestKeepsTheInstalledVersionRunning) {
    struct Case {
        const char* name;
        std::function<void(UpdateSafety&)> serve;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"rollback to the older build", [](UpdateSafety& t) { t.ServeVersion("1.0.0"); },
         "the manifest of DefaultPackage 1.0.0 has sequence number 1, lower than 2 of version "
         "1.0.1 accepted "
         "before: the host serves an older build (a rollback); it is refused"},
        {"stale build",
         [](UpdateSafety& t) {
             BuildVersion(t.PackageDir(), "1.0.2", "--expires 2020-01-01T00:00:00Z");
         },
         "the manifest of DefaultPackage 1.0.2 expired at 2020-01-01T00:00:00Z: the host serves a "
         "stale build "
         "and must publish a fresh one; it is refused"},
        {"build without sequence or expiry",
         [](UpdateSafety& t) {
             BuildVersion(t.PackageDir(), "1.0.2");
             Resign(t.PackageDir(), "1.0.2", [](pk::Manifest& m) {
                 m.sequence = 0;
                 m.expires.reset();
             });
         },
         "the manifest of DefaultPackage 1.0.2 carries no sequence number or expiry time"},
        {"another version under the same number",
         [](UpdateSafety& t) { BuildVersion(t.PackageDir(), "1.0.2", "--sequence 2"); },
         "the manifest of DefaultPackage 1.0.2 has sequence number 2, the same as version 1.0.1 "
         "accepted before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(HostDir());
        fs::remove_all(dir_ / "data");
        BuildVersion(PackageDir(), "1.0.0");
        BuildVersion(PackageDir(), "1.0.1");
        ASSERT_EQ(HostManifest("1.0.1").sequence, 2u);
        Server({}, HostDir());
        Install("1.0.1");

        c.serve(*this);
        std::shared_ptr<pk::PackageOperation> upd;
        auto pkg = Launch(&upd);
        EXPECT_EQ(upd->Status(), pk::OperationStatus::Failed);
        EXPECT_NE(upd->Error().find(c.why), std::string::npos) << upd->Error();
        EXPECT_NE(upd->Error().find("; the installed version 1.0.1 keeps running"),
                  std::string::npos)
            << upd->Error();
        EXPECT_EQ(pkg->GetPackageVersion(), "1.0.1");
        EXPECT_EQ(pkg->CreateResourceDownloader(8, 3, 60)->TotalDownloadCount(), 0);
        auto h = pkg->LoadAssetAsync(kEntry, engine::AssetKind::Template);
        ASSERT_TRUE(RunUntil([&] { return h->IsDone(); }, 5));
        EXPECT_EQ(h->Status(), pk::OperationStatus::Succeeded) << h->LastError();
        h->Release();
        server_.reset();
    }
}

// Without anything installed a refused manifest leaves the package without one, and says so.
TEST_F(UpdateSafety, RefusedRemoteManifestWithNothingInstalledSaysSo) {
    BuildVersion(PackageDir(), "1.0.0", "--expires 2020-01-01T00:00:00Z");
    Server({}, HostDir());
    std::shared_ptr<pk::PackageOperation> upd;
    auto pkg = Launch(&upd);
    EXPECT_NE(upd->Error().find("expired at 2020-01-01T00:00:00Z"), std::string::npos)
        << upd->Error();
    EXPECT_NE(upd->Error().find("; no version is installed to run instead"), std::string::npos)
        << upd->Error();
    EXPECT_EQ(pkg->GetPackageVersion(), std::nullopt);
}

// The app's own built-in copy is trusted as the app: an old, expired, unnumbered copy is used in
// offline mode, and it does not lower the floor that a later remote manifest is held to.
TEST_F(UpdateSafety, BuiltInCopyIsTrustedAndNeverLowersTheFloor) {
    BuildVersion(PackageDir(), "1.0.0");
    BuildVersion(PackageDir(), "1.0.1");
    Server({}, HostDir());
    Install("1.0.1");

    const fs::path old = dir_ / "old" / kPackage;
    BuildVersion(old, "0.9.0", "--expires 2020-01-01T00:00:00Z");
    Resign(old, "0.9.0", [](pk::Manifest& m) { m.sequence = 0; });
    PackTool("builtin --from " + Quote(old.string()) + " --package " + kPackage + " --app " +
             Quote((dir_ / "app").string()));
    pk::PackageManager::Destroy();
    pk::PackageManager::Initialize();
    auto offline = pk::PackageManager::CreatePackage(kPackage);
    auto builtin = pk::FileSystemParameters::CreateDefaultBuildinFileSystemParameters(
        std::make_shared<FileStreamDecryption>(),
        (dir_ / "app" / "streaming" / std::string(pk::kBuiltinFolderName) / kPackage).string());
    builtin.AddParameter(pk::kDisableCatalogFile, true);
    ASSERT_EQ(offline->InitializeAsync(pk::InitializeParameters::Offline(builtin))->Status(),
              pk::OperationStatus::Succeeded);
    auto upd = offline->UpdatePackageManifestAsync("0.9.0", 60);
    ASSERT_TRUE(RunUntil([&] { return upd->IsDone(); }));
    EXPECT_EQ(upd->Status(), pk::OperationStatus::Succeeded) << upd->Error();

    ServeVersion("1.0.0");
    std::shared_ptr<pk::PackageOperation> again;
    Launch(&again);
    EXPECT_NE(again->Error().find("lower than 2 of version 1.0.1"), std::string::npos)
        << again->Error();
}

// Once a new manifest's download is complete the cache holds only its bundles (and the installed
// manifest), except a bundle that a load still holds.
TEST_F(UpdateSafety, CompleteDownloadLeavesOnlyWhatTheActiveManifestNames) {
    BuildVersion(PackageDir(), "1.0.0");
    Server({}, HostDir());
    Install("1.0.0");
    const pk::Manifest first = HostManifest("1.0.0");
    WriteFile(CacheDir() / "stray.bundle.part", "left by an old run");

    // In one run: the entry's bundle of 1.0.0 is held while 1.0.1 replaces it.
    auto pkg = Launch();
    auto h = pkg->LoadAssetSync(kEntry, engine::AssetKind::Template);
    ASSERT_EQ(h->Status(), pk::OperationStatus::Succeeded) << h->LastError();
    BuildVersion(PackageDir(), "1.0.1", "", ChangedProject());
    const pk::Manifest second = HostManifest("1.0.1");
    const std::string heldFile = first.FindBundle(first.FindAsset(kEntry)->bundle)->file;
    ASSERT_EQ(second.FindBundle(heldFile), nullptr);
    for (const auto& b : second.bundles)
        ASSERT_NE(b.file, heldFile) << "the two builds must differ in that bundle";
    auto upd = pkg->UpdatePackageManifestAsync("1.0.1", 60);
    ASSERT_TRUE(RunUntil([&] { return upd->IsDone(); }));
    ASSERT_EQ(upd->Status(), pk::OperationStatus::Succeeded) << upd->Error();
    Download(pkg);

    std::set<std::string> expected = {"DefaultPackage.installed", "DefaultPackage_1.0.1.manifest",
                                      "DefaultPackage_1.0.1.manifest.sig"};
    for (const auto& b : second.bundles) expected.insert(b.file);
    std::set<std::string> withHeld = expected;
    withHeld.insert(heldFile);
    EXPECT_EQ(CacheFiles(), withHeld);
    h->Release();

    // The next run has nothing to download: the download is complete at once.
    auto next = Launch();
    EXPECT_EQ(next->CreateResourceDownloader(8, 3, 60)->TotalDownloadCount(), 0);
    EXPECT_EQ(CacheFiles(), expected);
}

// Links planted in the cache are never followed: the file outside stays as it was and the
// cache gets a regular, checked file.
TEST_F(UpdateSafety, PlantedLinksAreRemovedAndTheFileIsDownloadedAgain) {
    const BuiltPackage& b = BuiltPackage::Get();
    const pk::ManifestBundle& code = b.BundleOf(kCode);
    std::ifstream in(b.packageDir / code.file, std::ios::binary);
    const std::string right((std::istreambuf_iterator<char>(in)), {});
    struct Case {
        const char* name;
        std::string linkName;      // the cache name that is a link
        std::string outsideBytes;  // what the link points at
    };
    const std::vector<Case> cases = {
        {"partial file", code.file + ".part", "bytes of a file outside the cache"},
        {"partial file of the whole size", code.file + ".part", right},
        {"finished file", code.file, right},
    };
    Server();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "data");
        fs::create_directories(CacheDir());
        const fs::path outside = dir_ / "outside.bin";
        WriteFile(outside, c.outsideBytes);
        fs::create_symlink(outside, CacheDir() / c.linkName);

        auto pkg = Launch();
        auto d = pkg->CreateResourceDownloader(8, 3, 60);
        EXPECT_EQ(d->TotalDownloadCount(), static_cast<int32_t>(b.manifest.bundles.size()));
        d->BeginDownload();
        ASSERT_TRUE(RunUntil([&] { return d->IsDone(); }, 60));
        EXPECT_EQ(d->Status(), pk::OperationStatus::Succeeded) << d->Error();

        std::ifstream o(outside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(o), {}), c.outsideBytes);
        const fs::path file = CacheDir() / code.file;
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_FALSE(fs::exists(fs::symlink_status(CacheDir() / (code.file + ".part"))));
        EXPECT_EQ(pk::HexText(pk::Sha256OfFile(file.string()).value()), code.sha256);
    }
}

// A cache file of the right size with wrong bytes is deleted and fetched again at its load, in
// the same run; a complete .part left by a kill before its rename is checked and renamed.
TEST_F(UpdateSafety, DamagedOrUnrenamedCacheFilesRecoverInTheSameRun) {
    const BuiltPackage& b = BuiltPackage::Get();
    const pk::ManifestBundle& code = b.BundleOf(kCode);
    Server();
    Install(kVersion);
    const fs::path file = CacheDir() / code.file;
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('\x5a');
    }
    server_->Http("DELETE", "/_debug/host/requests");
    BaseInfo::IsApproved(true);  // the code bundle is scrambled with the built-in key byte
    auto pkg = Launch();
    auto h = pkg->LoadAssetAsync(kCode, engine::AssetKind::Text);
    ASSERT_TRUE(RunUntil([&] { return h->IsDone(); }, 30));
    EXPECT_EQ(h->Status(), pk::OperationStatus::Succeeded) << h->LastError();
    EXPECT_NE(h->AssetText(), nullptr);
    h->Release();
    EXPECT_EQ(HostRequests(code.file).size(), 1u);
    EXPECT_EQ(pk::HexText(pk::Sha256OfFile(file.string()).value()), code.sha256);

    fs::rename(file, CacheDir() / (code.file + ".part"));
    server_->Http("DELETE", "/_debug/host/requests");
    auto next = Launch();
    auto d = next->CreateResourceDownloader(8, 3, 60);
    EXPECT_EQ(d->TotalDownloadCount(), 1);
    d->BeginDownload();
    ASSERT_TRUE(RunUntil([&] { return d->IsDone(); }, 30));
    EXPECT_EQ(d->Status(), pk::OperationStatus::Succeeded) << d->Error();
    EXPECT_TRUE(HostRequests(code.file).empty()) << "renamed, not downloaded again";
    EXPECT_EQ(pk::HexText(pk::Sha256OfFile(file.string()).value()), code.sha256);
}

// The editor simulation uses a loose file only as the simulated build recorded it.
TEST_F(UpdateSafety, SimulatedBuildChecksEveryLooseFileBeforeUse) {
    const BuiltPackage& b = BuiltPackage::Get();
    const fs::path sim = dir_ / "app" / "simulated" / kPackage;
    PackTool("simulate --root " + Quote((b.root / "project").string()) + " --package " + kPackage +
             " --version " + kVersion + " --key " + Quote((b.root / "sign.key").string()) +
             " --out " + Quote(sim.string()));
    auto pkg = pk::PackageManager::CreatePackage(kPackage);
    ASSERT_EQ(
        pkg
            ->InitializeAsync(pk::InitializeParameters::EditorSimulate(
                pk::FileSystemParameters::CreateDefaultEditorFileSystemParameters(sim.string())))
            ->Status(),
        pk::OperationStatus::Succeeded);
    auto upd = pkg->UpdatePackageManifestAsync(kVersion, 60);
    ASSERT_TRUE(RunUntil([&] { return upd->IsDone(); }));
    ASSERT_EQ(upd->Status(), pk::OperationStatus::Succeeded) << upd->Error();

    struct Case {
        const char* name;
        std::string bytes;  // the loose code image's new content; empty: as built
        std::string error;
    };
    std::ifstream in(sim / kCode, std::ios::binary);
    const std::string built((std::istreambuf_iterator<char>(in)), {});
    std::string flipped = built;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    const std::vector<Case> cases = {
        {"as built", built, ""},
        {"bytes appended", built + "more", "(size 70004 instead of 70000)"},
        {"same size, other bytes", flipped, "(its SHA-256 differs)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(sim / kCode, c.bytes);
        auto h = pkg->LoadAssetAsync(kCode, engine::AssetKind::Text);
        ASSERT_TRUE(h->IsDone());
        if (c.error.empty()) {
            EXPECT_EQ(h->Status(), pk::OperationStatus::Succeeded) << h->LastError();
        } else {
            EXPECT_EQ(h->Status(), pk::OperationStatus::Failed);
            EXPECT_EQ(h->AssetText(), nullptr);
            EXPECT_NE(
                h->LastError().find("the loose file " + (sim / kCode).string() +
                                    " is not the one the simulated build recorded " + c.error),
                std::string::npos)
                << h->LastError();
        }
        h->Release();
    }
}

}  // namespace
}  // namespace pkgtest

namespace pkgtest {
namespace {

// Each byte is hashed once per run: a file checked as it arrived is not hashed again at its load
// (the loader's CRC32 still guards it), and a file from an earlier run is hashed off the main
// thread for an asynchronous load, so the load is not over inside the call.
TEST_F(UpdateSafety, BundleBytesAreHashedOncePerRunAndNotInTheFrame) {
    const BuiltPackage& b = BuiltPackage::Get();
    const pk::ManifestBundle& prefabs = b.BundleOf(kEntry);
    ASSERT_FALSE(prefabs.encrypted);
    Server();
    auto pkg = Launch();
    Download(pkg);
    {
        std::fstream f(CacheDir() / prefabs.file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(20);
        f.put('\x01');
    }
    auto same = pkg->LoadAssetSync(kEntry, engine::AssetKind::Template);
    EXPECT_EQ(same->Status(), pk::OperationStatus::Failed);
    EXPECT_NE(same->LastError().find("checksum mismatch"), std::string::npos)
        << "not hashed again, refused by the loader: " << same->LastError();
    same->Release();

    BaseInfo::IsApproved(true);
    auto next = Launch();
    auto h = next->LoadAssetAsync(kBig, engine::AssetKind::Text);
    EXPECT_FALSE(h->IsDone()) << "the first load's hash runs off the main thread";
    ASSERT_TRUE(RunUntil([&] { return h->IsDone(); }, 30));
    EXPECT_EQ(h->Status(), pk::OperationStatus::Succeeded) << h->LastError();
    EXPECT_EQ(h->AssetText()->Size(), kBigSize);
    h->Release();
}

}  // namespace
}  // namespace pkgtest

namespace pkgtest {
namespace {

// A synchronous load of a bundle whose asynchronous first load is still reading or hashing it
// waits for that load and returns the asset, for a scrambled and for a plain bundle.
TEST_F(UpdateSafety, SyncLoadJoinsAFirstLoadStillInFlight) {
    Server();
    Download(Launch());
    BaseInfo::IsApproved(true);
    struct Case {
        const char* asset;
        engine::AssetKind kind;
        bool slow;  // large enough that the first load is surely still in flight
    };
    const std::vector<Case> cases = {
        {kBig, engine::AssetKind::Text, true},
        {kEntry, engine::AssetKind::Template, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asset);
        auto pkg = Launch();
        auto pending = pkg->LoadAssetAsync(c.asset, c.kind);
        if (c.slow) ASSERT_FALSE(pending->IsDone());
        auto now = pkg->LoadAssetSync(c.asset, c.kind);
        ASSERT_TRUE(now->IsDone());
        EXPECT_EQ(now->Status(), pk::OperationStatus::Succeeded) << now->LastError();
        ASSERT_TRUE(RunUntil([&] { return pending->IsDone(); }, 30));
        EXPECT_EQ(pending->Status(), pk::OperationStatus::Succeeded) << pending->LastError();
        now->Release();
        pending->Release();
    }
}

}  // namespace
}  // namespace pkgtest
