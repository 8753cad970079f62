/*
 * Keeps bundle bytes in memory by file name: Fetch makes a try that is handed this store, Put adds
 * bytes when keeping is on, and Get returns them or null.
 */
#include "engine/packages/WebMemoryStore.h"

#include "engine/packages/MemoryFetch.h"

namespace engine::packages {

std::shared_ptr<FetchTry> WebMemoryStore::Fetch(const DownloadFile& file, const std::string& url,
                                                double noDataTimeout) {
    // shared_from_this() throws bad_weak_ptr unless a shared_ptr already owns the store.
    return std::make_shared<MemoryFetch>(shared_from_this(), file, url, noDataTimeout);
}

std::shared_ptr<const std::vector<uint8_t>> WebMemoryStore::Get(const std::string& name) const {
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : it->second;
}

void WebMemoryStore::Put(const std::string& name,
                         std::shared_ptr<const std::vector<uint8_t>> bytes) {
    if (keep_) files_[name] = std::move(bytes);
}

}  // namespace engine::packages
