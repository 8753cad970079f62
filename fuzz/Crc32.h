// CRC32 (the zlib one, reflected polynomial 0xEDB88320) of a byte range, for the bundle targets,
// which hand the loader the checksum of their input.
//
//   uint32_t crc = fuzz::Crc32(bytes);
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace fuzz {

inline uint32_t Crc32(std::span<const uint8_t> bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace fuzz
