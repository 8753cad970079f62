// A file read or hashed on a worker thread, so that no frame waits for its bytes.
//
//   auto read = BackgroundRead::Start(path, {.keepBytes = true, .crc = true, .sha = true});
//   ... each frame: if (read->Done()) use read->Bytes(), read->Crc32(), read->Sha256()
//   read->Wait();                       // or block until it is done (a synchronous load)
//
// Dropping the last handle cancels the read; the process joins every worker still running when
// it exits, so none outlives the state it reads. The worker wakes the frame loop when it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/packages/FileCheck.h"

namespace engine::packages {

class BackgroundRead {
public:
    struct Options {
        bool keepBytes = false;  // hold the whole file for the caller
        bool crc = false;        // CRC32 (zlib) of the bytes
        bool sha = false;        // SHA-256 of the bytes
        uint64_t maxSize = uint64_t{1} << 31;
        // Applied in place to each block read (at its offset in the file) after the SHA-256,
        // which covers the stored bytes, and before the CRC32 and the kept bytes, which are of
        // the decoded ones. Runs on the worker.
        std::function<void(uint64_t offset, uint8_t* bytes, size_t n)> decode;
    };
    // Starts the worker; never blocks on the file.
    [[nodiscard]] static std::shared_ptr<BackgroundRead> Start(std::string path, Options options);
    ~BackgroundRead();
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    bool Done() const;
    // Blocks until the worker is done.
    void Wait();
    // After Done: "" when the file was read whole, else why not (names the path).
    const std::string& Error() const;
    // After Done: the bytes (keepBytes), which the returned owner keeps alive.
    std::shared_ptr<const uint8_t[]> Bytes() const;
    std::span<const uint8_t> View() const;
    uint32_t Crc32() const;
    const std::optional<Sha256Digest>& Sha256() const;
    // Bytes read so far, of the file's size (0 until it is known).
    uint64_t BytesRead() const;
    uint64_t Size() const;
    // While the token lives, the frame loop counts the read as I/O in flight, so a virtual
    // clock does not race past it. Main thread.
    [[nodiscard]] static std::shared_ptr<const void> CountInFlight(
        std::shared_ptr<BackgroundRead> read);

    struct State;

private:
    explicit BackgroundRead(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace engine::packages
