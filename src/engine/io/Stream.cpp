/*
 * Supplies what streams share, a refusing default for Write and the argument check, and implements
 * reading from a byte vector held in memory. There a single position_ carries all progress: Read
 * advances it by what it copied and Seek sets it.
 */
#include "engine/io/Stream.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace engine {

// Out-of-line destructors give the vtables and type information one home in the usual Linux C++
// ABI.
IOError::~IOError() = default;
Stream::~Stream() = default;

void Stream::Write(const uint8_t*, int32_t, int32_t) {
    throw IOError("Stream::Write(): this stream cannot be written");
}

void Stream::CheckRange(int32_t offset, int32_t count, const char* what) {
    if (offset < 0 || count < 0) {
        throw IOError(std::string(what) + ": offset and count must not be negative (offset " +
                      std::to_string(offset) + ", count " + std::to_string(count) + ")");
    }
}

void MemoryStream::CheckOpen(const char* what) const {
    if (closed_) throw IOError(std::string(what) + ": the stream is closed");
}

int32_t MemoryStream::Read(uint8_t* array, int32_t offset, int32_t count) {
    CheckOpen("MemoryStream::Read()");
    CheckRange(offset, count, "MemoryStream::Read()");
    int64_t size = static_cast<int64_t>(bytes_.size());
    // Seek may have put position_ beyond the end; this test keeps size - position_ below from
    // going negative.
    if (position_ >= size || count == 0) return 0;
    // With 10 bytes, position 7 and count 8, this delivers 3.
    int64_t n = std::min<int64_t>(count, size - position_);
    std::memcpy(array + offset, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    CheckOpen("MemoryStream::Seek()");
    int64_t base = origin == SeekOrigin::Begin     ? 0
                   : origin == SeekOrigin::Current ? position_
                                                   : static_cast<int64_t>(bytes_.size());
    if (offset < -base) {
        throw IOError("MemoryStream::Seek(): position before the start (" + std::to_string(offset) +
                      " from " + std::to_string(base) + ")");
    }
    // No upper limit applies: a position past the end is kept, and Read returns 0 there.
    position_ = base + offset;
    return position_;
}

int64_t MemoryStream::Length() const {
    CheckOpen("MemoryStream::Length()");
    return static_cast<int64_t>(bytes_.size());
}

int64_t MemoryStream::Position() const {
    CheckOpen("MemoryStream::Position()");
    return position_;
}

}  // namespace engine
