// Streams: a byte source with a virtual block read, so a decoding subclass sees every block.
//
//   engine::MemoryStream s(bytes);
//   uint8_t buf[1024];
//   int32_t n = s.Read(buf, 0, 1024);   // 0 at the end
//   s.Seek(16, engine::SeekOrigin::Begin);
//
// Failures (closed stream, bad arguments, I/O errors) throw IOError naming what failed.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace engine {

class IOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~IOError() override;
};

enum class SeekOrigin { Begin, Current, End };

class Stream {
public:
    virtual ~Stream();

    virtual bool CanRead() const = 0;
    virtual bool CanSeek() const = 0;
    virtual bool CanWrite() const { return false; }

    // Reads up to `count` bytes into array[offset .. offset+count). Returns the number of bytes
    // delivered, 0 at the end. `array` must hold offset + count bytes; offset/count < 0 throws.
    virtual int32_t Read(uint8_t* array, int32_t offset, int32_t count) = 0;
    // Writes array[offset .. offset+count). Streams that cannot write throw IOError.
    virtual void Write(const uint8_t* array, int32_t offset, int32_t count);

    // Returns the new position. Seeking before the start throws.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t Length() const = 0;
    virtual int64_t Position() const = 0;
    // Releases the underlying resource. Closing twice is harmless; any later read throws.
    virtual void Close() = 0;
    virtual bool IsClosed() const = 0;

protected:
    // Shared argument check for Read/Write: throws IOError for negative offset or count.
    static void CheckRange(int32_t offset, int32_t count, const char* what);
};

// A read-only, seekable stream over bytes it owns.
class MemoryStream : public Stream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    bool CanRead() const override { return !closed_; }
    bool CanSeek() const override { return !closed_; }
    int32_t Read(uint8_t* array, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Length() const override;
    int64_t Position() const override;
    void Close() override { closed_ = true; }
    bool IsClosed() const override { return closed_; }

private:
    void CheckOpen(const char* what) const;
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
    bool closed_ = false;
};

}  // namespace engine
