// One checked fetch of a file into memory for the web store (WebMemoryStore::Fetch makes it): the
// bytes are kept only when size, CRC32 and SHA-256 match.
//
//   auto fetch = std::make_shared<MemoryFetch>(store, file, file.mainUrl, 60);
//   ... each frame: if (fetch->Poll() && fetch->Succeeded()) use(fetch->Bytes());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/packages/FileStore.h"

namespace engine::packages {

class WebMemoryStore;

// One checked fetch into memory; Bytes() after a success.
class MemoryFetch : public FetchTry {
public:
    MemoryFetch(std::shared_ptr<WebMemoryStore> store, DownloadFile file, const std::string& url,
                double timeout);
    ~MemoryFetch() override;
    bool Poll() override;
    bool Succeeded() const override { return done_ && error_.empty(); }
    const std::string& Error() const override { return error_; }
    bool CanRetry() const override { return canRetry_; }
    uint64_t Received() const override { return Succeeded() ? file_.check.size : 0; }
    bool InFlight() const override { return !done_; }
    void Abort() override;
    std::shared_ptr<const std::vector<uint8_t>> Bytes() const { return bytes_; }

private:
    struct Request;
    std::shared_ptr<WebMemoryStore> store_;
    DownloadFile file_;
    std::unique_ptr<Request> request_;
    bool done_ = false;
    bool canRetry_ = true;
    std::string error_;
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace engine::packages
