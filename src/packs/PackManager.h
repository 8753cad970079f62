// PackManager: the launcher's package driver, one process-wide instance created on first use.
// It holds the update check against the central server and the state of package preparation
// and download.
//
//   bool ok = co_await PackManager::Ins()->RequestCheckUpdate({"DefaultPackage", "CommonGamePanel"});
//   std::string root = PackManager::Ins()->hostUrl.value_or("");
//
// Main thread only; the single instance is never released.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/packages/Downloader.h"
#include "engine/packages/ResourcePackage.h"
#include "engine/tasks/Task.h"
#include "packs/BaseStruct.h"

class PackManager {
public:
    PackManager();

    // ---- update check ----

    // The single instance, created on first use.
    static PackManager* Ins();
    // The stored answer's `version` (also when that is none), else BaseInfo::Version.
    std::optional<std::string> GetResVersion() const;

    // Asks the central server "check/update" for `oPackNames`; failed transfers are retried
    // every 2 seconds of game time without limit. True when the answer was stored, demanded no
    // forced update and set hostUrl.
    engine::Task<bool> RequestCheckUpdate(std::vector<std::optional<std::string>> oPackNames);

    // ---- package preparation ----

    // The registered package of that name; when there is none it logs "<name> is null !" at
    // error level and yields none. Never creates a package.
    std::shared_ptr<engine::packages::ResourcePackage> GetPackage(const std::string& packageName);

private:
    friend class PackManagerTestPeer;  // tests reach the private preparation steps
    using PackagePtr = std::shared_ptr<engine::packages::ResourcePackage>;
    using InitOperation = std::shared_ptr<engine::packages::PackageOperation>;
    // Finds or creates the package, initialises it in the play mode (unless it is initialised or
    // being initialised), requests its version, updates its manifest and yields a downloader
    // when files are missing, else none.
    engine::Task<std::shared_ptr<engine::packages::Downloader>> Init(std::string mPackageName);
    // The initialisers of the four play modes: the initialisation operation, none on failure.
    engine::Task<InitOperation> InitEditor(const PackagePtr& package);
    engine::Task<InitOperation> InitOffline(const PackagePtr& package);
    engine::Task<InitOperation> InitHost(const PackagePtr& package);
    engine::Task<InitOperation> InitWebGL(const PackagePtr& package);
    // <streaming>/<built-in folder>/<oPackname>; logs the data, persistent and streaming folders.
    std::string GetBuiltinRootPath(const std::string& oPackname);
    // Logs a warning when the stored update answer names another live version of the package
    // than its host's version file (remote play modes only).
    void WarnOnOtherLiveVersion(const engine::packages::ResourcePackage& package,
                                const std::string& hostVersion) const;

public:
    // ---- download queue ----

    // Decides per package whether it must be prepared, prepares it and queues the downloaders
    // that have files to fetch as one batch. Stores the tag and the callback first; calls the
    // callback with false before it yields false when nothing is to be fetched. True when a
    // batch was queued.
    engine::Task<bool> CheckUpdateDown(int32_t oPackTag, std::function<void(bool)> oCallComplate,
                                       std::vector<std::string> oPackNames);
    // Takes the next batch from the queue and downloads its downloaders one after another
    // (fire-and-forget). Only when no batch is being downloaded and one is queued; otherwise it
    // logs a warning and does nothing.
    void Download();
    // Sets the download gate.
    void StartUpdate(bool isOn);
    void StopUpdate(bool isOn);
    // Once per frame: behind the gate, starts the next batch, publishes LoadMsg{mPackTag, mean
    // progress} and completes the batch once every downloader of it is done: the callback gets
    // true when all of them succeeded, false when any failed (DownloadError() says why).
    void Update();
    // Why the last completed batch failed, one "<package>: <downloader error>" per failed
    // downloader joined by "; "; empty when it succeeded, and from each CheckUpdateDown on.
    [[nodiscard]] const std::string& DownloadError() const { return mDownloadError; }
    // Why the latest CheckUpdateDown could not prepare a package: the first failed step of each
    // package ("<package>: <step>: <package manager's error>"); empty when every step succeeded.
    [[nodiscard]] const std::string& PrepareError() const { return mPrepareError; }

private:
    static PackManager* _instance;
    std::optional<BaseStruct::BaseSystemInfo> baseSystemInfo;

public:
    std::optional<std::string> hostUrl;  // root URL of the hot-update host
    bool IsNeedUpdate = false;           // the latest CheckUpdateDown queued downloads

private:
    int32_t mPackTag = 0;
    std::function<void(bool)> mCallComplate;
    // Batches waiting for download, first in first out; the package manager owns the downloaders.
    std::deque<std::vector<std::shared_ptr<engine::packages::Downloader>>>
        resourceDownloaderOperations;
    // The batch being downloaded, and after it has finished the last batch.
    std::optional<std::vector<std::shared_ptr<engine::packages::Downloader>>> oListperations;
    // The package name of each downloader, in step with the queue and the running batch.
    std::deque<std::vector<std::string>> queuedPackageNames;
    std::vector<std::string> batchPackageNames;
    std::string mDownloadError;
    // Packages whose latest download failed: prepared again even when their version is current.
    std::set<std::string> incompletePackages;
    std::string mPrepareError;
    std::string mInitFailure;  // the package manager's error of the last failed initialisation
    bool isDownloading = false;
    bool isStart = false;  // the download gate
};
