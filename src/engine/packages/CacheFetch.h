// One try of fetching one file into the download cache (DownloadCache::Fetch makes it): the
// transfer into "<name>.part", the running check, and the rename into place once it passed.
//
//   auto fetch = cache.Fetch("core.bundle", check, url, 60.0);
//   ... each frame: if (fetch->Poll()) fetch->Succeeded() / fetch->Error()
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "engine/packages/FileStore.h"

namespace engine {
class FileTransfer;
}

namespace engine::packages {

// One try of fetching one file into the cache.
class CacheFetch : public FetchTry {
public:
    ~CacheFetch() override;
    // Main thread, once a frame: takes the result of a finished transfer (checked and renamed or
    // deleted on the transfer thread). True once the try is over.
    bool Poll() override;
    bool IsDone() const { return done_; }
    bool Succeeded() const override { return done_ && error_.empty(); }
    const std::string& Error() const override { return error_; }
    bool CanRetry() const override { return canRetry_; }
    uint64_t Received() const override;  // bytes of the file that are on disk
    uint64_t ResumedFrom() const { return resumedFrom_; }
    bool InFlight() const override;
    void Abort() override;

private:
    friend class DownloadCache;
    CacheFetch() = default;
    // The running check lives with the transfer: the transfer thread feeds it, the main thread
    // reads it only once the transfer is done.
    struct Shared {
        Shared(uint8_t key, bool withCrc) : check(key, withCrc) {}
        RunningCheck check;
        // Set on the transfer thread once the file is checked and moved (or refused) there.
        std::string error;
        bool canRetry = true;
    };
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<FileTransfer> transfer_;
    std::string name_, finalPath_, partPath_;
    std::shared_ptr<std::set<std::string>> checked_;  // the cache's files checked in this run
    FileCheck check_;
    uint64_t resumedFrom_ = 0;
    bool done_ = false;
    bool canRetry_ = true;
    std::string error_;
};

}  // namespace engine::packages
