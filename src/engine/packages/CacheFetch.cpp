#include "engine/packages/CacheFetch.h"

#include <filesystem>
#include <system_error>

#include "engine/packages/DownloadCache.h"
#include "engine/web/FileTransfer.h"

namespace fs = std::filesystem;

namespace engine::packages {

CacheFetch::~CacheFetch() {
    if (transfer_ && !transfer_->IsDone()) transfer_->Abort();
}

uint64_t CacheFetch::Received() const {
    if (transfer_) return transfer_->Received();
    return Succeeded() ? check_.size : resumedFrom_;
}

bool CacheFetch::InFlight() const {
    return transfer_ && !transfer_->IsDone();
}

void CacheFetch::Abort() {
    if (transfer_) transfer_->Abort();
}

bool CacheFetch::Poll() {
    if (done_) return true;
    if (!transfer_ || !transfer_->IsDone()) return false;
    done_ = true;
    const WebResult& r = transfer_->Result();
    std::error_code ec;
    if (!r.Ok()) {
        error_ = r.FailureMessage();
        canRetry_ = r.retryable;
        // Bytes that arrived stay in the .part file for a resumed try; the final check decides.
        if (r.outcome != WebOutcome::ConnectionError) fs::remove(partPath_, ec);
        transfer_.reset();
        return true;
    }
    // Checked, flushed and renamed on the transfer thread (DownloadCache::Fetch's onComplete).
    error_ = shared_->error;
    canRetry_ = shared_->canRetry;
    if (error_.empty()) checked_->insert(name_);
    transfer_.reset();
    return true;
}

}  // namespace engine::packages
