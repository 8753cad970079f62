// A buffered stream over one file, opened with a mode, an access and a share mode.
//
//   engine::FileStream f("/data/a.bundle", engine::FileMode::Open, engine::FileAccess::Read,
//                        engine::FileShare::Read);           // throws IOError naming the path
//   uint8_t buf[1024];
//   while (int32_t n = f.Read(buf, 0, sizeof buf)) Consume(buf, n);
//
// Reads are served from one large buffer (64 KiB by default) by memcpy, so small block reads
// cost no system call each; a read at least as large as the buffer goes straight to the file.
// Share modes are advisory locks (flock) held while the stream is open: they keep other
// FileStreams of this or another process from opening the file in a conflicting way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/io/Stream.h"

namespace engine {

enum class FileMode {
    CreateNew,     // create; fails when the file exists
    Create,        // create or truncate
    Open,          // open an existing file; fails when there is none
    OpenOrCreate,  // open, creating it when missing
    Truncate,      // open an existing file and cut it to 0 bytes
    Append,        // open or create, writes go to the end (write access only)
};

enum class FileAccess { Read, Write, ReadWrite };

// What other openers may do while this stream is open.
enum class FileShare { None, Read, Write, ReadWrite };

class FileStream : public Stream {
public:
    static constexpr int32_t kDefaultBufferSize = 64 * 1024;

    // Throws IOError ("FileStream::FileStream(): cannot open '<path>': <reason>") when the file cannot be
    // opened as asked, the arguments conflict, or the share mode conflicts with another opener.
    FileStream(const std::string& path, FileMode mode, FileAccess access, FileShare share,
               int32_t bufferSize = kDefaultBufferSize);
    // Defaults: access ReadWrite (Write for Append), share Read.
    FileStream(const std::string& path, FileMode mode);
    ~FileStream() override;

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool CanRead() const override;
    bool CanSeek() const override;
    bool CanWrite() const override;

    int32_t Read(uint8_t* array, int32_t offset, int32_t count) override;
    void Write(const uint8_t* array, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Length() const override;
    int64_t Position() const override;
    void Close() override;
    bool IsClosed() const override { return fd_ < 0; }

    const std::string& Path() const { return path_; }

private:
    void CheckOpen(const char* what) const;
    [[noreturn]] void Fail(const char* what, int err) const;
    // Drops buffered read-ahead and puts the file offset back at the logical position.
    void DiscardReadAhead();

    std::string path_;
    int fd_ = -1;
    FileAccess access_;
    bool append_ = false;
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t bufferSize_;
    int32_t bufferPos_ = 0;  // next unread byte in buffer_
    int32_t bufferEnd_ = 0;  // bytes valid in buffer_
    int64_t filePos_ = 0;    // file offset of the end of the buffered bytes
};

}  // namespace engine
