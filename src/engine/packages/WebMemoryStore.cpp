#include "engine/packages/WebMemoryStore.h"

#include "engine/packages/PackageSettings.h"
#include "engine/web/WebRequest.h"

namespace engine::packages {

struct MemoryFetch::Request {
    WebRequest request;
};

std::shared_ptr<FetchTry> WebMemoryStore::Fetch(const DownloadFile& file, const std::string& url,
                                                double noDataTimeout) {
    return std::make_shared<MemoryFetch>(shared_from_this(), file, url, noDataTimeout);
}

std::shared_ptr<const std::vector<uint8_t>> WebMemoryStore::Get(const std::string& name) const {
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : it->second;
}

void WebMemoryStore::Put(const std::string& name, std::shared_ptr<const std::vector<uint8_t>> bytes) {
    if (keep_) files_[name] = std::move(bytes);
}

MemoryFetch::MemoryFetch(std::shared_ptr<WebMemoryStore> store, DownloadFile file,
                         const std::string& url, double timeout)
    : store_(std::move(store)),
      file_(std::move(file)),
      request_(std::make_unique<Request>(Request{WebRequest::Get(url)})) {
    // Like a file of the cache: no-data timeout and minimum rate, so a big bundle on a slow but
    // steady line is not cut off by a deadline for the whole transfer.
    request_->request.SetTransferLimits(PackageSettings::Get().Limits(timeout));
    request_->request.SetMaxBodyBytes(static_cast<size_t>(file_.check.size));
    request_->request.Start();
}

MemoryFetch::~MemoryFetch() = default;

void MemoryFetch::Abort() {
    if (!done_) request_->request.Abort();
}

bool MemoryFetch::Poll() {
    if (done_) return true;
    if (!request_->request.IsDone()) return false;
    done_ = true;
    const WebResult& r = request_->request.Result();
    if (!r.Ok()) {
        error_ = r.FailureMessage();
        canRetry_ = r.retryable;
        return true;
    }
    RunningCheck check(file_.check.crcKey);
    check.Update(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
    const std::string why = check.Verify(file_.check);
    if (!why.empty()) {
        error_ = "download of " + file_.name + " from " + request_->request.Url() +
                 " failed its check: " + why;
        return true;
    }
    bytes_ = std::make_shared<const std::vector<uint8_t>>(r.body.begin(), r.body.end());
    store_->Put(file_.name, bytes_);
    return true;
}

}  // namespace engine::packages
