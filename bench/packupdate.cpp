// PackManager::Update once a frame with a batch of N downloaders being downloaded, next to a
// plain loop that sums 1,000 floats in double (the least a mean over 1,000 progress values
// costs), measured in the same run:
//   Update/N      one frame's Update: mean progress of N downloaders and one LoadMsg to one
//                 subscriber. Worst case: every downloader has begun and holds 4 transfers in
//                 flight, so every Progress() walks its transfers (in a real batch only one
//                 downloader runs at a time; the others answer 0 or 1 at once).
//   FloatSum1000  the reference loop.
// scripts/bench.sh turns the JSON output into the cost of Update/1000 as a fraction of a 16 ms
// frame and as a multiple of the reference, and the cost per downloader at 10,000 against 1,000
// (1 when Update is linear).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/LoadMsg.h"
#include "core/MsgManager.h"
#include "engine/log/Log.h"
#include "engine/packages/Downloader.h"
#include "engine/packages/FileStore.h"
#include "packs/PackManager.h"

// Puts a batch in the state PackManager::Download leaves it: being downloaded, gate open.
class PackManagerTestPeer {
public:
    static void SetBatch(PackManager& pm,
                         std::vector<std::shared_ptr<engine::packages::Downloader>> batch) {
        pm.oListperations = std::move(batch);
        pm.isDownloading = true;
        pm.isStart = true;
    }
};

namespace {

namespace pk = engine::packages;

constexpr int kFilesPerDownloader = 4;
constexpr uint64_t kFileSize = 1 << 20;

// A transfer that stays in flight with half its file received.
class StalledTry : public pk::FetchTry {
public:
    bool Poll() override { return false; }
    bool Succeeded() const override { return false; }
    const std::string& Error() const override { return error_; }
    uint64_t Received() const override { return kFileSize / 2; }
    bool InFlight() const override { return true; }
    void Abort() override {}

private:
    std::string error_;
};

class StalledStore : public pk::FileStore {
public:
    std::shared_ptr<pk::FetchTry> Fetch(const pk::DownloadFile&, const std::string&,
                                        double) override {
        return std::make_shared<StalledTry>();
    }
    bool Holds(const pk::DownloadFile&) const override { return false; }
};

float gLastProgress = 0;
void OnLoad(const LoadMsg& m) {
    gLastProgress = m.Progress;
}

void Update(benchmark::State& state) {
    engine::Log::SetStderr(false);
    auto store = std::make_shared<StalledStore>();
    std::vector<pk::DownloadFile> files(kFilesPerDownloader);
    for (int i = 0; i < kFilesPerDownloader; ++i) {
        files[i].name = "f" + std::to_string(i) + ".bin";
        files[i].check.size = kFileSize;
    }
    std::vector<std::shared_ptr<pk::Downloader>> batch;
    for (int64_t i = 0; i < state.range(0); ++i) {
        batch.push_back(std::make_shared<pk::Downloader>(store, files, 8, 3, 60));
        batch.back()->BeginDownload();
    }
    {
        PackManager pm;
        PackManagerTestPeer::SetBatch(pm, std::move(batch));
        MsgManager::Subscribe<LoadMsg>(&OnLoad);
        for (auto _ : state) {
            pm.Update();
            benchmark::ClobberMemory();
        }
        MsgManager::Unsubscribe<LoadMsg>(&OnLoad);
    }
    if (gLastProgress < 0.49f || gLastProgress > 0.51f)
        state.SkipWithError("mean progress is not 0.5");
    state.SetComplexityN(state.range(0));
    state.counters["downloaders"] = static_cast<double>(state.range(0));
}
BENCHMARK(Update)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

void FloatSum1000(benchmark::State& state) {
    std::vector<float> values(1000, 0.5f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(values.data());
        double sum = 0;
        for (float v : values) sum += v;
        float mean = static_cast<float>(sum / static_cast<double>(values.size()));
        benchmark::DoNotOptimize(mean);
    }
}
BENCHMARK(FloatSum1000);

}  // namespace

BENCHMARK_MAIN();
