/*
 * Turns a download into a checked file in the cache folder, and answers whether such a file is
 * there. Fetch seeds a running check from a leftover .part file, then starts a transfer whose
 * callbacks feed the same check, verify it at the end and move the file into place. The callbacks
 * share that state with the returned fetch, while the set of names checked in this run is shared
 * between the cache and its fetches. Names are tested before a path is built from them, and links
 * at cache names are removed rather than followed.
 */
#include "engine/packages/DownloadCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "engine/app/AtomicFile.h"
#include "engine/log/Log.h"
#include "engine/packages/PackageSettings.h"
#include "engine/web/FileTransfer.h"

namespace fs = std::filesystem;

namespace engine::packages {

namespace {

// Whether `path` is a regular file itself (a link to one is not); its size in `size`.
bool IsPlainFile(const std::string& path, uint64_t* size = nullptr) {
    struct stat st {};
    // lstat describes the link itself where stat would describe its target, so a link to a
    // right-sized file elsewhere does not pass for a cache file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Whether something that is not a regular file (a link, a folder, a FIFO) sits at `path`.
bool IsForeign(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Removes a link or other non-file planted at a cache name; a folder is left (never ours to
// delete) and reported.
void RemoveForeign(const char* fn, const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links either: a link to a folder counts as a link and is
    // removed below, which leaves its target untouched.
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        Log::Warning(fn + path + " is a folder where a cache file belongs; remove it");
        return;
    }
    Log::Warning(fn + path +
                 " is not a regular file (a link?); it is removed and the file is "
                 "downloaded again");
    fs::remove(path, ec);
}

std::string SyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "cannot open " + path + " to flush it: " + std::strerror(errno);
    const int rc = ::fsync(fd);
    // Saved before close, which may overwrite errno, so that the message names the fsync error.
    const int err = errno;
    ::close(fd);
    return rc == 0 ? "" : "cannot flush " + path + " to disk: " + std::strerror(err);
}

}  // namespace

std::string MoveIntoPlace(const std::string& partPath, const std::string& finalPath) {
    std::error_code ec;
    // The bytes reach the disk before the name does, and the name before the file counts as
    // held: a power loss leaves the .part or the checked file, never a right-sized wrong one.
    std::string why = SyncPath(partPath, O_RDONLY);
    if (why.empty()) {
        // rename replaces a file already at the final name in one step, so a reader finds the old
        // file or the new one.
        fs::rename(partPath, finalPath, ec);
        if (ec) why = "cannot move " + partPath + " into place: " + ec.message();
    }
    if (!why.empty()) {
        fs::remove(partPath, ec);
        return why;
    }
    // The new name lives in the folder, so the folder needs its own flush before the rename is
    // sure to survive a power loss.
    if (!SyncFolder(fs::path(finalPath).parent_path().string(), &why)) return why;
    return "";
}

DownloadCache::DownloadCache(std::string folder) : folder_(std::move(folder)) {}

bool DownloadCache::IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    for (char c : name) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and be refused as a control character.
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    // Two dots are refused anywhere, so "a..b" fails too. A name ending in .part is refused
    // because "a.part" is where the unfinished bytes of "a" are kept.
    return name.find("..") == std::string_view::npos && !name.ends_with(".part");
}

std::string DownloadCache::PathOf(const std::string& name) const {
    if (!IsPlainName(name)) {
        throw std::invalid_argument("DownloadCache::PathOf(): '" + name +
                                    "' is not a plain file name; ask only for names that "
                                    "IsPlainName accepts");
    }
    return folder_ + "/" + name;
}

bool DownloadCache::Contains(const std::string& name, uint64_t size) const {
    if (!IsPlainName(name)) return false;
    const std::string path = folder_ + "/" + name;
    if (IsForeign(path)) {
        RemoveForeign("DownloadCache::Contains(): ", path);
        return false;
    }
    uint64_t have = 0;
    // Only the size is compared, no hash is taken: a file of the right size with changed bytes
    // still counts here.
    return IsPlainFile(path, &have) && have == size;
}

size_t DownloadCache::KeepOnly(const std::set<std::string>& keep) const {
    size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A .part file goes unless `keep` lists that very name, so a fetch in progress can lose
        // its file here. Folders stay, but a link to a folder is removed as a link.
        if (keep.count(name) || fs::is_directory(it->symlink_status(ec))) continue;
        // A separate code, so that a file that cannot be deleted does not end the loop, which
        // stops on `ec`.
        std::error_code rc;
        if (fs::remove(it->path(), rc)) ++removed;
        checked_->erase(name);
    }
    if (removed > 0) {
        Log::Info("DownloadCache::KeepOnly(): removed " + std::to_string(removed) + " file" +
                  (removed == 1 ? "" : "s") + " of " + folder_ +
                  " that the active manifest no longer names");
    }
    return removed;
}

void DownloadCache::Remove(const std::string& name) const {
    if (!IsPlainName(name)) return;
    std::error_code ec;
    fs::remove(folder_ + "/" + name, ec);
    fs::remove(folder_ + "/" + name + ".part", ec);
    // The mark goes with the file, otherwise a later file of this name would pass as checked in
    // this run.
    checked_->erase(name);
}

namespace {

// Feeds the bytes already in a .part file to the check; false when they cannot be read.
bool SeedFromPart(const std::string& path, uint64_t size, RunningCheck& check) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    uint8_t buf[64 * 1024];
    uint64_t left = size;
    while (left > 0) {
        // Never asks for more than the size seen earlier: 100000 bytes are read as 65536 and then
        // 34464.
        const size_t want = left < sizeof buf ? static_cast<size_t>(left) : sizeof buf;
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        // An early end of file or a read error leaves `left` above zero, which makes the result
        // false. The check has then taken some bytes already, so the caller must reset it.
        if (n <= 0) break;
        check.Update(buf, static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
    }
    ::close(fd);
    return left == 0;
}

}  // namespace

std::shared_ptr<CacheFetch> DownloadCache::Fetch(const std::string& name, const FileCheck& check,
                                                 const std::string& url,
                                                 double noDataTimeout) const {
    std::shared_ptr<CacheFetch> fetch(new CacheFetch());
    fetch->name_ = name;
    fetch->checked_ = checked_;
    fetch->check_ = check;
    // Ends the fetch before a transfer exists. The text may be empty, as after a successful move
    // below, and the fetch is then done without an error.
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

    // Held by a shared pointer because the transfer callbacks use it too and may outlive the
    // fetch. Without an expected CRC32 none is computed.
    fetch->shared_ = std::make_shared<CacheFetch::Shared>(check.crcKey, check.crc32.has_value());
    RunningCheck& running = fetch->shared_->check;
    if (IsForeign(fetch->finalPath_)) RemoveForeign("DownloadCache::Fetch(): ", fetch->finalPath_);
    if (IsForeign(fetch->partPath_)) RemoveForeign("DownloadCache::Fetch(): ", fetch->partPath_);
    uint64_t have = 0;
    if (IsPlainFile(fetch->partPath_, &have)) {
        // With an expected size of 1000, a .part of 400 bytes seeds the check and the transfer
        // starts at byte 400. One of 1200 bytes cannot be a beginning of the file, so the check is
        // reset and the start is 0.
        if (have > check.size || !SeedFromPart(fetch->partPath_, have, running)) {
            running.Reset();
            have = 0;
        }
    }
    if (have > 0 && have == check.size) {
        // A kill between the last byte and the rename: the whole file is there already.
        if (running.Verify(check).empty()) {
            fetch->resumedFrom_ = have;
            std::string moved = MoveIntoPlace(fetch->partPath_, fetch->finalPath_);
            // Only after the move: this path starts no transfer, so the name is marked here.
            if (moved.empty()) checked_->insert(name);
            return fail(std::move(moved));
        }
        // The whole-sized .part failed its check, so the download starts from byte 0. Verify has
        // already reset the running check, so no old bytes count.
        have = 0;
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
    // When the transfer starts over from the beginning, the seeded bytes must leave the check, or
    // they would be counted twice.
    o.onRestart = [shared] { shared->check.Reset(); };
    // Captures copies and not references, since it runs after Fetch has returned. The .part is
    // deleted on a failed check so that the next try does not resume from bad bytes; canRetry is
    // left as it was.
    o.onComplete = [shared, check, name, url, part = fetch->partPath_, final = fetch->finalPath_] {
        const std::string why = shared->check.Verify(check);
        if (!why.empty()) {
            std::error_code removeError;
            fs::remove(part, removeError);
            shared->error = "download of " + name + " from " + url + " failed its check: " + why;
            return;
        }
        shared->error = MoveIntoPlace(part, final);
        if (!shared->error.empty())
            shared->canRetry = false;  // a disk that refuses the rename stays so
    };
    fetch->transfer_ = FileTransfer::Start(std::move(o));
    return fetch;
}

}  // namespace engine::packages
