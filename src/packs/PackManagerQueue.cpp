// PackManager's update decision and download queue: CheckUpdateDown, Download, Update and the
// download gate.
#include <chrono>
#include <utility>

#include "core/DebugHelper.h"
#include "core/LoadMsg.h"
#include "core/MsgManager.h"
#include "engine/loop/FrameLoop.h"
#include "packs/PackManager.h"

namespace {

using DownloaderList = std::vector<std::shared_ptr<engine::packages::Downloader>>;

// Downloads the batch's downloaders one after another; the outcome of each is not examined.
// Holds its own references, so the batch stays alive until the flow ends.
engine::Task<void> DownloadBatch(DownloaderList batch) {
    for (const auto& downloader : batch) {
        downloader->BeginDownload();
        engine::packages::Downloader* d = downloader.get();
        co_await engine::WaitUntil([d] { return d->IsDone(); });
    }
}

}  // namespace

void PackManager::Download() {
    if (isDownloading) {
        DebugHelper::LogWarning(
            "PackManager::Download(): a batch is being downloaded; the next batch starts once it "
            "has finished");
        return;
    }
    if (resourceDownloaderOperations.empty()) {
        DebugHelper::LogWarning("PackManager::Download(): no batch is queued; nothing to download");
        return;
    }
    DebugHelper::LogErrorFormat("需要下载的个数：{0}", resourceDownloaderOperations.size());
    isDownloading = true;
    oListperations = std::move(resourceDownloaderOperations.front());
    resourceDownloaderOperations.pop_front();

    int64_t files = 0;
    int64_t bytes = 0;
    for (const auto& d : *oListperations) {
        files += d->TotalDownloadCount();
        bytes += d->TotalDownloadBytes();
    }
    DebugHelper::LogFormat("总下载文件数量：{0}   总文件字节数：{1}", files, bytes);
    DownloadBatch(*oListperations).Forget();
}

void PackManager::StartUpdate(bool isOn) { isStart = isOn; }

void PackManager::StopUpdate(bool isOn) { isStart = isOn; }

void PackManager::Update() {
    if (!isStart) return;
    if (!isDownloading) {
        if (resourceDownloaderOperations.empty()) return;
        Download();
        if (!isDownloading) return;
    }
    if (!oListperations) return;

    const DownloaderList& batch = *oListperations;
    double sum = 0;
    for (const auto& d : batch) sum += d->Progress();
    const float progress = static_cast<float>(sum) / static_cast<float>(batch.size());
    MsgManager::Publish(LoadMsg(mPackTag, progress));
    if (progress < 1.0f) return;

    DebugHelper::LogError("下载完成");
    // isDownloading is reset once the callback has returned, and also when it throws, so that a
    // failing callback is not called again every frame. The callback is called through a copy:
    // it may replace mCallComplate (a new CheckUpdateDown) while it runs.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{isDownloading};
    if (auto callback = mCallComplate) callback(true);
}
