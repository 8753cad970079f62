// The package manager against the hot-update host over loopback: host mode with the download
// cache, faults, a killed download resumed, asset handles and the bundle checks.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "PackageFixture.h"
#include "engine/packages/DownloadCache.h"
#include "engine/packages/FileSystemParameters.h"
#include "engine/packages/ResourcePackage.h"
#include "engine/scene/SceneObject.h"
#include "packs/FileStreamDecryption.h"

// Exercises the package manager end to end against a local devserver: version, manifest, download,
// then load. The host fixture brings a package to the state where its manifest is active, and the
// tests go on from there with downloads, loads or deliberate damage to cached files. Server faults
// are checked through the ranges and URLs the host recorded. One test starts this same program
// again as a child, kills it in the middle of a download and finishes the work from the folder it
// left. A last test checks the file names the cache accepts.
extern char** environ;

namespace pkgtest {
namespace {

class HostModeTest : public PackageTest {
protected:
    // Needs a running server, because the remote takes its URL. The steps build on each other: the
    // version received names the manifest to fetch. Checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value, so a failed step is reported and the rest still
    // runs.
    std::shared_ptr<pk::ResourcePackage> PrepareHost(
        std::shared_ptr<pk::DecryptionServices> decryption =
            std::make_shared<FileStreamDecryption>()) {
        auto pkg = pk::PackageManager::CreatePackage(kPackage);
        auto remote = std::make_shared<TestRemote>(server_->Url() + "/" + kPackage);
        auto cache = pk::FileSystemParameters::CreateDefaultCacheFileSystemParameters(
            remote, std::move(decryption));
        auto init = pkg->InitializeAsync(pk::InitializeParameters::Host(std::nullopt, cache));
        // The status is read without turning the frame loop, so initialisation is expected to be
        // finished when the call returns.
        EXPECT_EQ(init->Status(), pk::OperationStatus::Succeeded) << init->Error();
        auto ver = pkg->RequestPackageVersionAsync(false, 60);
        EXPECT_TRUE(RunUntil([&] { return ver->IsDone(); }));
        EXPECT_EQ(ver->PackageVersion(), kVersion) << ver->Error();
        auto upd = pkg->UpdatePackageManifestAsync(ver->PackageVersion(), 60);
        EXPECT_TRUE(RunUntil([&] { return upd->IsDone(); }));
        EXPECT_EQ(upd->Status(), pk::OperationStatus::Succeeded) << upd->Error();
        return pkg;
    }
    // Computed from dir_ at each call, so it follows dir_ if a test changes it.
    fs::path CacheDir() const { return dir_ / "data" / "PackageCache" / kPackage; }
    std::shared_ptr<pk::Downloader> Download(const std::shared_ptr<pk::ResourcePackage>& pkg) {
        // The 3 is the number of retries, which makes four tries per file in all; the fault tests
        // count on that.
        auto d = pkg->CreateResourceDownloader(8, 3, 60);
        d->BeginDownload();
        EXPECT_TRUE(RunUntil([&] { return d->IsDone(); }, 120));
        // Returned whether it succeeded or not, since some tests want the failure. Callers check
        // the status.
        return d;
    }
};

TEST_F(HostModeTest, DownloadsEveryBundleCheckedThenLoadsAndUnloads) {
    Server();
    auto pkg = PrepareHost();
    const BuiltPackage& b = BuiltPackage::Get();
    auto d = pkg->CreateResourceDownloader(8, 3, 60);
    // The test folder is new and its cache empty, so each bundle of the manifest is still to be
    // fetched.
    ASSERT_EQ(d->TotalDownloadCount(), static_cast<int32_t>(b.manifest.bundles.size()));
    EXPECT_EQ(d->Progress(), 0.0f);
    d->BeginDownload();
    float last = 0;
    bool monotonic = true;
    ASSERT_TRUE(RunUntil(
        [&] {
            // Runs at each poll and compares with the value of the poll before, so a single step
            // backwards clears the flag for good.
            monotonic &= d->Progress() >= last;
            last = d->Progress();
            return d->IsDone();
        },
        60));
    EXPECT_TRUE(monotonic);
    ASSERT_EQ(d->Status(), pk::OperationStatus::Succeeded) << d->Error();
    EXPECT_EQ(d->Progress(), 1.0f);
    EXPECT_EQ(d->CurrentDownloadCount(), d->TotalDownloadCount());
    EXPECT_EQ(d->CurrentDownloadBytes(), d->TotalDownloadBytes());
    for (const auto& bundle : b.manifest.bundles) {
        EXPECT_EQ(pk::Sha256OfFile((CacheDir() / bundle.file).string()).value(),
                  pk::ParseSha256(bundle.sha256).value());
        // A finished file exists only under its final name; a leftover partial file would mean it
        // was copied or not cleaned up.
        EXPECT_FALSE(fs::exists(CacheDir() / (bundle.file + ".part")));
    }
    // Nothing is missing any more.
    EXPECT_EQ(pkg->CreateResourceDownloader(8, 3, 60)->TotalDownloadCount(), 0);

    auto h = pkg->LoadAssetAsync(kEntry, engine::AssetKind::Template);
    ASSERT_TRUE(RunUntil([&] { return h->IsDone(); }, 5));
    ASSERT_EQ(h->Status(), pk::OperationStatus::Succeeded) << h->LastError();
    engine::SceneObject* entry = h->InstantiateSync();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Name(), "Entry");
    auto h2 = pkg->LoadAssetAsync("Assets/DefaultPackage/Prefab/Other.prefab");
    EXPECT_EQ(pkg->LoadedBundleCount(), 1u);  // both share the bundle
    // The second handle still holds the shared bundle, so the count stays at 1 here and falls to 0
    // only with the second release.
    h->Release();
    EXPECT_EQ(pkg->LoadedBundleCount(), 1u);
    h2->Release();
    EXPECT_EQ(pkg->LoadedBundleCount(), 0u);

    // The encrypted bundle decodes with the built-in key byte (approved build).
    BaseInfo::IsApproved(true);
    // The synchronous load is complete on return, so no frame loop is needed. The size checked is
    // that of the plain text, after decoding.
    auto big = pkg->LoadAssetSync(kBig, engine::AssetKind::Text);
    ASSERT_EQ(big->Status(), pk::OperationStatus::Succeeded) << big->LastError();
    EXPECT_EQ(big->AssetText()->Size(), kBigSize);
    big->Release();

    auto all = pkg->LoadAllAssetsAsync(kCode);
    ASSERT_TRUE(RunUntil([&] { return all->IsDone(); }, 5));
    // The code bundle was built from this one file, so the list has one entry.
    ASSERT_EQ(all->AllAssetObjects().size(), 1u);
    EXPECT_EQ(all->AllAssetObjects()[0].location, kCode);
    EXPECT_NE(all->AllAssetObjects()[0].text, nullptr);
    all->Release();
}

TEST_F(HostModeTest, RefusedLoadsEndDoneWithoutAsset) {
    Server();
    auto pkg = PrepareHost();
    // An empty kind asks for no particular type. The error is a fragment that must occur somewhere
    // in the message.
    struct Case {
        std::string location;
        std::optional<engine::AssetKind> kind;
        std::string error;
    };
    // The cases fail at different points: an unknown location, a known asset of another kind, and
    // a correct request whose bundle has not been downloaded, as this test never starts a
    // downloader.
    const std::vector<Case> cases = {
        {"Assets/DefaultPackage/None.prefab", std::nullopt, "is not an asset of package"},
        {kEntry, engine::AssetKind::Audio, "is a template asset, not a audio asset"},
        {kEntry, engine::AssetKind::Template,
         "not in the built-in folder nor in the download cache"},
    };
    for (const auto& c : cases) {
        auto h = pkg->LoadAssetAsync(c.location, c.kind);
        // No frame is run before this check, so a refusal must already be final when the call
        // returns. A caller waiting for the handle then never hangs on it.
        EXPECT_TRUE(h->IsDone()) << c.location;
        EXPECT_EQ(h->Status(), pk::OperationStatus::Failed);
        EXPECT_EQ(h->AssetObject(), nullptr);
        EXPECT_EQ(h->InstantiateSync(), nullptr);
        EXPECT_NE(h->LastError().find(c.error), std::string::npos) << h->LastError();
        // Failed handles are released like good ones, and the count below shows that none of them
        // kept a bundle loaded.
        h->Release();
    }
    EXPECT_EQ(pkg->LoadedBundleCount(), 0u);
    // Validity depends on the manifest alone: this location is valid although its bundle is not in
    // the cache.
    EXPECT_TRUE(pkg->CheckLocationValid(kEntry));
    EXPECT_FALSE(pkg->CheckLocationValid("Assets/DefaultPackage/None.prefab"));
    EXPECT_EQ(pkg->GetAllAssetInfos().size(), BuiltPackage::Get().manifest.assets.size());
}

// A code image never comes from a file that differs from the verified manifest, even when the
// file sits under its final name in the cache with the right size.
TEST_F(HostModeTest, TamperedCacheFileIsRefusedAndDeleted) {
    Server();
    auto pkg = PrepareHost();
    ASSERT_EQ(Download(pkg)->Status(), pk::OperationStatus::Succeeded);
    pk::PackageManager::Destroy();
    const auto& code = BuiltPackage::Get().BundleOf(kCode);
    const fs::path file = CacheDir() / code.file;
    {
        // Opening for both reading and writing keeps the content, where writing alone would
        // truncate it. One byte is overwritten in place, so the size stays right and only the hash
        // can reveal the change.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('\x5a');
    }
    auto fresh = PrepareHost();  // a new run: nothing verified yet
    auto h = fresh->LoadAssetSync(kCode, engine::AssetKind::Text);
    EXPECT_EQ(h->Status(), pk::OperationStatus::Failed);
    EXPECT_EQ(h->AssetText(), nullptr);
    EXPECT_NE(h->LastError().find("SHA-256"), std::string::npos) << h->LastError();
    EXPECT_FALSE(fs::exists(file));
    // With the damaged file deleted, exactly that bundle counts as missing again, and a normal
    // download would repair the cache.
    EXPECT_EQ(fresh->CreateResourceDownloader(8, 3, 60)->TotalDownloadCount(), 1);
}

// The built-in descrambling that counts the asynchronous loads it is asked to make and offers its
// worker decoder or not.
class CountingDecryption : public FileStreamDecryption {
public:
    explicit CountingDecryption(bool workerDecoder) : workerDecoder_(workerDecoder) {}
    pk::FileLoadResult LoadAssetBundleAsync(const pk::FileLoadRequest& request) override {
        ++asyncLoads;
        return FileStreamDecryption::LoadAssetBundleAsync(request);
    }
    // A null decoder is a valid answer: the load then goes through LoadAssetBundleAsync, which the
    // counter shows.
    BlockDecoder AsyncBlockDecoder(const pk::FileLoadRequest& request) override {
        return workerDecoder_ ? FileStreamDecryption::AsyncBlockDecoder(request) : nullptr;
    }
    int asyncLoads = 0;

private:
    bool workerDecoder_;
};

// A scrambled bundle loaded asynchronously: just downloaded, at its first load in a later run,
// and in a later run that finds the cached copy damaged (it is fetched again). With a worker
// decoder the service's own asynchronous load is never asked for, without one it makes each
// load; the bytes are the plain ones either way.
TEST_F(HostModeTest, ScrambledBundleLoadsAsynchronouslyWithOrWithoutAWorkerDecoder) {
    Server();
    // The flag belongs to the process and not to the fixture, so its old value is kept and put
    // back at the end.
    const bool approved = BaseInfo::IsApproved();
    BaseInfo::IsApproved(true);
    // Same size and seed as the big.bin of the package, hence the expected plain bytes.
    const std::string plain = RandomBytes(kBigSize, 7);
    const fs::path file = CacheDir() / BuiltPackage::Get().BundleOf(kBig).file;
    enum class Run { JustDownloaded, LaterRun, LaterRunDamagedCopy };
    for (const bool worker : {true, false}) {
        // Without this the second round would find the first round's files and its first run would
        // download nothing.
        fs::remove_all(CacheDir());
        // The order matters: the first run fills the cache, the second loads from it, and the
        // third damages what the first two left.
        for (const Run run : {Run::JustDownloaded, Run::LaterRun, Run::LaterRunDamagedCopy}) {
            SCOPED_TRACE(std::string(worker ? "worker decoder" : "the service's own load") +
                         ", run " + std::to_string(static_cast<int>(run)));
            pk::PackageManager::Destroy();  // a new run: nothing verified yet
            pk::PackageManager::Initialize();
            if (run == Run::LaterRunDamagedCopy) {
                // Inverting all bits of the byte at offset 1572864 changes it whatever its value
                // was. Reading moves the position on by one, so the stream is positioned again
                // before the write; a file stream also needs that between reading and writing.
                std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
                f.seekg(kBigSize / 2);
                const char c = static_cast<char>(f.get());
                f.seekp(kBigSize / 2);
                f.put(static_cast<char>(~c));
            }
            // Drops the messages of earlier runs, so the check for the hash failure below speaks
            // of this run alone.
            sink_->Clear();
            auto services = std::make_shared<CountingDecryption>(worker);
            auto pkg = PrepareHost(services);
            // The later runs start no downloader. In the damaged run the load itself has to fetch
            // the bundle again.
            if (run == Run::JustDownloaded)
                ASSERT_EQ(Download(pkg)->Status(), pk::OperationStatus::Succeeded);
            auto h = pkg->LoadAssetAsync(kBig, engine::AssetKind::Text);
            ASSERT_TRUE(RunUntil([&] { return h->IsDone(); }, 30));
            ASSERT_EQ(h->Status(), pk::OperationStatus::Succeeded) << h->LastError();
            const auto bytes = h->AssetText()->Bytes();
            // Compared inside one boolean so that a mismatch does not print three megabytes of
            // data.
            EXPECT_TRUE(bytes.size() == plain.size() &&
                        std::memcmp(bytes.data(), plain.data(), plain.size()) == 0);
            // The count is 1 even in the damaged run, so the service is asked once although the
            // file had to be fetched twice.
            EXPECT_EQ(services->asyncLoads, worker ? 0 : 1);
            EXPECT_EQ(sink_->Contains("failed its SHA-256 check"), run == Run::LaterRunDamagedCopy);
            h->Release();
        }
    }
    BaseInfo::IsApproved(approved);
}

struct FaultCase {
    std::string name;
    std::string mode;
    // Bytes of each response that pass before the fault, counted from where that response starts
    // and not from the start of the file.
    uint64_t after;
    int count;  // 0: every request
    bool succeeds;
    // An empty string stands for a request without a range. The length of the list is also the
    // number of requests expected.
    std::vector<std::string> ranges;  // Range header of each request, in order
};
// GoogleTest finds this by argument lookup and uses it to describe the parameter; without it the
// raw bytes of the struct would be printed.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name << " (" << c.mode << " after " << c.after << " bytes, "
        << (c.count == 0 ? std::string("every request")
                         : std::to_string(c.count) + (c.count == 1 ? " request" : " requests"))
        << ")";
}

class HostFaultTest : public HostModeTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HostFaultTest, BigBundle) {
    const FaultCase& c = GetParam();
    // Changes a copy of the current settings, so the short retry delay from SetUp stays. The lower
    // time limit keeps the stalling cases quick, as each of their four tries has to run into it.
    auto s = pk::PackageSettings::Get();
    s.timeoutLimit = 1;
    pk::PackageSettings::Set(s);
    Server();
    auto pkg = PrepareHost();
    const auto& big = BuiltPackage::Get().BundleOf(kBig);
    // Armed after the package is prepared and for the big bundle alone, so version, manifest and
    // the other bundles arrive normally.
    Fault(big.file, c.mode, c.after, c.count);
    auto d = Download(pkg);
    const auto requests = HostRequests(big.file);
    // Must be fatal, because the loop below uses the request index on the list of expected ranges.
    ASSERT_EQ(requests.size(), c.ranges.size()) << nlohmann::json(requests).dump();
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i]["range"], c.ranges[i]) << i;
        // First and third try on the main URL, second and fourth on the fallback.
        EXPECT_EQ(requests[i]["params"].contains("fallback"), i % 2 == 1) << i;
    }
    // Holds for failed downloads too: progress reaches 1 when the work is over, so only the status
    // tells success from failure.
    EXPECT_EQ(d->Progress(), 1.0f);
    const fs::path file = CacheDir() / big.file;
    if (c.succeeds) {
        EXPECT_EQ(d->Status(), pk::OperationStatus::Succeeded) << d->Error();
        EXPECT_EQ(pk::Sha256OfFile(file.string()).value(), pk::ParseSha256(big.sha256).value());
    } else {
        EXPECT_EQ(d->Status(), pk::OperationStatus::Failed);
        EXPECT_NE(d->Error().find(big.file), std::string::npos) << d->Error();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(
            sink_->Contains("Downloader::BeginDownload(): " + big.file + " failed after 4 tries"));
    }
    // Corrupt bytes must not stay as a partial file, or the next try would resume on top of them
    // and fail its check again.
    if (c.mode == "flip") {
        EXPECT_FALSE(fs::exists(CacheDir() / (big.file + ".part")));
    }
}

const std::string kResume = "bytes=100000-";
// Each broken try adds 100000 bytes: the first leaves 0 to 99999, so the second asks from 100000,
// the third from 200000 and the fourth from 300000. When the fault hits once, the second request
// delivers the rest.
INSTANTIATE_TEST_SUITE_P(
    Faults, HostFaultTest,
    ::testing::Values(
        // Bytes that arrived before a transfer broke are kept and the next try resumes.
        FaultCase{
            "Stalled", "stall", 100000, 0, false, {"", kResume, "bytes=200000-", "bytes=300000-"}},
        FaultCase{
            "Dropped", "close", 100000, 0, false, {"", kResume, "bytes=200000-", "bytes=300000-"}},
        // A corrupted file fails its check at the end, is deleted, and each try starts over.
        FaultCase{"Corrupted", "flip", 5000, 0, false, {"", "", "", ""}},
        FaultCase{"NotFound", "404", 0, 0, false, {"", "", "", ""}},
        FaultCase{"ServerError", "500", 0, 0, false, {"", "", "", ""}},
        FaultCase{"DroppedOnce", "close", 100000, 1, true, {"", kResume}},
        FaultCase{"StalledOnce", "stall", 100000, 1, true, {"", kResume}},
        FaultCase{"CorruptedOnce", "flip", 5000, 1, true, {"", ""}}),
    [](const auto& info) { return info.param.name; });

// The child half of KilledDownloadResumes: downloads into the given folders until killed.
TEST_F(HostModeTest, KillChild) {
    const char* childDir = std::getenv("PKGTEST_CHILD_DIR");
    const char* url = std::getenv("PKGTEST_URL");
    // In an ordinary run of the whole program the variables are unset, and the test skips itself.
    if (!childDir || !url) GTEST_SKIP() << "runs only as the child of KilledDownloadResumes";
    dir_ = childDir;
    // Switches to the parent's folders. Its app folder holds the key that matches the parent's
    // host, and its data folder is the cache the parent watches and later resumes from.
    engine::Application::Configure(
        {(dir_ / "app").string(), (dir_ / "data").string(), engine::RuntimePlatform::LinuxPlayer});
    server_.reset();
    auto pkg = pk::PackageManager::CreatePackage(kPackage);
    auto remote = std::make_shared<TestRemote>(std::string(url) + "/" + kPackage);
    auto cache = pk::FileSystemParameters::CreateDefaultCacheFileSystemParameters(
        remote, std::make_shared<FileStreamDecryption>());
    pkg->InitializeAsync(pk::InitializeParameters::Host(std::nullopt, cache));
    auto ver = pkg->RequestPackageVersionAsync(false, 60);
    RunUntil([&] { return ver->IsDone(); });
    auto upd = pkg->UpdatePackageManifestAsync(ver->PackageVersion(), 60);
    RunUntil([&] { return upd->IsDone(); });
    auto d = pkg->CreateResourceDownloader(8, 3, 60);
    d->BeginDownload();
    RunUntil([&] { return d->IsDone(); }, 600);
    // Ends the process without TearDown, which would delete dir_, by now the parent's folder. The
    // parent would also notice this exit, as it requires a death by signal.
    std::_Exit(3);  // not reached while the parent kills in time
}

TEST_F(HostModeTest, KilledDownloadResumesWithoutFetchingFinishedFiles) {
    Server();
    const BuiltPackage& b = BuiltPackage::Get();
    const auto& big = b.BundleOf(kBig);
    // 1048576 bytes, a third of the big bundle.
    const uint64_t cut = 1 << 20;
    // The fault hits a single request, the child's first for this file. The request made after the
    // kill is then served in full.
    Fault(big.file, "stall", cut, 1);

    // The link leads to the running test program, so the child is the same build with another
    // filter.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string envDir = "PKGTEST_CHILD_DIR=" + dir_.string();
    std::string envUrl = "PKGTEST_URL=" + server_->Url();
    // The child is killed: what it makes in its TMPDIR lies in this test's folder.
    const fs::path childTmp = dir_ / "child-tmp";
    fs::create_directories(childTmp);
    std::vector<std::string> env;
    // The inherited TMPDIR is left out because a lookup may return the first of two entries with
    // the same name, and that would hide the one added below.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 7) != "TMPDIR=") env.emplace_back(*e);
    env.push_back(envDir);
    env.push_back(envUrl);
    env.push_back("TMPDIR=" + childTmp.string());
    std::vector<char*> envp;
    // The pointers refer into the strings of env, so env must not change from here until the child
    // is spawned. The list ends with a null pointer, as posix_spawn requires.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=HostModeTest.KillChild";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    // Kill it once every other bundle is finished and the big one holds `cut` bytes.
    auto ready = [&] {
        for (const auto& bundle : b.manifest.bundles) {
            if (bundle.file == big.file) continue;
            if (!fs::exists(CacheDir() / bundle.file)) return false;
        }
        std::error_code ec;
        // While the file does not exist, the call with an error code returns the largest value
        // instead of throwing, which differs from the cut and so means not ready.
        return fs::file_size(CacheDir() / (big.file + ".part"), ec) == cut;
    };
    // Waits about 20 seconds at most. The poll is short because the child gives up on the stalled
    // transfer after its time limit, and its next try would grow the file past the cut.
    for (int i = 0; i < 2000 && !ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ready());
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Proves that the kill ended the child. Had it finished by itself, there would be nothing to
    // resume.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_FALSE(fs::exists(CacheDir() / big.file));

    // Clears the child's requests from the log, so the counts below cover this process alone.
    server_->Http("DELETE", "/_debug/host/requests");
    auto pkg = PrepareHost();
    auto d = pkg->CreateResourceDownloader(8, 3, 60);
    // Only the big bundle is left; the finished files of the child are recognised in the cache.
    EXPECT_EQ(d->TotalDownloadCount(), 1);
    d->BeginDownload();
    ASSERT_TRUE(RunUntil([&] { return d->IsDone(); }, 60));
    ASSERT_EQ(d->Status(), pk::OperationStatus::Succeeded) << d->Error();
    const auto requests = HostRequests(big.file);
    ASSERT_EQ(requests.size(), 1u);
    // A single request from byte 1048576 onwards shows that the partial file survived the kill and
    // was not started over.
    EXPECT_EQ(requests[0]["range"], "bytes=" + std::to_string(cut) + "-");
    for (const auto& bundle : b.manifest.bundles) {
        if (bundle.file != big.file) {
            EXPECT_TRUE(HostRequests(bundle.file).empty()) << bundle.file;
        }
    }
    // The hash covers the whole file, so it also proves that the child's part and the resumed part
    // join without gap or overlap.
    EXPECT_EQ(pk::Sha256OfFile((CacheDir() / big.file).string()).value(),
              pk::ParseSha256(big.sha256).value());
}

TEST(DownloadCacheNames, OnlyPlainNamesAreFiles) {
    // "a.part" is refused because that ending marks the unfinished copy of a file named "a". The
    // last name contains a zero byte and needs its length given, or the string would end after
    // "a".
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ab12.bundle", true}, {"", false},
        {".", false},          {"..", false},
        {"../x", false},       {"a/b", false},
        {"a\\b", false},       {"x..y", false},
        {"a.part", false},     {std::string("a\0b", 3), false},
    };
    pk::DownloadCache cache("/tmp/none");
    for (const auto& [name, ok] : cases) {
        EXPECT_EQ(pk::DownloadCache::IsPlainName(name), ok) << name;
        if (!ok) {
            // The path function has to refuse the same names by itself, so a caller that skips the
            // name check still gets no path outside the cache folder.
            EXPECT_THROW(cache.PathOf(name), std::invalid_argument) << name;
        }
    }
}

}  // namespace
}  // namespace pkgtest
