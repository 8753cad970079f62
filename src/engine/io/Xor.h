// In-place XOR of a byte range with one key byte: the bundle scrambling operation (scrambling and
// descrambling are the same call).
//
//   engine::XorInPlace(buf + offset, n, key);
//
// Works on whole 64-bit words (the unaligned head and tail byte by byte), no copies, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

void XorInPlace(uint8_t* data, size_t size, uint8_t key) noexcept;

}  // namespace engine
