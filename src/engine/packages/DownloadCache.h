// The download cache of one package: finished files under their manifest names, files in
// progress under "<name>.part". A file is fetched into its .part file, checked while the bytes
// arrive (size, CRC32, SHA-256) and renamed into place only when every check passed; a file that
// fails its check is deleted. A .part left by an interrupted run is resumed with an HTTP range
// request (its bytes so far are checked once to seed the running check) or started over.
//
//   engine::packages::DownloadCache cache("/data/cache/DefaultPackage");
//   if (!cache.Contains("core.bundle", check.size)) {
//       auto fetch = cache.Fetch("core.bundle", check, url, 60.0);
//       ... each frame: if (fetch->Poll()) fetch->Succeeded() / fetch->Error()
//   }
//
// A kill at any moment leaves either a finished, checked file or a .part file, never a torn
// file under its final name. Only plain file names are accepted (no separators, no "..").
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/packages/CacheFetch.h"
#include "engine/packages/FileStore.h"

namespace engine::packages {

// Flushes `partPath` to disk, renames it to `finalPath` and flushes the folder; "" or what failed
// (the .part is then removed).
[[nodiscard]] std::string MoveIntoPlace(const std::string& partPath, const std::string& finalPath);

class DownloadCache : public FileStore {
public:
    explicit DownloadCache(std::string folder);

    const std::string& Folder() const { return folder_; }
    // A manifest file name that is safe to use as a file name in the cache folder.
    static bool IsPlainName(std::string_view name);
    // Throws std::invalid_argument for a name that is not plain.
    std::string PathOf(const std::string& name) const;
    // A finished file of that name and size (finished files were checked before they were
    // renamed into place). A link or other non-file at that name is removed: it never counts.
    bool Contains(const std::string& name, uint64_t size) const;
    void Remove(const std::string& name) const;
    // Deletes every file of the folder whose name is not in `keep` (.part files included);
    // returns how many went.
    size_t KeepOnly(const std::set<std::string>& keep) const override;

    // Starts one try. Never throws for I/O: a failure shows as a done fetch with an error.
    std::shared_ptr<CacheFetch> Fetch(const std::string& name, const FileCheck& check,
                                      const std::string& url, double noDataTimeout) const;
    std::shared_ptr<FetchTry> Fetch(const DownloadFile& file, const std::string& url,
                                    double noDataTimeout) override {
        return Fetch(file.name, file.check, url, noDataTimeout);
    }
    bool Holds(const DownloadFile& file) const override {
        return Contains(file.name, file.check.size);
    }

    // Whether the file was checked (size, SHA-256) as it arrived in this run, so its first load
    // need not hash it again.
    bool CheckedInThisRun(const std::string& name) const { return checked_->count(name) > 0; }

private:
    std::string folder_;
    std::shared_ptr<std::set<std::string>> checked_ = std::make_shared<std::set<std::string>>();
};

}  // namespace engine::packages
