// Bounds-checked little-endian reading and writing of packed binary data.
//
//   engine::ByteReader r(bytes, "AssetBundle");
//   uint32_t n = r.U32("asset count");          // throws BundleError when past the end
//   std::span<const uint8_t> name = r.Take(len, "asset name");
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

class BundleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~BundleError() override;
};

// Holds a view, not a copy, so the underlying buffer must outlive the reader and the spans it
// returns. The typed reads all go through Take(), the one place that checks bounds and moves the
// position.
class ByteReader {
public:
    ByteReader(std::span<const uint8_t> bytes, std::string what)
        : bytes_(bytes), what_(std::move(what)) {}

    size_t Position() const { return pos_; }
    // Cannot wrap below zero, because Take() never moves pos_ past the end.
    size_t Remaining() const { return bytes_.size() - pos_; }

    std::span<const uint8_t> Take(uint64_t n, const char* field) {
        // Comparing with what is left, instead of adding n to pos_, means a huge length cannot
        // wrap around, and it happens before n is narrowed to size_t. A refused read leaves the
        // position unchanged.
        if (n > Remaining()) {
            throw BundleError(what_ + ": " + field + " at byte " + std::to_string(pos_) +
                              " needs " + std::to_string(n) + " bytes, only " +
                              std::to_string(Remaining()) + " left");
        }
        auto out = bytes_.subspan(pos_, static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        return out;
    }
    uint8_t U8(const char* field) { return Take(1, field)[0]; }
    uint16_t U16(const char* field) { return static_cast<uint16_t>(Le(Take(2, field))); }
    uint32_t U32(const char* field) { return static_cast<uint32_t>(Le(Take(4, field))); }
    uint64_t U64(const char* field) { return Le(Take(8, field)); }

private:
    static uint64_t Le(std::span<const uint8_t> b) {
        uint64_t v = 0;
        // Runs from the last byte to the first, so the highest byte is shifted in first: 34 12
        // gives 0x12, then 0x1234.
        for (size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
        return v;
    }
    std::span<const uint8_t> bytes_;
    std::string what_;
    size_t pos_ = 0;
};

// Appends the low `bytes` bytes of value, lowest first, so 0x1234 in 2 bytes becomes 34 12. Higher
// bits are dropped without an error, so the caller must know that the value fits; `bytes` must not
// exceed 8.
inline void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace engine
