// Faults end to end: the real launcher program against the devserver's fault modes and the demo
// packages. Every fault ends with a log line that says what failed, a non-zero exit code where
// start-up cannot finish, and no file in the download cache that differs from the manifest.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "FaultFixture.h"

using boottest::DemoPackages;
using faulttest::FaultProcess;
using faulttest::HostBundle;
using faulttest::LauncherRun;
namespace fs = std::filesystem;

namespace {

// An upper bound for a run whose start-up fails: the launcher exits once it has (--exit-on-stop).
constexpr double kFailingRun = 30;

const std::string kRequestFailed = "请求更新失败！";
const std::string kDownloaderLine = "Downloader::BeginDownload(): ";
const std::string kDownloadNotice = "The game's files could not be downloaded (DefaultPackage: ";

std::vector<std::string> LinesWith(const LauncherRun& run, const std::string& text) {
    std::vector<std::string> out;
    for (const auto& l : run.Lines())
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}

}  // namespace

// Down at start, up later on the same port: the check retries every 2 s and start-up completes.
TEST_F(FaultProcess, CentralServerDownAtStartComingUpLaterCompletesStartUp) {
    StartServer({"--guide", "true"});
    const std::string port = std::to_string(server_->Port());
    const std::string url = server_->Url() + "/check/update";
    server_.reset();  // Config points at a port where nothing listens now

    StartLauncher("android", 60);
    ASSERT_TRUE(WaitFor([&] {
        const std::string log = LogSoFar();
        size_t n = 0;
        for (size_t at = log.find(kRequestFailed); at != std::string::npos;
             at = log.find(kRequestFailed, at + 1))
            ++n;
        return n >= 2;
    })) << LogSoFar();
    ASSERT_TRUE(LauncherRunning()) << "the check keeps trying while the server is down";
    StartServer({"--guide", "true", "--port", port});

    const LauncherRun run = WaitLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(run.Entered()) << run.log;
    const auto failures = LinesWith(run, kRequestFailed);
    ASSERT_GE(failures.size(), 2u);
    for (const auto& f : failures) {
        EXPECT_EQ(f.rfind(kRequestFailed + "POST " + url + " failed: ", 0), 0u)
            << "names the server: " << f;
    }
    EXPECT_EQ(server_->Requests().size(), 1u) << "one request reached the server once it was up";
}

// Bad answers of the central server: each is retried, and the first good answer completes start-up.
struct BadAnswer {
    const char* mode;
    std::string failure;  // in each failure line, after the URL
};
static void PrintTo(const BadAnswer& c, std::ostream* os) {
    *os << c.mode;
}

class BadAnswerTest : public FaultProcess, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(BadAnswerTest, IsRetriedUntilAGoodOne) {
    const BadAnswer& c = GetParam();
    StartServer({"--guide", "true", "--fault", c.mode, "--fail-first", "2"});
    const std::string url = server_->Url() + "/check/update";
    const LauncherRun run = RunLauncher("android");
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(run.Entered()) << run.log;
    const auto failures = LinesWith(run, kRequestFailed);
    ASSERT_EQ(failures.size(), 2u) << run.log;
    for (const auto& f : failures)
        EXPECT_EQ(f.rfind(kRequestFailed + "POST " + url + c.failure, 0), 0u) << f;
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["plain"], requests[0]["plain"]) << "a retry sends the same parameters";
}

INSTANTIATE_TEST_SUITE_P(
    CentralServer, BadAnswerTest,
    ::testing::Values(
        BadAnswer{"http500", " failed: HTTP 500"},
        // headers promise a body that never comes
        BadAnswer{"close", " failed: transfer closed"},
        BadAnswer{
            "garbage",
            ": the answer cannot be decoded: BaseNetTool::DecodeAES(): the text is not Base64"}),
    [](const auto& info) { return boottest::TestName(info.param.mode); });

// A bundle file that the hot-update host drops, corrupts or refuses on every try: the downloader
// tries it four times (main URL, fallback, main, fallback; the boot flow gives the same root for
// both), then finishes failed. The batch completes with false: no code is loaded, a notice
// names the file and the cause, and the run exits 3. The same fault on the first try only is
// retried and the game is entered.
struct BundleFault {
    const char* name;
    std::string bundle;
    std::string mode;
    uint64_t after;
    int count;                        // 0: every request
    std::vector<std::string> ranges;  // Range header of each request for the file
    std::string lastFailure;          // in the downloader's line; empty: the game is entered
};
static void PrintTo(const BundleFault& c, std::ostream* os) {
    *os << c.name;
}

class BundleFaultTest : public FaultProcess, public ::testing::WithParamInterface<BundleFault> {};

TEST_P(BundleFaultTest, IsRetriedThenFailsTheDownloadWithANotice) {
    const BundleFault& c = GetParam();
    const HostBundle bundle = Bundle(c.bundle);
    StartServer({"--guide", "true"});
    HostFault(bundle.file, c.mode, c.after, c.count);
    const LauncherRun run = RunLauncher("android", 60);

    EXPECT_EQ(RangesOf(bundle.file), c.ranges);
    EXPECT_EQ(run.Count("complate 1001"), 1)
        << "a failed downloader counts as finished: " << run.log;
    EXPECT_TRUE(CorruptCacheFiles().empty())
        << "a file under its final name always matches the manifest";
    if (c.mode == "flip") EXPECT_FALSE(fs::exists(CacheDir() / (bundle.file + ".part")));
    if (c.lastFailure.empty()) {
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_TRUE(run.Entered()) << run.log;
        EXPECT_TRUE(CachedIntact(bundle));
        EXPECT_EQ(LinesWith(run, "try 1 of " + bundle.file + " failed, trying again: ").size(), 1u)
            << run.log;
        return;
    }
    EXPECT_EQ(run.exitCode, 3) << run.log;
    EXPECT_FALSE(run.Has("enter game"));
    EXPECT_FALSE(run.DemoCodeRan());
    EXPECT_FALSE(run.Has("******************** start loading codes..."))
        << "no code is loaded: " << run.log;
    EXPECT_FALSE(run.Has("Unhandled failure")) << run.log;
    const std::string failedLine = kDownloaderLine + bundle.file + " failed after 4 tries: ";
    const auto failed = LinesWith(run, failedLine);
    ASSERT_EQ(failed.size(), 3u) << "the downloader's line, the queue's and the notice: "
                                 << run.log;
    EXPECT_NE(failed[0].find(c.lastFailure), std::string::npos) << failed[0];
    EXPECT_EQ(run.LastEntry().rfind(kDownloadNotice + failedLine, 0), 0u) << run.log;
    EXPECT_FALSE(fs::exists(CacheDir() / bundle.file));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BundleFaultTest,
    ::testing::Values(
        // Bytes that arrived before the connection dropped are kept; each try resumes.
        BundleFault{"dropped",
                    "code_HotfixBaseCode_dll",
                    "close",
                    32768,
                    0,
                    {"", "bytes=32768-", "bytes=65536-", "bytes=98304-"},
                    "failed: "},
        // A corrupted file fails its check, is deleted, and each try starts over.
        BundleFault{"corrupted", "aot", "flip", 100, 0, {"", "", "", ""}, "failed its check: "},
        BundleFault{
            "server error", "code_HotfixBaseCode_dll", "500", 0, 0, {"", "", "", ""}, "HTTP 500"},
        BundleFault{"refused", "aot", "404", 0, 0, {"", "", "", ""}, "HTTP 404"},
        BundleFault{
            "dropped once", "code_HotfixBaseCode_dll", "close", 32768, 1, {"", "bytes=32768-"}, ""},
        BundleFault{"corrupted once", "aot", "flip", 100, 1, {"", ""}, ""}),
    [](const auto& info) { return boottest::TestName(info.param.name); });

// Killed with SIGKILL while a bundle is half fetched, then started again with the same data
// folder: finished files are kept, the partial file is resumed, and the game is entered. Partial
// bytes that differ from the file (a torn write) fail the check at the end and the file is
// fetched again whole: they are never loaded.
TEST_F(FaultProcess, KilledDuringADownloadTheNextRunResumesAndEnters) {
    struct Case {
        const char* name;
        bool tornPart;
        std::vector<std::string> ranges;  // of the second run, for the half-fetched file
    };
    const std::vector<HostBundle> bundles = Bundles();
    ASSERT_FALSE(bundles.empty());
    const HostBundle big =
        *std::max_element(bundles.begin(), bundles.end(),
                          [](const HostBundle& a, const HostBundle& b) { return a.size < b.size; });
    const uint64_t cut = big.size / 2;
    const std::string resume = "bytes=" + std::to_string(cut) + "-";
    const std::vector<Case> cases = {
        {"resumed", false, {resume}},
        {"torn partial file", true, {resume, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(DataDir());
        StartServer({"--guide", "true"});
        HostFault(big.file, "stall", cut, 1);
        StartLauncher("android", 60);
        const fs::path part = CacheDir() / (big.file + ".part");
        auto ready = [&] {
            for (const auto& b : bundles)
                if (b.file != big.file && !fs::exists(CacheDir() / b.file)) return false;
            std::error_code ec;
            return fs::file_size(part, ec) == cut;
        };
        ASSERT_TRUE(WaitFor(ready)) << LogSoFar();
        KillLauncher();
        EXPECT_FALSE(fs::exists(CacheDir() / big.file));
        EXPECT_TRUE(CorruptCacheFiles().empty());
        if (c.tornPart) {
            std::fstream f(part, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(static_cast<std::streamoff>(cut / 2));
            const char byte = static_cast<char>(f.get());
            f.seekp(static_cast<std::streamoff>(cut / 2));
            f.put(static_cast<char>(~byte));
        }

        ClearHostRequests();
        const LauncherRun run = RunLauncher("android");
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_TRUE(run.Entered()) << run.log;
        EXPECT_EQ(RangesOf(big.file), c.ranges);
        for (const auto& b : bundles) {
            if (b.file != big.file)
                EXPECT_TRUE(RangesOf(b.file).empty()) << "finished files are kept: " << b.name;
            EXPECT_TRUE(CachedIntact(b)) << b.name;
        }
        EXPECT_FALSE(fs::exists(part));
        if (c.tornPart) EXPECT_EQ(LinesWith(run, "failed its check").size(), 1u) << run.log;
    }
}

// A cache on a full disk: the downloader fails with the folder's path and the system's reason,
// which the notice shows; the file whose write failed leaves nothing behind, and the code is not
// loaded (exit 3). Once there is room, the next run completes from what was kept.
TEST_F(FaultProcess, FullDiskFailsTheDownloadNamingTheFolderAndTheNextRunCompletes) {
    // 64 KiB: the preferences fit, the code bundle (about 200 KiB) cannot.
    const std::string why = MountTmpfs(DataDir(), "size=64k,mode=0755");
    if (!why.empty()) GTEST_SKIP() << why;
    StartServer({"--guide", "true"});
    const LauncherRun full = RunLauncher("android", kFailingRun);
    EXPECT_EQ(full.exitCode, 3) << full.log;
    EXPECT_FALSE(full.Has("enter game"));
    // A full disk is this machine's fault: not tried again.
    const auto failed = LinesWith(full, " failed after 1 tries: ");
    ASSERT_EQ(failed.size(), 3u) << "the downloader's line, the queue's and the notice: "
                                 << full.log;
    EXPECT_FALSE(full.Has("trying again: ")) << full.log;
    EXPECT_EQ(failed[0].rfind(kDownloaderLine, 0), 0u) << failed[0];
    EXPECT_NE(failed[0].find("cannot write " + CacheDir().string() + "/"), std::string::npos)
        << failed[0];
    EXPECT_NE(failed[0].find("No space left on device"), std::string::npos) << failed[0];
    EXPECT_EQ(full.LastEntry().rfind(kDownloadNotice, 0), 0u) << full.log;
    EXPECT_NE(full.LastEntry().find("No space left on device"), std::string::npos) << full.log;
    EXPECT_FALSE(full.Has("start loading codes")) << full.log;
    EXPECT_TRUE(CorruptCacheFiles().empty());
    // The file that failed its write has no partial file; a partial file of a transfer that was
    // stopped holds exactly the first bytes of its file, for the next run to resume.
    const std::string failedFile =
        failed[0].substr(kDownloaderLine.size(),
                         failed[0].find(' ', kDownloaderLine.size()) - kDownloaderLine.size());
    EXPECT_FALSE(fs::exists(CacheDir() / (failedFile + ".part"))) << failedFile;
    for (const auto& b : Bundles()) {
        const fs::path part = CacheDir() / (b.file + ".part");
        if (!fs::exists(part)) continue;
        const std::string have = boottest::ReadFile(part);
        const std::string real =
            boottest::ReadFile(DemoPackages::Get().root / "host" / "DefaultPackage" / b.file);
        EXPECT_EQ(real.compare(0, have.size(), have), 0)
            << b.name << ": a partial file is a prefix of its file";
    }

    const std::string grow = RemountTmpfs(DataDir(), "size=64m");
    ASSERT_TRUE(grow.empty()) << grow;
    const LauncherRun roomy = RunLauncher("android");
    EXPECT_EQ(roomy.exitCode, 0) << roomy.log;
    EXPECT_TRUE(roomy.Entered()) << roomy.log;
    for (const auto& b : Bundles()) EXPECT_TRUE(CachedIntact(b)) << b.name;
}

// A read-only data folder (a read-only mount: as root, file modes do not stop writes): the
// package's initialisation fails naming the cache folder and the reason, the notice and the
// last log line say so, and the run exits 3.
TEST_F(FaultProcess, ReadOnlyDataFolderFailsWithAnErrorNamingTheCacheFolder) {
    const std::string why = MountTmpfs(DataDir(), "size=1m", MS_RDONLY);
    if (!why.empty()) GTEST_SKIP() << why;
    StartServer({"--guide", "true"});
    const LauncherRun run = RunLauncher("android", kFailingRun);
    EXPECT_EQ(run.exitCode, 3) << run.log;
    EXPECT_FALSE(run.Has("enter game"));
    EXPECT_TRUE(run.Has(
        "initial is error：ResourcePackage::InitializeAsync(): cannot create the cache folder " +
        CacheDir().string() + ": Read-only file system"))
        << run.log;
    EXPECT_EQ(run.LastEntry().rfind(
                  "The game's files could not be prepared (DefaultPackage: the package could not "
                  "be set up: ResourcePackage::InitializeAsync(): cannot create the cache folder " +
                      CacheDir().string() + ": Read-only file system",
                  0),
              0u)
        << run.log;
    EXPECT_TRUE(fs::is_empty(DataDir()));
}

// A server that writes launcher lines and terminal escapes into its texts: the notice's text, the
// decrypted answer and the body of an error answer each stay inside the one line that carries
// them, escaped, so none of them stands as a line of its own.
TEST_F(FaultProcess, ServerTextNeverStandsAsALogLineOfItsOwn) {
    const std::string text =
        "maintenance\n[info] Entry done >>>> enter game !\n[info] DemoEntry: the game code "
        "runs\x1b[2J";
    std::string query;  // `text` as a query value
    for (unsigned char c : text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        if (std::isalnum(c))
            query += static_cast<char>(c);
        else
            query += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    struct Case {
        const char* name;
        std::vector<std::string> server;
        std::string centerPath;  // the rest of "centerUrl" after the server's address
    };
    for (const Case& c : {Case{"notice and answer", {"--code", "3", "--msg", text}, "/"},
                          Case{"error body", {}, "/_debug/status/500?body=" + query + "&to="}}) {
        SCOPED_TRACE(c.name);
        StartServer(c.server);
        ::SetCenterUrl(app_, server_->Url() + c.centerPath);
        const LauncherRun run = RunLauncher("android", 4);
        EXPECT_FALSE(run.Entered()) << run.log;
        EXPECT_EQ(run.log.find('\x1b'), std::string::npos) << run.log;
        std::istringstream lines(run.log);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(line.starts_with("[info] Entry done") ||
                         line.starts_with("[info] DemoEntry"))
                << line;
        EXPECT_TRUE(
            run.Has("maintenance\\n[info] Entry done >>>> enter game !\\n[info] DemoEntry: "
                    "the game code runs\\x1b[2J"))
            << run.log;
    }
}
