// The update decision and the download queue on the virtual clock, with packages built by the
// pack tool and served by the devserver's hot-update host over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "core/BaseInfo.h"
#include "core/Errors.h"
#include "core/LoadMsg.h"
#include "core/LogCapture.h"
#include "core/MsgManager.h"
#include "packs/PackManager.h"
#include "queue/PackFixture.h"

// Reaches PackManager's stored answer (filled by the update check in the launcher).
class PackManagerTestPeer {
public:
    static void SetAnswer(PackManager& pm, std::optional<BaseStruct::BaseSystemInfo> answer) {
        pm.baseSystemInfo = std::move(answer);
    }
    // The batch being downloaded, or the last one.
    static std::vector<std::shared_ptr<engine::packages::Downloader>> Batch(const PackManager& pm) {
        return pm.oListperations.value_or(
            std::vector<std::shared_ptr<engine::packages::Downloader>>{});
    }
    // Queues a batch as CheckUpdateDown does, with the callback of a CheckUpdateDown call.
    static void Queue(PackManager& pm,
                      std::vector<std::shared_ptr<engine::packages::Downloader>> batch,
                      std::vector<std::string> names, int32_t tag,
                      std::function<void(bool)> callback) {
        pm.mPackTag = tag;
        pm.mCallComplate = std::move(callback);
        pm.resourceDownloaderOperations.push_back(std::move(batch));
        pm.queuedPackageNames.push_back(std::move(names));
    }
};

namespace {

struct Message {
    int64_t frame;
    int32_t tag;
    float progress;
    std::vector<float> parts;  // each downloader's progress when the message was published
};
std::vector<Message>* gMessages = nullptr;
const PackManager* gPackManager = nullptr;  // whose batch the messages describe
void OnLoad(const LoadMsg& m) {
    if (!gMessages) return;
    std::vector<float> parts;
    if (gPackManager)
        for (const auto& d : PackManagerTestPeer::Batch(*gPackManager))
            parts.push_back(d->Progress());
    gMessages->push_back({engine::FrameLoop::Instance().FrameCount(), m.Tag, m.Progress, parts});
}

class QueueTest : public LogCaptureTest {
protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        Loop().ResetClock();
        queuetest::ConfigureApp(engine::RuntimePlatform::Android);
        BaseInfo::PlayMode(engine::packages::PlayMode::Host);
        BaseInfo::IsApproved(true);
        const auto& packs = queuetest::Packages::Get();
        queuetest::WriteFile(packs.root / "server.json",
                             R"({"aesKey": "0123456789abcdef", "aesIV": "fedcba9876543210"})");
        server_.emplace(std::vector<std::string>{
            "--settings", (packs.root / "server.json").string(), "--packages", packs.out.string()});
        pm_.hostUrl = server_->Url();
        gMessages = &messages_;
        gPackManager = &pm_;
        MsgManager::Subscribe<LoadMsg>(&OnLoad);
    }
    void TearDown() override {
        MsgManager::Unsubscribe<LoadMsg>(&OnLoad);
        gMessages = nullptr;
        gPackManager = nullptr;
        server_.reset();
        Loop().ResetClock();
        LogCaptureTest::TearDown();
    }
    static engine::FrameLoop& Loop() { return engine::FrameLoop::Instance(); }

    template <class T>
    T Await(engine::Task<T>& task) {
        Loop().RunUntil([&] { return task.IsCompleted(); }, 30);
        return task.Result();
    }
    // One frame of the boot object: the update step's call of PackManager::Update first.
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            pm_.Update();
            Loop().RunFrames(1);
        }
    }
    // Frames until `pred` holds (at most 30 s of loop time).
    bool FramesUntil(const std::function<bool()>& pred) {
        for (int i = 0; i < 3000 && !pred(); ++i) {
            pm_.Update();
            Loop().RunFrames(1, 0.01);
        }
        return pred();
    }
    static BaseStruct::BaseSystemInfo Answer(std::optional<std::string> verA) {
        BaseStruct::BaseSystemInfo a;
        a.packs.emplace();
        BaseStruct::PackSingle s;
        s.ver = std::move(verA);
        s.name = "QueueA";
        a.packs->push_back(s);
        return a;
    }

    std::optional<DevServerProcess> server_;
    PackManager pm_;
    std::vector<Message> messages_;
    std::vector<std::pair<int64_t, bool>> calls_;
    std::function<void(bool)> Callback() {
        return [this](bool v) { calls_.push_back({Loop().FrameCount(), v}); };
    }
};

TEST_F(QueueTest, BatchOfTwoGivesZeroHalfAndOneAndCompletesInTheFrameOfOne) {
    auto check = pm_.CheckUpdateDown(7, Callback(), {"QueueA", "QueueB"});
    ASSERT_TRUE(Await(check));
    EXPECT_TRUE(pm_.IsNeedUpdate);
    EXPECT_TRUE(sink_->Contains("需要更新"));
    Frames(3);
    EXPECT_TRUE(messages_.empty());  // gate closed
    pm_.StartUpdate(true);
    ASSERT_TRUE(FramesUntil([&] { return !calls_.empty(); }));
    ASSERT_FALSE(messages_.empty());
    // The bytes move on transfer threads, so which values a frame sees varies; each message is
    // the mean of that moment, and one shows the first downloader finished and the second not.
    EXPECT_EQ(messages_.front().parts.at(0), messages_.front().progress * 2);
    EXPECT_EQ(messages_.front().parts.at(1), 0.0f) << "the second has not begun";
    bool half = false;
    for (size_t i = 0; i < messages_.size(); ++i) {
        const Message& m = messages_[i];
        EXPECT_EQ(m.tag, 7);
        ASSERT_EQ(m.parts.size(), 2u);
        EXPECT_EQ(m.progress, static_cast<float>(double(m.parts[0]) + double(m.parts[1])) / 2.0f);
        if (i > 0) {
            EXPECT_GE(m.progress, messages_[i - 1].progress);
        }
        half = half || (m.parts[0] == 1.0f && m.parts[1] < 1.0f && m.progress >= 0.5f);
    }
    EXPECT_TRUE(half);
    EXPECT_EQ(messages_.back().progress, 1.0f);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_TRUE(calls_[0].second);
    EXPECT_EQ(calls_[0].first, messages_.back().frame);
    EXPECT_EQ(std::count_if(messages_.begin(), messages_.end(),
                            [](auto& m) { return m.progress == 1.0f; }),
              1);
    EXPECT_TRUE(sink_->Contains("需要下载的个数：1"));
    EXPECT_TRUE(sink_->Contains("下载完成"));
    // Idle again: nothing more is published or completed.
    const size_t count = messages_.size();
    Frames(3);
    EXPECT_EQ(messages_.size(), count);
    EXPECT_EQ(calls_.size(), 1u);
}

// A downloader that fails all its tries counts as finished: the next one still runs and the
// batch completes, but with false, a failure line instead of "下载完成" and the cause in
// DownloadError. Checking again prepares the package even though its version is current,
// fetches what is missing and completes with true.
TEST_F(QueueTest, FailedDownloaderCompletesTheBatchWithFalseAndSaysWhy) {
    const auto& packs = queuetest::Packages::Get();
    const auto manifest =
        nlohmann::json::parse(queuetest::ReadFile(packs.out / "QueueA" / "QueueA_1.0.0.manifest"));
    ASSERT_FALSE(manifest["bundles"].empty());
    const std::string file = manifest["bundles"][0]["file"];
    const auto set = server_->Http("POST", "/_debug/host/faults",
                                   nlohmann::json{{"file", file}, {"mode", "404"}}.dump());
    ASSERT_EQ(set.status, 200) << set.body;

    auto check = pm_.CheckUpdateDown(7, Callback(), {"QueueA", "QueueB"});
    ASSERT_TRUE(Await(check));
    pm_.StartUpdate(true);
    ASSERT_TRUE(FramesUntil([&] { return !calls_.empty(); }));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_FALSE(calls_[0].second);
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back().progress, 1.0f);
    EXPECT_EQ(calls_[0].first, messages_.back().frame);
    EXPECT_TRUE(sink_->Contains("Downloader::BeginDownload(): " + file + " failed after 4 tries"));
    EXPECT_FALSE(sink_->Contains("下载完成"));
    const std::string why = pm_.DownloadError();
    EXPECT_EQ(
        why.rfind("QueueA: Downloader::BeginDownload(): " + file + " failed after 4 tries: ", 0),
        0u)
        << why;
    EXPECT_EQ(why.find("QueueB"), std::string::npos) << why;
    // The cause carries the host's error answer: escaped in the log line.
    EXPECT_TRUE(
        sink_->Contains("PackManager::Update(): the download failed: " + engine::OutsideText(why)));

    const auto batch = PackManagerTestPeer::Batch(pm_);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0]->Status(), engine::packages::OperationStatus::Failed);
    EXPECT_EQ(batch[1]->Status(), engine::packages::OperationStatus::Succeeded)
        << batch[1]->Error();
    // Idle again: a failed batch is not completed a second time.
    Frames(3);
    EXPECT_EQ(calls_.size(), 1u);

    // The host serves the file again: a new check fetches only what is missing.
    ASSERT_EQ(server_
                  ->Http("POST", "/_debug/host/faults",
                         nlohmann::json{{"file", file}, {"mode", "none"}}.dump())
                  .status,
              200);
    calls_.clear();
    // QueueA's version is current, but its last download failed: it is prepared all the same.
    PackManagerTestPeer::SetAnswer(pm_, Answer("1.0.0"));
    auto again = pm_.CheckUpdateDown(7, Callback(), {"QueueA", "QueueB"});
    EXPECT_TRUE(pm_.DownloadError().empty()) << "a new decision forgets the last failure";
    ASSERT_TRUE(Await(again));
    ASSERT_TRUE(FramesUntil([&] { return !calls_.empty(); }));
    EXPECT_TRUE(calls_[0].second);
    EXPECT_TRUE(pm_.DownloadError().empty());
    const auto retried = PackManagerTestPeer::Batch(pm_);
    ASSERT_EQ(retried.size(), 1u) << "QueueB is complete";
    EXPECT_LE(retried[0]->TotalDownloadCount(), batch[0]->TotalDownloadCount());
    EXPECT_TRUE(sink_->Contains("the last download of QueueA failed; preparing it again"));

    // Complete now: a current version is skipped again.
    sink_->Clear();
    auto current = pm_.CheckUpdateDown(7, Callback(), {"QueueA"});
    EXPECT_FALSE(Await(current));
    EXPECT_EQ(sink_->Texts(), std::vector<std::string>{"不需要更新"});
}

TEST_F(QueueTest, GateClosedDuringDownloadCompletesInTheFirstFrameAfterReopening) {
    auto check = pm_.CheckUpdateDown(7, Callback(), {"QueueA", "QueueB"});
    ASSERT_TRUE(Await(check));
    pm_.StartUpdate(true);
    Frames(1);
    ASSERT_EQ(messages_.size(), 1u);
    pm_.StopUpdate(false);
    Frames(300);  // the download flow goes on behind the closed gate
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(calls_.empty());
    pm_.StartUpdate(true);
    Frames(1);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_.back().progress, 1.0f);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_TRUE(calls_[0].second);
}

TEST_F(QueueTest, SecondCheckDuringDownloadTakesOverTheCallback) {
    int first = 0;
    std::vector<bool> second;
    auto a = pm_.CheckUpdateDown(1, [&](bool) { ++first; }, {"QueueA"});
    ASSERT_TRUE(Await(a));
    pm_.StartUpdate(true);
    Frames(1);
    auto b = pm_.CheckUpdateDown(2, [&](bool v) { second.push_back(v); }, {"QueueB"});
    ASSERT_TRUE(FramesUntil([&] { return second.size() == 2; }));
    EXPECT_TRUE(b.Result());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, (std::vector<bool>{true, true}));
    EXPECT_EQ(messages_.back().tag, 2);
}

// After a finished download: an equal version is skipped without a log, a differing one is
// prepared again (its files are cached by now, so nothing is fetched).
TEST_F(QueueTest, VersionComparisonWithTheStoredAnswer) {
    auto first = pm_.CheckUpdateDown(7, Callback(), {"QueueA"});
    ASSERT_TRUE(Await(first));
    pm_.StartUpdate(true);
    ASSERT_TRUE(FramesUntil([&] { return !calls_.empty(); }));
    calls_.clear();

    PackManagerTestPeer::SetAnswer(pm_, Answer("1.0.0"));
    sink_->Clear();
    bool resultDoneAtCallback = true;
    engine::Task<bool>* pending = nullptr;
    auto equal = pm_.CheckUpdateDown(8,
                                     [&](bool v) {
                                         calls_.push_back({0, v});
                                         resultDoneAtCallback = pending && pending->IsCompleted();
                                     },
                                     {"QueueA"});
    pending = &equal;
    ASSERT_TRUE(equal.IsCompleted());  // nothing to wait for
    EXPECT_FALSE(equal.Result());
    EXPECT_FALSE(resultDoneAtCallback);
    EXPECT_EQ(sink_->Texts(), std::vector<std::string>{"不需要更新"});
    EXPECT_FALSE(pm_.IsNeedUpdate);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_FALSE(calls_[0].second);

    PackManagerTestPeer::SetAnswer(pm_, Answer("2.0.0"));
    sink_->Clear();
    auto differs = pm_.CheckUpdateDown(8, Callback(), {"QueueA"});
    EXPECT_FALSE(Await(differs));
    const auto texts = sink_->Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "2.0.0");
    EXPECT_EQ(texts[2], "重新初始化！");
    EXPECT_TRUE(texts[3].rfind("检测更新耗时：", 0) == 0);
    EXPECT_NE(texts[3].find('.'), std::string::npos);  // milliseconds with their fraction
    EXPECT_TRUE(sink_->Contains(">>>>>>> Update -V is OK : 1.0.0"));  // prepared again
    EXPECT_EQ(texts.back(), "不需要更新");

    // No entry for the package: prepared to ask its host, with a warning that says so.
    PackManagerTestPeer::SetAnswer(pm_, std::nullopt);
    sink_->Clear();
    auto noAnswer = pm_.CheckUpdateDown(8, Callback(), {"QueueA"});
    EXPECT_FALSE(Await(noAnswer));
    EXPECT_TRUE(sink_->Contains("the update answer has no version for QueueA"));
    EXPECT_TRUE(sink_->Contains(">>>>>>> Update -V is OK : 1.0.0"));
}

TEST_F(QueueTest, DuplicatePacksEntryFaultsWithoutQueueingOrCallback) {
    auto first = pm_.CheckUpdateDown(7, Callback(), {"QueueA"});
    ASSERT_TRUE(Await(first));
    auto answer = Answer("1.0.0");
    answer.packs->push_back(answer.packs->front());
    PackManagerTestPeer::SetAnswer(pm_, answer);
    calls_.clear();
    auto dup = pm_.CheckUpdateDown(7, Callback(), {"QueueA"});
    ASSERT_TRUE(dup.IsFaulted());
    EXPECT_THROW(dup.Result(), InvalidOperationError);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(pm_.IsNeedUpdate);  // unchanged
}

TEST_F(QueueTest, DownloadOutOfTurnDoesNothing) {
    pm_.Download();
    EXPECT_TRUE(sink_->Contains("PackManager::Download(): no batch is queued"));
    auto a = pm_.CheckUpdateDown(7, Callback(), {"QueueA"});
    ASSERT_TRUE(Await(a));
    auto b = pm_.CheckUpdateDown(7, Callback(), {"QueueB"});
    ASSERT_TRUE(Await(b));
    pm_.Download();
    pm_.Download();  // refused: batches never run side by side
    EXPECT_TRUE(sink_->Contains("PackManager::Download(): a batch is being downloaded"));
    EXPECT_EQ(sink_->Count("需要下载的个数：2"), 1u);
    pm_.StartUpdate(true);
    ASSERT_TRUE(FramesUntil([&] { return calls_.size() == 2; }));
}

// ---- batches of many downloaders, on files that the test finishes ----

// A try that finishes at once, or (the held file) stays one byte short until the test ends it.
class TestFetch : public engine::packages::FetchTry {
public:
    explicit TestFetch(uint64_t size, bool held) : size_(size), held_(held) {}
    bool Poll() override { return !held_; }
    bool Succeeded() const override { return !held_ && error_.empty(); }
    const std::string& Error() const override { return error_; }
    uint64_t Received() const override { return held_ ? size_ - 1 : size_; }
    bool InFlight() const override { return false; }
    void Abort() override {}
    void End(std::string error) {
        error_ = std::move(error);
        held_ = false;
    }

private:
    uint64_t size_;
    bool held_;
    std::string error_;
};

class TestStore : public engine::packages::FileStore {
public:
    std::shared_ptr<TestFetch> held;
    std::string heldName;
    std::shared_ptr<engine::packages::FetchTry> Fetch(const engine::packages::DownloadFile& file,
                                                      const std::string&, double) override {
        auto fetch = std::make_shared<TestFetch>(file.check.size, file.name == heldName);
        if (file.name == heldName) held = fetch;
        return fetch;
    }
    bool Holds(const engine::packages::DownloadFile&) const override { return false; }
};

struct ManyRow {
    int downloaders;
    bool lastFails;
};
static void PrintTo(const ManyRow& r, std::ostream* os) {
    *os << r.downloaders << " downloaders, last " << (r.lastFails ? "fails" : "succeeds");
}

class ManyDownloadersTest : public LogCaptureTest, public ::testing::WithParamInterface<ManyRow> {
protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        engine::FrameLoop::Instance().ResetClock();
        gMessages = &messages_;
        MsgManager::Subscribe<LoadMsg>(&OnLoad);
    }
    void TearDown() override {
        MsgManager::Unsubscribe<LoadMsg>(&OnLoad);
        gMessages = nullptr;
        engine::FrameLoop::Instance().ResetClock();
        LogCaptureTest::TearDown();
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            pm_.Update();
            engine::FrameLoop::Instance().RunFrames(1);
        }
    }
    PackManager pm_;
    std::vector<Message> messages_;
};

// The batch completes when its last downloader is done, not when the float mean first reads 1
// (from 33 downloaders on, a last one one byte short rounds away); the published value is the
// mean as computed.
TEST_P(ManyDownloadersTest, CompletesOnlyOnceEveryDownloaderIsDone) {
    const ManyRow row = GetParam();
    constexpr uint64_t kSize = 10'000'000;  // one byte short: 0.9999999, capped to 0.999999
    auto store = std::make_shared<TestStore>();
    store->heldName = "file" + std::to_string(row.downloaders - 1);
    std::vector<std::shared_ptr<engine::packages::Downloader>> batch;
    std::vector<std::string> names;
    for (int i = 0; i < row.downloaders; ++i) {
        engine::packages::DownloadFile f;
        f.name = "file" + std::to_string(i);
        f.check.size = kSize;
        batch.push_back(std::make_shared<engine::packages::Downloader>(
            store, std::vector<engine::packages::DownloadFile>{f}, 1, 0, 60));
        names.push_back("Pack" + std::to_string(i));
    }
    std::vector<bool> calls;
    PackManagerTestPeer::Queue(pm_, batch, names, 5, [&](bool ok) { calls.push_back(ok); });
    pm_.StartUpdate(true);
    Frames(row.downloaders + 5);
    ASSERT_NE(store->held, nullptr) << "the last downloader runs";
    ASSERT_FALSE(batch.back()->IsDone());
    EXPECT_TRUE(calls.empty()) << "completed while the last downloader still runs";
    EXPECT_FALSE(sink_->Contains("下载完成"));
    double sum = 0;
    for (const auto& d : batch) sum += d->Progress();
    const float mean = static_cast<float>(sum) / static_cast<float>(row.downloaders);
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back().progress, mean);
    EXPECT_EQ(messages_.back().tag, 5);

    store->held->End(row.lastFails ? "the host went away" : "");
    Frames(2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], !row.lastFails);
    EXPECT_EQ(messages_.back().progress, 1.0f);
    EXPECT_EQ(sink_->Contains("下载完成"), !row.lastFails);
    const std::string last =
        "Pack" + std::to_string(row.downloaders - 1) +
        ": Downloader::BeginDownload(): " + store->heldName +
        " failed after 1 tries: the host went away; check the network and the host";
    EXPECT_EQ(pm_.DownloadError(), row.lastFails ? last : "");
}

INSTANTIATE_TEST_SUITE_P(Batches, ManyDownloadersTest,
                         ::testing::Values(ManyRow{2, false}, ManyRow{33, false},
                                           ManyRow{40, false}, ManyRow{40, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.downloaders) +
                                    (info.param.lastFails ? "_LastFails" : "_AllSucceed");
                         });

}  // namespace
