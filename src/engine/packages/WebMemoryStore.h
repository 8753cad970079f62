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

}  // namespace engine::packages
