// Where a downloader puts the files it fetches: the download cache (host mode) or the web
// store in memory (web mode). One FetchTry is one transfer of one file from one URL.
//
//   std::shared_ptr<FetchTry> t = store.Fetch(file, file.mainUrl, 60.0);
//   ... each frame: if (t->Poll()) t->Succeeded() ? next() : retry(t->Error());
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "engine/packages/FileCheck.h"

namespace engine::packages {

// One file that a downloader fetches.
struct DownloadFile {
    std::string name;  // plain file name from the verified manifest
    FileCheck check;
    std::string mainUrl;
    std::string fallbackUrl;
};

class FetchTry {
public:
    virtual ~FetchTry() = default;
    // Main thread, once a frame; true once the try is over.
    virtual bool Poll() = 0;
    virtual bool Succeeded() const = 0;
    virtual const std::string& Error() const = 0;
    // After a failure: whether another try can help (false for a fault of this machine, such as
    // a full disk).
    virtual bool CanRetry() const { return true; }
    virtual uint64_t Received() const = 0;  // bytes of the file held so far
    virtual bool InFlight() const = 0;      // a transfer is running
    virtual void Abort() = 0;
};

class FileStore {
public:
    virtual ~FileStore() = default;
    // Starts one try; failures show as a finished try with an error, never as an exception.
    virtual std::shared_ptr<FetchTry> Fetch(const DownloadFile& file, const std::string& url,
                                            double noDataTimeout) = 0;
    // Whether the file is held already (a finished, checked copy).
    virtual bool Holds(const DownloadFile& file) const = 0;
    // Drops every file whose name is not in `keep`; how many went. A store that keeps nothing
    // beyond the run drops nothing.
    virtual size_t KeepOnly(const std::set<std::string>& /*keep*/) const { return 0; }
};

}  // namespace engine::packages
