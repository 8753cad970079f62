// PackManager's update decision and download queue: CheckUpdateDown, Download, Update and the
// download gate.
#include <chrono>
#include <utility>

#include "core/DebugHelper.h"
#include "core/Errors.h"
#include "core/LoadMsg.h"
#include "core/MsgManager.h"
#include "engine/app/Application.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/PackageManager.h"
#include "packs/PackManager.h"

namespace {

using DownloaderList = std::vector<std::shared_ptr<engine::packages::Downloader>>;

// Downloads the batch's downloaders one after another; the outcome of each is examined only
// when the batch completes (PackManager::Update). Holds its own references, so the batch stays
// alive until the flow ends.
engine::Task<void> DownloadBatch(DownloaderList batch) {
    for (const auto& downloader : batch) {
        downloader->BeginDownload();
        engine::packages::Downloader* d = downloader.get();
        auto ready = engine::WaitUntil([d] { return d->IsDone(); });  // named: see Task.h
        co_await ready;
    }
}

// Players that compare an existing package with the update answer before preparing it.
bool ComparesVersions() {
    switch (engine::Application::Platform()) {
        case engine::RuntimePlatform::IPhonePlayer:
        case engine::RuntimePlatform::Android:
        case engine::RuntimePlatform::WebGLPlayer:
            return true;
        default:
            return false;
    }
}

// The one entry of `packs` named `name`; none when there is no answer, no list or no entry.
// Throws when the list names the package more than once.
const BaseStruct::PackSingle* LiveEntry(const std::optional<BaseStruct::BaseSystemInfo>& answer,
                                        const std::string& name) {
    if (!answer || !answer->packs) return nullptr;
    const BaseStruct::PackSingle* found = nullptr;
    for (const auto& entry : *answer->packs) {
        if (!entry || entry->name != name) continue;  // a null entry names no package
        if (found) {
            throw InvalidOperationError("PackManager::CheckUpdateDown(): the update answer lists " +
                                        name + " more than once in packs");
        }
        found = &*entry;
    }
    return found;
}

}  // namespace

engine::Task<bool> PackManager::CheckUpdateDown(int32_t oPackTag,
                                                std::function<void(bool)> oCallComplate,
                                                std::vector<std::string> oPackNames) {
    mPackTag = oPackTag;
    mCallComplate = std::move(oCallComplate);
    mDownloadError.clear();
    mPrepareError.clear();
    DownloaderList batch;
    std::vector<std::string> names;
    for (const std::string& name : oPackNames) {
        if (ComparesVersions()) {
            const auto started = std::chrono::steady_clock::now();
            if (auto package = GetPackage(name)) {
                const BaseStruct::PackSingle* entry = LiveEntry(baseSystemInfo, name);
                const std::optional<std::string> version = package->GetPackageVersion();
                if (!version) {
                    DebugHelper::LogWarning(
                        "PackManager::CheckUpdateDown(): the version of " + name +
                        " cannot be read (it has no active manifest); preparing "
                        "it again");
                } else if (!entry) {
                    DebugHelper::LogWarning(
                        "PackManager::CheckUpdateDown(): the update answer has no "
                        "version for " +
                        name + "; preparing it to ask its host");
                } else if (*version == entry->ver && incompletePackages.contains(name)) {
                    DebugHelper::LogWarning(
                        "PackManager::CheckUpdateDown(): the last download of " + name +
                        " failed; preparing it again to fetch the rest");
                } else if (*version == entry->ver) {
                    continue;
                } else {
                    DebugHelper::LogError(engine::OutsideText(DebugHelper::ToText(entry->ver)));
                    engine::packages::PackageManager::RemovePackage(name);
                    DebugHelper::Log("重新初始化！");
                }
            }
            const std::chrono::duration<double, std::milli> elapsed =
                std::chrono::steady_clock::now() - started;
            DebugHelper::LogErrorFormat("检测更新耗时：{0:.4f}", elapsed.count());
        }
        if (auto downloader = co_await Init(name)) {
            batch.push_back(std::move(downloader));
            names.push_back(name);
        }
    }
    IsNeedUpdate = !batch.empty();
    if (batch.empty()) {
        DebugHelper::Log("不需要更新");
        if (auto callback = mCallComplate) callback(false);
        co_return false;
    }
    DebugHelper::Log("需要更新");
    resourceDownloaderOperations.push_back(std::move(batch));
    queuedPackageNames.push_back(std::move(names));
    co_return true;
}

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
    batchPackageNames = std::move(queuedPackageNames.front());
    queuedPackageNames.pop_front();

    int64_t files = 0;
    int64_t bytes = 0;
    for (const auto& d : *oListperations) {
        files += d->TotalDownloadCount();
        bytes += d->TotalDownloadBytes();
    }
    DebugHelper::LogFormat("总下载文件数量：{0}   总文件字节数：{1}", files, bytes);
    DownloadBatch(*oListperations).Forget();
}

void PackManager::StartUpdate(bool isOn) {
    isStart = isOn;
}

void PackManager::StopUpdate(bool isOn) {
    isStart = isOn;
}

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
    bool allDone = true;
    for (const auto& d : batch) {
        sum += d->Progress();
        allDone = allDone && d->IsDone();
    }
    const float progress = static_cast<float>(sum) / static_cast<float>(batch.size());
    MsgManager::Publish(LoadMsg(mPackTag, progress));
    // Done downloaders decide, not the mean: with 33 or more downloaders a last one still
    // running (capped below 1) rounds away in the float sum and the mean reads 1.
    if (!allDone) return;

    std::string failure;
    for (size_t i = 0; i < batch.size(); ++i) {
        const std::string name = i < batchPackageNames.size() ? batchPackageNames[i] : "?";
        if (batch[i]->Status() == engine::packages::OperationStatus::Succeeded) {
            incompletePackages.erase(name);
            continue;
        }
        incompletePackages.insert(name);
        if (!failure.empty()) failure += "; ";
        failure += name + ": " + batch[i]->Error();
    }
    mDownloadError = failure;
    if (failure.empty()) {
        DebugHelper::LogError("下载完成");
    } else {
        DebugHelper::LogError(
            "PackManager::Update(): the download failed: " + engine::OutsideText(failure) +
            "; the files that arrived are kept, download again to fetch the rest");
    }
    // isDownloading is reset once the callback has returned, and also when it throws, so that a
    // failing callback is not called again every frame. The callback is called through a copy:
    // it may replace mCallComplate (a new CheckUpdateDown) while it runs.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{isDownloading};
    if (auto callback = mCallComplate) callback(failure.empty());
}
