// The update decision and the download queue on the virtual clock, with packages built by the
// pack tool and served by the devserver's hot-update host over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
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
        return pm.oListperations.value_or(std::vector<std::shared_ptr<engine::packages::Downloader>>{});
    }
};

namespace {

struct Message {
    int64_t frame;
    int32_t tag;
    float progress;
};
std::vector<Message>* gMessages = nullptr;
void OnLoad(const LoadMsg& m) {
    if (gMessages) gMessages->push_back({engine::FrameLoop::Instance().FrameCount(), m.Tag, m.Progress});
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
        server_.emplace(std::vector<std::string>{"--settings", (packs.root / "server.json").string(),
                                                 "--packages", packs.out.string()});
        pm_.hostUrl = server_->Url();
        gMessages = &messages_;
        MsgManager::Subscribe<LoadMsg>(&OnLoad);
    }
    void TearDown() override {
        MsgManager::Unsubscribe<LoadMsg>(&OnLoad);
        gMessages = nullptr;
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
    EXPECT_EQ(messages_.front().progress, 0.0f);
    bool half = false;
    for (size_t i = 0; i < messages_.size(); ++i) {
        EXPECT_EQ(messages_[i].tag, 7);
        if (i > 0) {
            EXPECT_GE(messages_[i].progress, messages_[i - 1].progress);
        }
        half = half || messages_[i].progress == 0.5f;
    }
    EXPECT_TRUE(half);
    EXPECT_EQ(messages_.back().progress, 1.0f);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_TRUE(calls_[0].second);
    EXPECT_EQ(calls_[0].first, messages_.back().frame);
    EXPECT_EQ(std::count_if(messages_.begin(), messages_.end(), [](auto& m) { return m.progress == 1.0f; }), 1);
    EXPECT_TRUE(sink_->Contains("需要下载的个数：1"));
    EXPECT_TRUE(sink_->Contains("下载完成"));
    // Idle again: nothing more is published or completed.
    const size_t count = messages_.size();
    Frames(3);
    EXPECT_EQ(messages_.size(), count);
    EXPECT_EQ(calls_.size(), 1u);
}

// A downloader that fails all its tries counts as finished: the next one still runs, the batch
// reaches 1 and completes with true; the failure shows only in the downloader's own log line.
TEST_F(QueueTest, FailedDownloaderCompletesTheBatchWithTrue) {
    const auto& packs = queuetest::Packages::Get();
    const auto manifest = nlohmann::json::parse(queuetest::ReadFile(packs.out / "QueueA" / "QueueA_1.0.0.manifest"));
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
    EXPECT_TRUE(calls_[0].second);
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back().progress, 1.0f);
    EXPECT_EQ(calls_[0].first, messages_.back().frame);
    EXPECT_TRUE(sink_->Contains("Downloader: " + file + " failed after 4 tries"));
    EXPECT_TRUE(sink_->Contains("下载完成"));

    const auto batch = PackManagerTestPeer::Batch(pm_);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0]->Status(), engine::packages::OperationStatus::Failed);
    EXPECT_NE(batch[0]->Error().find(file), std::string::npos) << batch[0]->Error();
    EXPECT_EQ(batch[1]->Status(), engine::packages::OperationStatus::Succeeded) << batch[1]->Error();
    // Idle again: a failed batch is not completed a second time.
    Frames(3);
    EXPECT_EQ(calls_.size(), 1u);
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
    auto equal = pm_.CheckUpdateDown(8, [&](bool v) {
        calls_.push_back({0, v});
        resultDoneAtCallback = pending && pending->IsCompleted();
    }, {"QueueA"});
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

}  // namespace
