// The kinds of asset a bundle holds; the manifest names them with the same words.
//
//   engine::AssetKind k = engine::ParseAssetKind("template").value();
//   std::string_view w = engine::AssetKindName(k);   // "template"
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace engine {

enum class AssetKind : uint8_t {
    Template = 0,  // an object template (JSON text)
    Text = 1,      // raw bytes (text assets, code images)
    Audio = 2,     // an audio clip
};

// "template", "text", "audio".
constexpr std::string_view AssetKindName(AssetKind kind) {
    switch (kind) {
        case AssetKind::Template:
            return "template";
        case AssetKind::Text:
            return "text";
        case AssetKind::Audio:
            return "audio";
    }
    return "unknown";
}

constexpr std::optional<AssetKind> ParseAssetKind(std::string_view word) {
    if (word == "template") return AssetKind::Template;
    if (word == "text") return AssetKind::Text;
    if (word == "audio") return AssetKind::Audio;
    return std::nullopt;
}

// The kind's byte in a bundle file; none for a byte that names no kind.
constexpr std::optional<AssetKind> AssetKindFromByte(uint8_t value) {
    if (value > static_cast<uint8_t>(AssetKind::Audio)) return std::nullopt;
    return static_cast<AssetKind>(value);
}

}  // namespace engine
