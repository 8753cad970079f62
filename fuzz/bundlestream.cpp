// Fuzz target: the bundle reader's stream path. The first two bytes give the read-buffer size
// (0: the default); the rest is the bundle, read through a memory stream with its own CRC32. The
// outcome must be the same as that of the load from memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "Crc32.h"
#include "engine/bundles/AssetBundle.h"
#include "engine/io/Stream.h"
#include "engine/log/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        engine::Log::SetEnabled(false);
        return true;
    }();
    (void)init;
    if (size < 2) return 0;
    const uint32_t bufferSize = data[0] | (data[1] << 8);
    const std::span<const uint8_t> bytes(data + 2, size - 2);
    const auto crc = fuzz::Crc32(bytes);
    auto stream =
        std::make_shared<engine::MemoryStream>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    engine::BundleLoadResult fromStream =
        engine::AssetBundle::LoadFromStream(stream, crc, bufferSize);
    engine::BundleLoadResult fromMemory = engine::AssetBundle::LoadFromMemory(bytes, crc);
    if (!fromStream.bundle != !fromMemory.bundle || fromStream.error != fromMemory.error)
        std::abort();
    if (fromStream.bundle) {
        if (fromStream.bundle->AssetNames() != fromMemory.bundle->AssetNames()) std::abort();
        fromStream.bundle->Unload();
        if (!stream->IsClosed()) std::abort();
    } else {
        stream->Close();
    }
    return 0;
}
