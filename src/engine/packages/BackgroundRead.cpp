/*
 * Reads a file block by block on its own thread and publishes the outcome through a shared State.
 * The worker fills the plain fields and then sets `done` with release order; a caller that sees it
 * through Done or Wait may read them without a lock. The atomics beside it carry cancellation one
 * way and progress the other. Worker and handle each own the State, so dropping the handle neither
 * blocks nor pulls memory from under the thread.
 */
#include "engine/packages/BackgroundRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "engine/codec/Codec.h"
#include "engine/loop/FrameLoop.h"

namespace engine::packages {

// Shared by the handle and the worker; the worker writes it until `done`, then only reads it.
struct BackgroundRead::State {
    std::string path;
    Options options;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::atomic<uint64_t> read{0};
    std::atomic<uint64_t> size{0};
    std::mutex m;
    std::condition_variable cv;
    std::string error;
    std::shared_ptr<uint8_t[]> bytes;
    uint32_t crc = 0;
    std::optional<Sha256Digest> sha;

    void Run();
    // Every path out of Run ends here, after the result fields are written.
    void End() {
        {
            // Setting the flag under the mutex keeps Wait from testing it, missing the notify and
            // then sleeping forever.
            std::lock_guard lock(m);
            done.store(true, std::memory_order_release);
        }
        cv.notify_all();
        FrameLoop::Wake();
    }
};

namespace {

// Owns the worker threads: finished ones are joined as new ones start, the rest when the
// process exits (after cancelling them, so a quit does not wait for a whole file).
class Workers {
public:
    static Workers& Get() {
        static Workers workers;
        return workers;
    }
    // Joins only workers whose flag is set, so a start waits at most for the last steps of a
    // finished thread, not for a file.
    void Start(const std::shared_ptr<BackgroundRead::State>& state) {
        std::lock_guard lock(m_);
        for (auto it = running_.begin(); it != running_.end();) {
            if (it->state->done.load(std::memory_order_acquire)) {
                // A std::thread destroyed while still joinable terminates the process, so the join
                // comes before the erase.
                it->thread.join();
                it = running_.erase(it);
            } else {
                ++it;
            }
        }
        // The thread's own copy of the pointer keeps the State alive after the handle is gone.
        running_.push_back({state, std::thread([state] { state->Run(); })});
    }
    ~Workers() {
        std::lock_guard lock(m_);
        // All are cancelled before the first join, so they wind down side by side rather than one
        // after another.
        for (auto& w : running_) w.state->cancel.store(true, std::memory_order_relaxed);
        for (auto& w : running_) w.thread.join();
    }

private:
    struct Worker {
        std::shared_ptr<BackgroundRead::State> state;
        std::thread thread;
    };
    std::mutex m_;
    std::list<Worker> running_;
};

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void BackgroundRead::State::Run() {
    constexpr size_t kBlock = 1 << 20;
    // Non-blocking open: a pipe in the file's place would wait for a writer forever.
    Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return End();
    }
    // O_NONBLOCK lets a pipe or device open without waiting; this check then turns it away.
    if (!S_ISREG(st.st_mode)) {
        error = "cannot read " + path + ": it is not a regular file";
        return End();
    }
    const auto total = static_cast<uint64_t>(st.st_size);
    if (total > options.maxSize) {
        error = "the file " + path + " holds " + std::to_string(total) + " bytes, more than " +
                std::to_string(options.maxSize);
        return End();
    }
    size.store(total, std::memory_order_relaxed);
    std::unique_ptr<uint8_t[]> block;
    if (options.keepBytes) {
        // At least one byte is allocated, so an empty file still yields a non-null buffer, which
        // View tells apart from no buffer at all.
        bytes = std::shared_ptr<uint8_t[]>(new uint8_t[std::max<uint64_t>(total, 1)]);
    } else {
        block.reset(new uint8_t[kBlock]);
    }
    ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::optional<codec::Sha256Stream> hash;
    if (options.sha) hash.emplace();
    uLong running = crc32_z(0, nullptr, 0);
    uint64_t at = 0;
    // The size taken at the start bounds the loop, so bytes appended later are not read. A file of
    // 2,621,440 bytes asks for 1,048,576 twice and then 524,288; a short read just moves `at` less
    // far and the next pass asks for the rest.
    while (at < total) {
        if (cancel.load(std::memory_order_relaxed)) {
            error = "the read of " + path + " was cancelled";
            bytes.reset();
            return End();
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, total - at));
        uint8_t* into = bytes ? bytes.get() + at : block.get();
        const ssize_t got = ::read(f.fd, into, want);
        // A signal interrupted the read before any byte came, so the same block is tried again.
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes before `total` means the file shrank. The partial buffer is dropped, so a
        // failed read never hands out bytes.
        if (got <= 0) {
            error = got == 0 ? "the file " + path + " ended after " + std::to_string(at) + " of " +
                                   std::to_string(total) + " bytes (it changed while read)"
                             : "cannot read " + path + ": " + std::strerror(errno);
            bytes.reset();
            return End();
        }
        const auto n = static_cast<size_t>(got);
        // The order matters: decode rewrites the block in place, so the hash must see it first and
        // the CRC after.
        if (hash) hash->Update(into, n);
        if (options.decode) options.decode(at, into, n);
        if (options.crc) running = crc32_z(running, into, n);
        at += n;
        read.store(at, std::memory_order_relaxed);
    }
    crc = static_cast<uint32_t>(running);
    // Reached only when the whole file was read, so a failed or cancelled read leaves the digest
    // unset.
    if (hash) sha = hash->Finish();
    End();
}

std::shared_ptr<BackgroundRead> BackgroundRead::Start(std::string path, Options options) {
    auto state = std::make_shared<State>();
    state->path = std::move(path);
    state->options = options;
    // Path and options must be in place before this call, as the worker reads them without a lock.
    Workers::Get().Start(state);
    return std::shared_ptr<BackgroundRead>(new BackgroundRead(std::move(state)));
}

std::shared_ptr<const void> BackgroundRead::CountInFlight(std::shared_ptr<BackgroundRead> read) {
    // The poller's function owns the read, so dropping the caller's handle does not cancel it
    // while the poller holds on.
    const FrameLoop::PollerId id =
        FrameLoop::Instance().AddPoller([read = std::move(read)] { return !read->Done(); });
    // The pointer is null on purpose: a shared_ptr built with a deleter runs it even then, when
    // the last copy goes. The token therefore tests as false and must be kept, not checked.
    return std::shared_ptr<const void>(
        nullptr, [id](const void*) { FrameLoop::Instance().RemovePoller(id); });
}

BackgroundRead::~BackgroundRead() {
    // Only asks the worker to stop; it notices before its next block and is joined later by
    // Workers.
    state_->cancel.store(true, std::memory_order_relaxed);
}

bool BackgroundRead::Done() const {
    return state_->done.load(std::memory_order_acquire);
}

void BackgroundRead::Wait() {
    std::unique_lock lock(state_->m);
    state_->cv.wait(lock, [this] { return state_->done.load(std::memory_order_acquire); });
}

const std::string& BackgroundRead::Error() const {
    return state_->error;
}
std::shared_ptr<const uint8_t[]> BackgroundRead::Bytes() const {
    return state_->bytes;
}
// Does not own the bytes: keep the handle or the result of Bytes while using it. Empty without
// keepBytes and after a failed read.
std::span<const uint8_t> BackgroundRead::View() const {
    if (!state_->bytes) return {};
    return {state_->bytes.get(), static_cast<size_t>(state_->size.load())};
}
uint32_t BackgroundRead::Crc32() const {
    return state_->crc;
}
const std::optional<Sha256Digest>& BackgroundRead::Sha256() const {
    return state_->sha;
}
uint64_t BackgroundRead::BytesRead() const {
    return state_->read.load(std::memory_order_relaxed);
}
uint64_t BackgroundRead::Size() const {
    return state_->size.load(std::memory_order_relaxed);
}

}  // namespace engine::packages
