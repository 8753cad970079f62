// Constants of the bundle file format (docs/formats.md), shared by the loader and the writer.
//
//   if (std::memcmp(bytes, engine::bundle_format::kMagic, 4) == 0) { /* a bundle */ }
#pragma once

#include <cstdint>

namespace engine::bundle_format {

inline constexpr char kMagic[4] = {'L', 'B', 'N', 'D'};
inline constexpr uint16_t kVersion = 1;
inline constexpr uint32_t kHeaderSize = 16;      // magic, version, flags, count, table size
inline constexpr uint32_t kEntryFixedSize = 20;  // kind, reserved, name length, offset, size

}  // namespace engine::bundle_format
