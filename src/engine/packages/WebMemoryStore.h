// The web store of a package: bundle files fetched from the remote services into memory,
// checked (size, CRC32, SHA-256) before they are kept. A file that fails is dropped.
//
//   auto store = std::make_shared<engine::packages::WebMemoryStore>(true);
//   auto t = store->Fetch(file, url, 60);          // a FetchTry, polled once a frame
//   std::shared_ptr<const std::vector<uint8_t>> bytes = store->Get(file.name);
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/packages/FileStore.h"

namespace engine::packages {

class WebMemoryStore : public FileStore, public std::enable_shared_from_this<WebMemoryStore> {
public:
    // `keep` false: fetched files are checked and handed out but not kept (no web cache).
    explicit WebMemoryStore(bool keep) : keep_(keep) {}

    std::shared_ptr<FetchTry> Fetch(const DownloadFile& file, const std::string& url,
                                    double noDataTimeout) override;
    bool Holds(const DownloadFile& file) const override { return files_.count(file.name) > 0; }
    std::shared_ptr<const std::vector<uint8_t>> Get(const std::string& name) const;
    void Put(const std::string& name, std::shared_ptr<const std::vector<uint8_t>> bytes);
    bool Keeps() const { return keep_; }

private:
    bool keep_;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files_;
};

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
