/*
 * Replaces and reads whole files, and reports the cause of a failure as text. A write goes to a
 * temporary name beside the target, is flushed with fsync and only then renamed over it, so
 * whoever opens the path finds either the old content or the new. The rename changes the folder's
 * entries, which are flushed separately: call SyncFolder on the parent afterwards when the new
 * name itself must be on disk. The functions share no state, but a failed ReadWholeFile also
 * leaves errno set for callers that branch on the cause.
 */
#include "engine/app/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace engine {

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
    // Takes the cause from errno at the moment of the call, so the branches below put the saved
    // value back after their cleanup.
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        return false;
    };
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    // The result in ec is not looked at: a folder that could not be made shows up as the failure
    // of the open below.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // The name sits in the target's own folder because rename cannot cross file systems. Process
    // 812 saving "a.json" writes "a.json.tmp.812", so two processes do not share a temporary file.
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    // Whatever a crashed run (or anyone else) left at the temporary name goes first, and the new
    // file is created afresh: a link or pipe there is never written through or waited on.
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot create " + tmp);
    size_t off = 0;
    // One write may take fewer bytes than asked, so the loop goes on from off. Empty input skips
    // it and yields an empty file.
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = saved;
            return fail("cannot write " + tmp);
        }
        off += static_cast<size_t>(n);
    }
    // Must come before the rename; otherwise a power loss could leave the new name pointing at
    // data that never reached the disk.
    if (::fsync(fd) != 0) {
        int saved = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = saved;
        return fail("cannot flush " + tmp);
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return fail("cannot rename " + tmp + " to " + path);
    }
    return true;
}

bool SyncFolder(const std::string& folder, std::string* error) {
    // An empty name means the current folder, which fits the empty parent path of a bare file
    // name.
    const std::string path = folder.empty() ? "." : folder;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (error) *error = "cannot open " + path + " to flush it: " + std::strerror(errno);
        return false;
    }
    const int rc = ::fsync(fd);
    // Taken before close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0 && error) *error = "cannot flush " + path + " to disk: " + std::strerror(err);
    return rc == 0;
}

bool ReadWholeFile(const std::string& path, std::string& out, std::string* error) {
    auto fail = [&](int err, const std::string& why) {
        if (error) *error = why;
        // Set last, because building and storing the message may change errno.
        errno = err;
        return false;
    };
    // Non-blocking, so a pipe or device in place of the file cannot hold the caller forever.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return fail(err, "cannot open " + path + ": " + std::strerror(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        return fail(folder ? EISDIR : EINVAL,
                    "cannot read " + path + ": " +
                        (folder ? "it is a folder, not a file"
                                : "it is a pipe or a device, not a regular file"));
    }
    out.clear();
    // The size is only a hint for the reservation. The loop reads until read returns 0, so a file
    // that grew since fstat is still read to its end.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(err, "cannot read " + path + ": " + std::strerror(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace engine
