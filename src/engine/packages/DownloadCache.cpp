#include "engine/packages/DownloadCache.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "engine/packages/PackageSettings.h"
#include "engine/web/FileTransfer.h"

namespace fs = std::filesystem;

namespace engine::packages {

// The running check lives with the transfer: the transfer thread feeds it, the main thread
// reads it only once the transfer is done.
struct CacheFetch::Shared {
    explicit Shared(uint8_t key) : check(key) {}
    RunningCheck check;
};

CacheFetch::~CacheFetch() {
    if (transfer_ && !transfer_->IsDone()) transfer_->Abort();
}

uint64_t CacheFetch::Received() const {
    if (transfer_) return transfer_->Received();
    return Succeeded() ? check_.size : resumedFrom_;
}

bool CacheFetch::InFlight() const { return transfer_ && !transfer_->IsDone(); }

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
    const std::string why = shared_->check.Verify(check_);
    if (!why.empty()) {
        fs::remove(partPath_, ec);
        error_ = "download of " + name_ + " from " + transfer_->Url() + " failed its check: " + why;
    } else {
        fs::rename(partPath_, finalPath_, ec);
        if (ec) {
            std::error_code removeEc;  // the rename's error is the one to report
            fs::remove(partPath_, removeEc);
            error_ = "cannot move " + partPath_ + " into place: " + ec.message();
            canRetry_ = false;
        }
    }
    transfer_.reset();
    return true;
}

DownloadCache::DownloadCache(std::string folder) : folder_(std::move(folder)) {}

bool DownloadCache::IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return name.find("..") == std::string_view::npos && !name.ends_with(".part");
}

std::string DownloadCache::PathOf(const std::string& name) const {
    if (!IsPlainName(name)) {
        throw std::invalid_argument("DownloadCache: '" + name + "' is not a plain file name");
    }
    return folder_ + "/" + name;
}

bool DownloadCache::Contains(const std::string& name, uint64_t size) const {
    if (!IsPlainName(name)) return false;
    std::error_code ec;
    const fs::path p = folder_ + "/" + name;
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) == size && !ec;
}

void DownloadCache::Remove(const std::string& name) const {
    if (!IsPlainName(name)) return;
    std::error_code ec;
    fs::remove(folder_ + "/" + name, ec);
    fs::remove(folder_ + "/" + name + ".part", ec);
}

namespace {

// Feeds the bytes already in a .part file to the check; false when they cannot be read.
bool SeedFromPart(const std::string& path, uint64_t size, RunningCheck& check) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[64 * 1024];
    uint64_t left = size;
    while (left > 0) {
        const size_t want = left < sizeof buf ? static_cast<size_t>(left) : sizeof buf;
        const size_t n = std::fread(buf, 1, want, f);
        if (n == 0) break;
        check.Update(buf, n);
        left -= n;
    }
    std::fclose(f);
    return left == 0;
}

}  // namespace

std::shared_ptr<CacheFetch> DownloadCache::Fetch(const std::string& name, const FileCheck& check,
                                                 const std::string& url,
                                                 double noDataTimeout) const {
    std::shared_ptr<CacheFetch> fetch(new CacheFetch());
    fetch->name_ = name;
    fetch->check_ = check;
    auto fail = [&](std::string why) {  // nothing another try could change
        fetch->done_ = true;
        fetch->canRetry_ = false;
        fetch->error_ = std::move(why);
        return fetch;
    };
    if (!IsPlainName(name)) return fail("refused the file name '" + name + "': not a plain name");
    fetch->finalPath_ = folder_ + "/" + name;
    fetch->partPath_ = fetch->finalPath_ + ".part";
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return fail("cannot create the cache folder " + folder_ + ": " + ec.message());

    fetch->shared_ = std::make_shared<CacheFetch::Shared>(check.crcKey);
    RunningCheck& running = fetch->shared_->check;
    uint64_t have = 0;
    if (fs::is_regular_file(fetch->partPath_, ec)) {
        have = fs::file_size(fetch->partPath_, ec);
        if (ec || have >= check.size || !SeedFromPart(fetch->partPath_, have, running)) {
            running.Reset();
            have = 0;
        }
    }
    fetch->resumedFrom_ = have;

    FileTransferOptions o;
    o.url = url;
    o.path = fetch->partPath_;
    o.rangeStart = have;
    o.limits = PackageSettings::Get().Limits(noDataTimeout);
    o.maxBytes = check.size;
    auto shared = fetch->shared_;
    o.onData = [shared](const uint8_t* p, size_t n) {
        shared->check.Update(p, n);
        return true;
    };
    o.onRestart = [shared] { shared->check.Reset(); };
    fetch->transfer_ = FileTransfer::Start(std::move(o));
    return fetch;
}

}  // namespace engine::packages
