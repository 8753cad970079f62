// Fuzz target: the bundle reader from memory. The input is given with its own CRC32, so the
// structure parser is reached; every asset of a loaded bundle is then read by its kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "Crc32.h"
#include "engine/bundles/AssetBundle.h"
#include "engine/log/Log.h"
#include "engine/scene/Template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        engine::Log::SetEnabled(false);
        return true;
    }();
    (void)init;
    const std::span<const uint8_t> bytes(data, size);
    const auto crc = fuzz::Crc32(bytes);
    engine::BundleLoadResult r = engine::AssetBundle::LoadFromMemory(bytes, crc);
    if (!r.bundle) {
        if (r.error.empty()) std::abort();
        return 0;
    }
    for (const std::string& name : r.bundle->AssetNames()) {
        switch (*r.bundle->KindOf(name)) {
            case engine::AssetKind::Text:
                if (!r.bundle->LoadText(name)) std::abort();
                break;
            case engine::AssetKind::Template:
                try {
                    (void)r.bundle->LoadTemplate(name);
                } catch (const engine::TemplateError&) {
                }
                break;
            case engine::AssetKind::Audio:
                if (auto clip = r.bundle->LoadAudio(name))
                    (void)clip->LengthSeconds();
                else
                    std::abort();
                break;
        }
    }
    r.bundle->Unload();
    return 0;
}
