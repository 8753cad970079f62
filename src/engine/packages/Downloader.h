// A package's resource downloader: fetches a list of files into a store, at most N files at
// once, each failed file tried again up to R times about PackageSettings::retryDelay apart,
// alternating the main URL (first, third try) and the fallback URL (second, fourth; the main URL
// again when the fallback is empty). A try that receives nothing for the no-data timeout, or
// less than PackageSettings' minimum rate, fails like any other. It runs from a frame-loop
// poller and never blocks a frame (the bytes move on the transfer thread).
//
//   std::shared_ptr<Downloader> d = package->CreateResourceDownloader(8, 3, 60);
//   if (d->TotalDownloadCount() > 0) d->BeginDownload();
//   auto wait = engine::WaitUntil([d] { return d->IsDone(); });   // named: see PackManagerInit.cpp
//   co_await wait;
//   if (d->Status() == engine::packages::OperationStatus::Failed) Log::Error(d->Error());
//
// Progress is byte-based, 0 until begun and 1 once done (succeeded or failed). The first file
// that fails all its tries fails the downloader: the other transfers are stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/packages/FileStore.h"
#include "engine/packages/OperationStatus.h"

namespace engine::packages {

class Downloader {
public:
    // `store` receives the files; `retries` further tries per file; `noDataTimeout` seconds
    // (PackageSettings::Timeout applies).
    Downloader(std::shared_ptr<FileStore> store, std::vector<DownloadFile> files, int maxParallel,
               int retries, double noDataTimeout);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    int32_t TotalDownloadCount() const { return static_cast<int32_t>(files_.size()); }
    int64_t TotalDownloadBytes() const { return totalBytes_; }
    int32_t CurrentDownloadCount() const { return finishedCount_; }
    int64_t CurrentDownloadBytes() const;
    int MaxParallel() const { return maxParallel_; }
    int Retries() const { return retries_; }
    double NoDataTimeout() const { return noDataTimeout_; }
    const std::vector<DownloadFile>& Files() const { return files_; }

    // Starts the download (once); with no files it is done (succeeded) at once.
    void BeginDownload();
    bool IsBegun() const { return begun_; }
    bool IsDone() const {
        return status_ == OperationStatus::Succeeded || status_ == OperationStatus::Failed;
    }
    OperationStatus Status() const { return status_; }
    float Progress() const;
    const std::string& Error() const { return error_; }
    // Files being fetched right now (running transfers and files waiting for their next try).
    int ActiveCount() const;

    // One step; the frame-loop poller calls it. True while a transfer is in flight.
    bool Pump();
    // Called once, on the main thread, when every file has arrived.
    void SetOnSucceeded(std::function<void()> onSucceeded) {
        onSucceeded_ = std::move(onSucceeded);
    }

private:
    struct Slot {
        size_t file;
        int tries = 0;  // tries started
        std::shared_ptr<FetchTry> fetch;
        double retryAt = -1;  // loop time of the next try while waiting
    };
    void StartTry(Slot& slot);
    void Finish(OperationStatus status, std::string error);

    std::shared_ptr<FileStore> store_;
    std::vector<DownloadFile> files_;
    int maxParallel_;
    int retries_;
    double noDataTimeout_;
    int64_t totalBytes_ = 0;
    int64_t finishedBytes_ = 0;
    int32_t finishedCount_ = 0;
    size_t nextFile_ = 0;
    std::vector<Slot> slots_;
    bool begun_ = false;
    OperationStatus status_ = OperationStatus::None;
    std::string error_;
    std::function<void()> onSucceeded_;
    uint64_t pollerId_ = 0;
    std::shared_ptr<char> alive_ = std::make_shared<char>();  // guards the poller
};

}  // namespace engine::packages
