#include "engine/packages/MemoryFetch.h"

#include "engine/packages/PackageSettings.h"
#include "engine/packages/WebMemoryStore.h"
#include "engine/web/WebRequest.h"

namespace engine::packages {

struct MemoryFetch::Request {
    WebRequest request;
};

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
    RunningCheck check(file_.check.crcKey, file_.check.crc32.has_value());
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
