// Package preparation per play mode (PackManager::Init and its initialisers) against the
// hot-update host and the built-in folder.
#include "PackageFixture.h"
#include "packs/PackManager.h"

// Prepares a package through PackManager::Init under different platforms, play modes and
// approvals, and checks the resulting mode, the downloader and the log. A test first sets the
// launch state, then supplies a source (the host or a copied built-in folder), then drives the
// frame loop until the Init task ends. The outcome is a downloader that has not begun, null when
// nothing is missing, or a rethrown failure. Package registry, play mode and log outlast a single
// Init, so a test that prepares twice clears the log in between.
class PackManagerTestPeer {
public:
    static engine::Task<std::shared_ptr<engine::packages::Downloader>> Init(PackManager& m,
                                                                            std::string name) {
        return m.Init(std::move(name));
    }
};

namespace pkgtest {
namespace {

using engine::LogLevel;
using engine::RuntimePlatform;
using engine::packages::PlayMode;

class PackManagerInitTest : public PackageTest {
protected:
    // Approved host mode is the common starting point. BaseInfo's values are static and outlive
    // the test object, so they are set anew here, after the base class has done its part.
    void SetUp() override {
        PackageTest::SetUp();
        BaseInfo::IsApproved(true);
        BaseInfo::PlayMode(PlayMode::Host);
    }
    // Call it before RunInit(). The mode is only what Init starts from: for an unapproved mobile
    // launch Init replaces it with Offline.
    void Launch(RuntimePlatform platform, PlayMode mode, bool approved) {
        engine::Application::SetPlatform(platform);
        BaseInfo::PlayMode(mode);
        BaseInfo::IsApproved(approved);
    }
    // Starts the host at most once per test. A test that leaves this call out keeps hostUrl empty.
    void UseHost() {
        if (!server_) Server();
        manager_.hostUrl = server_->Url();
    }
    // Offline mode needs this before RunInit(); without the copied folder the initialisation
    // fails.
    void CopyBuiltin() {
        PackTool("builtin --from " + Quote(BuiltPackage::Get().packageDir.string()) +
                 " --package " + kPackage + " --app " + Quote((dir_ / "app").string()));
    }
    // Runs Init to its end; rethrows its failure.
    std::shared_ptr<pk::Downloader> RunInit() {
        auto task = PackManagerTestPeer::Init(manager_, kPackage);
        // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions that
        // return void.
        EXPECT_TRUE(RunUntil([&] { return task.IsCompleted(); }, 30));
        return task.Result();
    }
    // Both the level and the whole text must match. For lines whose end varies, such as an error
    // with its cause, use CountStartingWith().
    bool Has(LogLevel level, const std::string& text) const {
        for (const auto& e : sink_->Entries()) {
            if (e.level == level && e.text == text) return true;
        }
        return false;
    }
    size_t CountStartingWith(const std::string& prefix) const {
        size_t n = 0;
        // rfind with position 0 can match only at the start, so this is a prefix test; the
        // comparison adds 1 for a match and 0 otherwise.
        for (const auto& t : sink_->Texts()) n += t.rfind(prefix, 0) == 0;
        return n;
    }

    // A member, so it outlives the task that RunInit() drives, and a second RunInit() in a test
    // works on the same manager.
    PackManager manager_;
};

TEST_F(PackManagerInitTest, FirstLaunchOnAndroidApprovedInHostMode) {
    Launch(RuntimePlatform::Android, PlayMode::Host, true);
    UseHost();
    auto d = RunInit();
    ASSERT_NE(d, nullptr);
    auto pkg = pk::PackageManager::TryGetPackage(kPackage);
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(pk::PackageManager::GetDefaultPackage(), pkg);
    EXPECT_EQ(BaseInfo::PlayMode(), PlayMode::Host);
    const size_t bundles = BuiltPackage::Get().manifest.bundles.size();
    // Nothing has been downloaded yet, so every bundle of the manifest counts as missing.
    EXPECT_EQ(d->TotalDownloadCount(), static_cast<int32_t>(bundles));
    // Init only creates the downloader; beginning it is left to the caller.
    EXPECT_FALSE(d->IsBegun());
    EXPECT_EQ(d->MaxParallel(), 8);
    EXPECT_EQ(d->Retries(), 3);
    for (const auto& f : d->Files()) {
        EXPECT_EQ(f.mainUrl, server_->Url() + "/DefaultPackage/" + f.name);
        // In host mode both addresses are the same, unlike web mode, where the fallback has no
        // root.
        EXPECT_EQ(f.fallbackUrl, f.mainUrl);
    }
    EXPECT_TRUE(Has(LogLevel::Info, "PlayMode >>> Host"));
    EXPECT_TRUE(Has(LogLevel::Info, ">>>>>>> NetWork initial is ok！"));
    EXPECT_TRUE(Has(LogLevel::Info, std::string(">>>>>>> Update -V is OK : ") + kVersion));
    EXPECT_TRUE(Has(LogLevel::Info, ">>>>>>> Update mainfiest is ok!"));
    // A count above 0 is logged at Error level though nothing has failed; a count of 0 comes at
    // Info level, as the second preparation below shows.
    EXPECT_TRUE(Has(LogLevel::Error, ">>>>>>> download file count:" + std::to_string(bundles)));
    EXPECT_TRUE(Has(LogLevel::Info, "DefaultPackage  packDownloader create success !!!"));
    // The version request carries no time value.
    for (const auto& r : server_->GetJson("/_debug/host/requests"))
        EXPECT_TRUE(r["params"].empty());

    // Downloaded, the next preparation finds nothing missing; no second initialisation.
    d->BeginDownload();
    ASSERT_TRUE(RunUntil([&] { return d->IsDone(); }, 30));
    ASSERT_EQ(d->Status(), pk::OperationStatus::Succeeded) << d->Error();
    // Leaves only the second preparation's lines, so the zero counts below are not spoiled by the
    // first one's.
    sink_->Clear();
    EXPECT_EQ(RunInit(), nullptr);
    EXPECT_EQ(CountStartingWith("PlayMode >>> "), 0u);
    EXPECT_FALSE(sink_->Contains("initial is"));
    EXPECT_TRUE(Has(LogLevel::Info, ">>>>>>> download file count:0"));
}

TEST_F(PackManagerInitTest, NotApprovedOnMobileSwitchesToTheBuiltInFolder) {
    for (RuntimePlatform platform : {RuntimePlatform::Android, RuntimePlatform::IPhonePlayer}) {
        // Without this the second platform would find the package already initialised, and Init
        // would skip the steps checked here.
        pk::PackageManager::Destroy();
        sink_->Clear();
        CopyBuiltin();
        // Host is set again in each pass, because the Init of the pass before has left the mode at
        // Offline.
        Launch(platform, PlayMode::Host, false);
        EXPECT_EQ(RunInit(), nullptr);
        EXPECT_EQ(BaseInfo::PlayMode(), PlayMode::Offline);
        EXPECT_TRUE(Has(LogLevel::Info, "PlayMode >>> Offline"));
        EXPECT_TRUE(Has(LogLevel::Info, ">>>>>>> Offline initial is ok！"));
        EXPECT_TRUE(Has(LogLevel::Info, engine::Application::StreamingAssetsPath()));
        EXPECT_TRUE(Has(LogLevel::Info, ">>>>>>> download file count:0"));
        // Every bundle counts as present and loads from the built-in folder.
        auto pkg = pk::PackageManager::TryGetPackage(kPackage);
        auto h = pkg->LoadAssetSync(kEntry, engine::AssetKind::Template);
        EXPECT_EQ(h->Status(), pk::OperationStatus::Succeeded) << h->LastError();
    }
}

// The same unapproved host launch as on mobile, but here the mode stays Host and the missing
// bundles still give a downloader.
TEST_F(PackManagerInitTest, DesktopPlayerNotApprovedKeepsItsMode) {
    Launch(RuntimePlatform::LinuxPlayer, PlayMode::Host, false);
    UseHost();
    EXPECT_NE(RunInit(), nullptr);
    EXPECT_EQ(BaseInfo::PlayMode(), PlayMode::Host);
}

TEST_F(PackManagerInitTest, WebModeLogsTheRootAndFetchesSixAtOnce) {
    Launch(RuntimePlatform::WebGLPlayer, PlayMode::Web, true);
    UseHost();
    auto d = RunInit();
    ASSERT_NE(d, nullptr);
    // The root is the host's address and the package name; like the file count it is logged at
    // Error level without being a failure.
    EXPECT_TRUE(Has(LogLevel::Error, "请求资源地址：" + server_->Url() + "/DefaultPackage"));
    EXPECT_TRUE(Has(LogLevel::Info, ">>>>>>> Web initial is ok！"));
    EXPECT_EQ(d->MaxParallel(), 6);
    // The fallback root is empty in web mode, which leaves just "/" and the file name.
    for (const auto& f : d->Files()) EXPECT_EQ(f.fallbackUrl, "/" + f.name);
    // Web bundles land in memory, checked, and load from there.
    d->BeginDownload();
    ASSERT_TRUE(RunUntil([&] { return d->IsDone(); }, 30));
    ASSERT_EQ(d->Status(), pk::OperationStatus::Succeeded) << d->Error();
    auto pkg = pk::PackageManager::TryGetPackage(kPackage);
    auto h = pkg->LoadAssetSync(kCode, engine::AssetKind::Text);
    ASSERT_EQ(h->Status(), pk::OperationStatus::Succeeded) << h->LastError();
    EXPECT_EQ(h->AssetText()->Size(), 70000u);
    BaseInfo::IsApproved(false);  // web bundles always decode with the built-in key byte
    auto big = pkg->LoadAssetSync(kBig, engine::AssetKind::Text);
    EXPECT_EQ(big->Status(), pk::OperationStatus::Succeeded) << big->LastError();
}

TEST_F(PackManagerInitTest, UpdateCheckNotRunUsesAnEmptyHostRoot) {
    Launch(RuntimePlatform::LinuxPlayer, PlayMode::Host, true);
    // The test rests on this default: no UseHost() call has filled in the address.
    ASSERT_EQ(manager_.hostUrl, "");
    // The version request fails, the manifest update fails, and without a manifest the
    // downloader cannot be created.
    EXPECT_THROW(RunInit(), std::logic_error);
    // The package is there although Init threw, as it was created before the steps that failed.
    auto pkg = pk::PackageManager::TryGetPackage(kPackage);
    auto* remote = pkg->Parameters().cacheFileSystem->remoteServices.get();
    // Empty root, then "/DefaultPackage/", then the file name: the address has no host in it.
    EXPECT_EQ(remote->GetRemoteMainURL("x"), "/DefaultPackage/x");
    EXPECT_EQ(CountStartingWith(">>>>>>> Request -V is error : "), 1u);
    EXPECT_TRUE(Has(LogLevel::Error, ">>>>>>> Version is empty ！"));
    EXPECT_EQ(CountStartingWith(">>>>>>> Update mainfiest is error:"), 1u);
}

TEST_F(PackManagerInitTest, FailedInitialisationIsRetriedByTheNextInit) {
    Launch(RuntimePlatform::LinuxPlayer, PlayMode::Offline, true);
    // CopyBuiltin() has not run yet, so there is no built-in package to initialise from.
    EXPECT_THROW(RunInit(), std::logic_error);
    EXPECT_EQ(CountStartingWith(">>>>>>> Offline initial is error："), 1u);
    // The failed package stays registered. Its status is Failed, not Succeeded, and so the next
    // Init initialises it again.
    EXPECT_EQ(pk::PackageManager::TryGetPackage(kPackage)->InitializeStatus(),
              pk::OperationStatus::Failed);
    CopyBuiltin();
    sink_->Clear();
    EXPECT_EQ(RunInit(), nullptr);
    EXPECT_TRUE(Has(LogLevel::Info, "PlayMode >>> Offline"));
    EXPECT_TRUE(Has(LogLevel::Info, ">>>>>>> Offline initial is ok！"));
}

TEST_F(PackManagerInitTest, FailedManifestUpdateStillCreatesTheDownloader) {
    Launch(RuntimePlatform::LinuxPlayer, PlayMode::Host, true);
    UseHost();
    // This first preparation has to succeed, since it loads the manifest that the second one falls
    // back on. Its downloader is never begun, so the bundles are still missing later.
    ASSERT_NE(RunInit(), nullptr);
    // Set only now, so that the fault hits the manifest request of the second preparation alone.
    Fault(pk::ManifestFileName(kPackage, kVersion), "404");
    sink_->Clear();
    auto d = RunInit();  // the manifest loaded earlier stays active
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(CountStartingWith(">>>>>>> Update mainfiest is error:"), 1u);
    EXPECT_TRUE(sink_->Contains("HTTP 404"));
    EXPECT_TRUE(Has(LogLevel::Info, "DefaultPackage  packDownloader create success !!!"));
}

TEST_F(PackManagerInitTest, InvalidPlayModeSkipsTheInitialisation) {
    // 5 is not one of the named modes, so the log shows the bare number where a name would stand.
    Launch(RuntimePlatform::LinuxPlayer, static_cast<PlayMode>(5), true);
    UseHost();
    EXPECT_THROW(RunInit(), std::logic_error);
    EXPECT_TRUE(Has(LogLevel::Info, "PlayMode >>> 5"));
    EXPECT_TRUE(Has(LogLevel::Error, "PlayMode is not valid !"));
    // None, not Failed: the initialisation was never started.
    EXPECT_EQ(pk::PackageManager::TryGetPackage(kPackage)->InitializeStatus(),
              pk::OperationStatus::None);
    // Init goes on to the version step even so. It fails there without reaching the host, which
    // has seen no request at all.
    EXPECT_EQ(CountStartingWith(">>>>>>> Request -V is error : "), 1u);
    EXPECT_TRUE(server_->GetJson("/_debug/host/requests").empty());
}

TEST_F(PackManagerInitTest, GetPackageNeverCreatesOne) {
    // No Init has run in this test, so the lookup finds nothing; it must report that and leave the
    // registry as it was.
    EXPECT_EQ(manager_.GetPackage(kPackage), nullptr);
    EXPECT_TRUE(Has(LogLevel::Error, "DefaultPackage is null !"));
    EXPECT_FALSE(pk::PackageManager::ContainsPackage(kPackage));
}

TEST_F(PackManagerInitTest, RemoveOnlyBeforeInitialisationCompleted) {
    Launch(RuntimePlatform::LinuxPlayer, PlayMode::Host, true);
    UseHost();
    ASSERT_NE(RunInit(), nullptr);
    // A refusal is a false return and a log line, not an exception, and the package stays
    // registered.
    EXPECT_FALSE(pk::PackageManager::RemovePackage(kPackage));
    EXPECT_TRUE(sink_->Contains("has completed its initialisation and cannot be removed"));
    EXPECT_TRUE(pk::PackageManager::ContainsPackage(kPackage));
    // Created but never initialised, so this one can still be removed.
    pk::PackageManager::CreatePackage("Fresh");
    EXPECT_TRUE(pk::PackageManager::RemovePackage("Fresh"));
    EXPECT_FALSE(pk::PackageManager::ContainsPackage("Fresh"));
}

}  // namespace
}  // namespace pkgtest
