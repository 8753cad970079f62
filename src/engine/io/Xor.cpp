#include "engine/io/Xor.h"

namespace engine {

namespace {
// A word type that may alias the caller's bytes.
using AliasWord = uint64_t __attribute__((may_alias));
}  // namespace

void XorInPlace(uint8_t* data, size_t size, uint8_t key) noexcept {
    if (size == 0 || key == 0) return;
    uint8_t* p = data;
    uint8_t* end = data + size;
    while (p < end && (reinterpret_cast<uintptr_t>(p) & 7u) != 0) *p++ ^= key;
    const uint64_t wide = 0x0101010101010101ull * key;
    AliasWord* w = reinterpret_cast<AliasWord*>(p);
    size_t words = static_cast<size_t>(end - p) / 8;
    // Four words a round keep the loop free of dependencies; the compiler widens it to vectors.
    size_t i = 0;
    for (; i + 4 <= words; i += 4) {
        w[i] ^= wide;
        w[i + 1] ^= wide;
        w[i + 2] ^= wide;
        w[i + 3] ^= wide;
    }
    for (; i < words; ++i) w[i] ^= wide;
    p += words * 8;
    while (p < end) *p++ ^= key;
}

}  // namespace engine
