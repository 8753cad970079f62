// The downloader against a hot-update host that is slow, redirects, or has no fallback: into
// the download cache (host mode) and into the web store (web mode).
#include "PackageFixture.h"
#include "engine/packages/DownloadCache.h"
#include "engine/packages/Downloader.h"
#include "engine/packages/WebMemoryStore.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"

namespace pkgtest {
namespace {

enum class Store { Cache, Web };

class DownloaderTest : public PackageTest {
protected:
    void TearDown() override {
        engine::Application::SetSetting("minTransferRate", std::nullopt);
        engine::Application::SetSetting("minTransferRateWindow", std::nullopt);
        PackageTest::TearDown();
    }

    // The bundle as a download of the host; the fallback is `fallbackRoot` + "/" + its name.
    pk::DownloadFile FileOf(const pk::ManifestBundle& b, const std::string& fallbackRoot) const {
        pk::DownloadFile f;
        f.name = b.file;
        f.check.size = b.size;
        f.check.sha256 = pk::ParseSha256(b.sha256).value();
        if (!b.encrypted) f.check.crc32 = b.crc32;
        f.mainUrl = server_->Url() + "/" + kPackage + "/" + b.file;
        f.fallbackUrl = fallbackRoot + "/" + b.file;
        return f;
    }
    std::shared_ptr<pk::FileStore> MakeStore(Store store) const {
        if (store == Store::Web) return std::make_shared<pk::WebMemoryStore>(true);
        return std::make_shared<pk::DownloadCache>((dir_ / "cache").string());
    }
    // A host whose every answer for the bundle of `location` has the fault; quick retries.
    const pk::ManifestBundle& FaultyHost(const char* location, const std::string& mode) {
        Server();
        const auto& bundle = BuiltPackage::Get().BundleOf(location);
        Fault(bundle.file, mode);
        auto s = pk::PackageSettings::Get();
        s.retryDelay = 0.1;
        pk::PackageSettings::Set(s);
        return bundle;
    }
    std::shared_ptr<pk::Downloader> Run(std::shared_ptr<pk::FileStore> store,
                                        std::vector<pk::DownloadFile> files) {
        auto d = std::make_shared<pk::Downloader>(std::move(store), std::move(files), 8, 3, 60);
        d->BeginDownload();
        EXPECT_TRUE(RunUntil([&] { return d->IsDone(); }, 120));
        return d;
    }
};

struct SlowCase {
    std::string name;
    Store store;
    const char* location;  // the asset whose bundle the host is slow with
    std::string mode;
    uint64_t after;
    int count;          // requests the fault hits; 0: every one
    double rate;        // bytes a second once the drip began
    bool viaAppFolder;  // the minimum rate comes from player.json rather than PackageSettings
    bool succeeds;
    size_t requests;
};
void PrintTo(const SlowCase& c, std::ostream* os) {
    *os << c.name;
}

class SlowHostTest : public DownloaderTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowHostTest, TooSlowIsATriedAgainFailureSteadyIsNot) {
    const SlowCase& c = GetParam();
    auto s = pk::PackageSettings::Get();
    s.retryDelay = 0.2;  // no-data timeout: 2 s (the fixture's limit)
    if (c.viaAppFolder) {
        engine::Application::SetSetting("minTransferRate", "1024");
        engine::Application::SetSetting("minTransferRateWindow", "1");
    } else {
        s.minRate = 1024;
        s.rateWindow = 1;
    }
    pk::PackageSettings::Set(s);
    Server();
    const auto& bundle = BuiltPackage::Get().BundleOf(c.location);
    auto a = server_->Http("POST", "/_debug/host/faults",
                           nlohmann::json{{"file", bundle.file},
                                          {"mode", c.mode},
                                          {"after", c.after},
                                          {"count", c.count},
                                          {"rate", c.rate}}
                               .dump());
    ASSERT_EQ(a.status, 200) << a.body;

    auto d = Run(MakeStore(c.store), {FileOf(bundle, server_->Url() + "/" + kPackage)});
    EXPECT_EQ(HostRequests(bundle.file).size(), c.requests);
    if (c.succeeds) {
        EXPECT_EQ(d->Status(), pk::OperationStatus::Succeeded) << d->Error();
    } else {
        EXPECT_EQ(d->Status(), pk::OperationStatus::Failed);
        EXPECT_NE(d->Error().find(bundle.file + " failed after 4 tries: "), std::string::npos)
            << d->Error();
        EXPECT_NE(d->Error().find("the host is too slow: "), std::string::npos) << d->Error();
    }
    const bool slowTry = c.mode == "drip" && c.rate < 1024;
    EXPECT_EQ(sink_->Contains("failed, trying again: GET " + server_->Url()), slowTry);
    EXPECT_EQ(sink_->Contains("the host is too slow: "), slowTry);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, SlowHostTest,
    ::testing::Values(
        // One byte every half second after 100000: the first try fails as too slow, the second
        // resumes and finishes.
        SlowCase{"CacheDripsOnce", Store::Cache, kBig, "drip", 100000, 1, 2, false, true, 2},
        SlowCase{"CacheDripsOnceAppFolderRate", Store::Cache, kBig, "drip", 100000, 1, 2, true,
                 true, 2},
        SlowCase{"CacheDripsAlways", Store::Cache, kCode, "drip", 1000, 0, 2, false, false, 4},
        SlowCase{"WebDripsOnce", Store::Web, kCode, "drip", 1000, 1, 2, false, true, 2},
        // About 2.3 s for the code bundle: longer than the 2 s timeout, but never quiet and above
        // the minimum rate, so it is not cut off.
        SlowCase{"WebSteady", Store::Web, kCode, "drip", 0, 0, 30000, false, true, 1},
        SlowCase{"CacheSteady", Store::Cache, kCode, "drip", 0, 0, 30000, false, true, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloaderTest, EmptyFallbackIsNotTriedAndTheErrorNamesTheLastRealCause) {
    const auto& bundle = FaultyHost(kEntry, "404");
    // The web store's fallback root is empty: its fallback URL is "/" and the file name.
    auto d = Run(MakeStore(Store::Web), {FileOf(bundle, "")});
    EXPECT_EQ(d->Status(), pk::OperationStatus::Failed);
    const auto requests = HostRequests(bundle.file);
    ASSERT_EQ(requests.size(), 4u) << nlohmann::json(requests).dump();
    for (const auto& r : requests)
        EXPECT_EQ(r["path"], "/" + std::string(kPackage) + "/" + bundle.file);
    EXPECT_NE(d->Error().find(bundle.file + " failed after 4 tries: GET " + server_->Url()),
              std::string::npos)
        << d->Error();
    EXPECT_NE(d->Error().find("HTTP 404"), std::string::npos) << d->Error();
    EXPECT_FALSE(sink_->Contains("bad/illegal format"));
}

TEST_F(DownloaderTest, RedirectIsAFailureNamingTheStatusInEveryStore) {
    const auto& bundle = FaultyHost(kCode, "302");
    for (Store store : {Store::Cache, Store::Web}) {
        auto d = Run(MakeStore(store), {FileOf(bundle, server_->Url() + "/" + kPackage)});
        EXPECT_EQ(d->Status(), pk::OperationStatus::Failed);
        EXPECT_NE(d->Error().find("HTTP 302 Found"), std::string::npos) << d->Error();
        EXPECT_EQ(d->Error().find("instead of"), std::string::npos) << d->Error();
    }
    EXPECT_FALSE(fs::exists(dir_ / "cache" / bundle.file));
    EXPECT_FALSE(fs::exists(dir_ / "cache" / (bundle.file + ".part")));
}

}  // namespace
}  // namespace pkgtest

namespace pkgtest {
namespace {

// A store whose every try fails at once, as a full disk or a lost host would.
class FailingStore : public pk::FileStore {
public:
    explicit FailingStore(bool canRetry) : canRetry_(canRetry) {}
    std::shared_ptr<pk::FetchTry> Fetch(const pk::DownloadFile& file, const std::string& url,
                                        double) override {
        urls.push_back(url);
        return std::make_shared<Try>(canRetry_, file.name + ": no space left on device");
    }
    bool Holds(const pk::DownloadFile&) const override { return false; }
    std::vector<std::string> urls;

private:
    struct Try : pk::FetchTry {
        Try(bool canRetry, std::string error) : canRetry_(canRetry), error_(std::move(error)) {}
        bool Poll() override { return true; }
        bool Succeeded() const override { return false; }
        const std::string& Error() const override { return error_; }
        bool CanRetry() const override { return canRetry_; }
        uint64_t Received() const override { return 0; }
        bool InFlight() const override { return false; }
        void Abort() override {}
        bool canRetry_;
        std::string error_;
    };
    bool canRetry_;
};

TEST(DownloaderRetries, OnlyFailuresAnotherTryCanMendAreTriedAgain) {
    pk::PackageSettings s;
    s.retryDelay = 0;
    pk::PackageSettings::Set(s);
    engine::FrameLoop::Instance().ResetClock();
    struct Row {
        bool canRetry;
        std::vector<std::string> urls;
        std::string error;
    };
    const Row rows[] = {
        {true,
         {"http://main/a", "http://fb/a", "http://main/a", "http://fb/a"},
         "Downloader::BeginDownload(): a.bundle failed after 4 tries: a.bundle: no space left on "
         "device; check the network and the host"},
        {false,
         {"http://main/a"},
         "Downloader::BeginDownload(): a.bundle failed after 1 tries: a.bundle: no space left on "
         "device; another try cannot help: mend the cause first"},
    };
    for (const Row& row : rows) {
        auto store = std::make_shared<FailingStore>(row.canRetry);
        pk::DownloadFile f{.name = "a.bundle",
                           .check = {},
                           .mainUrl = "http://main/a",
                           .fallbackUrl = "http://fb/a"};
        pk::Downloader d(store, {f}, 8, 3, 60);
        d.BeginDownload();
        engine::FrameLoop::Instance().RunUntil([&] { return d.IsDone(); }, 10);
        EXPECT_EQ(d.Status(), pk::OperationStatus::Failed);
        EXPECT_EQ(store->urls, row.urls);
        EXPECT_EQ(d.Error(), row.error);
    }
    pk::PackageSettings::Reset();
}

}  // namespace
}  // namespace pkgtest

namespace pkgtest {
namespace {

// Begins its downloader in its first Update, as the boot object's PackManager::Update does.
class BeginsADownload : public engine::Component {
public:
    std::shared_ptr<pk::Downloader> downloader;
    void Update() override {
        if (downloader && !downloader->IsBegun()) downloader->BeginDownload();
    }
};

// The real-time loop at one frame a minute: whatever ends in well under a minute was woken by
// its work, not by the tick.
TEST_F(DownloaderTest, RealtimeLoopRunsOnWhenADownloadBeginsOrATransferEnds) {
    Server();
    struct Row {
        std::string name;
        bool localFault;  // the store fails at once; else a real transfer from the host
    };
    for (const Row& row : {Row{"begun in Update", true}, Row{"transfer finished", false}}) {
        engine::SceneObject::ClearAll();
        std::shared_ptr<pk::FileStore> store;
        if (row.localFault) {
            store = std::make_shared<FailingStore>(false);
        } else {
            store = MakeStore(Store::Cache);
        }
        const auto& bundle = BuiltPackage::Get().BundleOf(kEntry);
        auto d = std::make_shared<pk::Downloader>(
            store, std::vector<pk::DownloadFile>{FileOf(bundle, "")}, 8, 0, 60);
        auto* starter = engine::SceneObject::Create("starter")->AddComponent<BeginsADownload>();
        starter->downloader = d;
        const auto start = std::chrono::steady_clock::now();
        engine::FrameLoop::Instance().RunRealtime(
            {.maxSeconds = 90, .targetFps = 1.0 / 60, .stopWhen = [&] { return d->IsDone(); }});
        EXPECT_TRUE(d->IsDone()) << row.name;
        EXPECT_EQ(d->Status(),
                  row.localFault ? pk::OperationStatus::Failed : pk::OperationStatus::Succeeded)
            << row.name << ": " << d->Error();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << row.name;
    }
    engine::SceneObject::ClearAll();
}

}  // namespace
}  // namespace pkgtest
