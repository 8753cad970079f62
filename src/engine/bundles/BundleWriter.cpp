/*
 * Collects named assets and serialises them into one bundle image. Add() checks each asset before
 * storing it in a map keyed by name, and AddAudio() takes the same path with an encoded clip.
 * Build() sizes the whole file first, then writes the header, the entry table and the data,
 * walking the map in the same order each time. It changes no member, so more assets can be added
 * and the bundle built again.
 */
#include "engine/bundles/BundleWriter.h"

#include <nlohmann/json.hpp>

#include "engine/bundles/AssetBundle.h"
#include "engine/bundles/BundleFormat.h"
#include "engine/bundles/ByteReader.h"

namespace engine {

void BundleWriter::Add(AssetKind kind, const std::string& name, std::vector<uint8_t> data) {
    if (name.empty() || name.size() > AssetBundle::kMaxNameLength ||
        name.find('\0') != std::string::npos) {
        throw BundleError("BundleWriter::Add(): bad asset name '" + name + "' (1 to " +
                          std::to_string(AssetBundle::kMaxNameLength) + " bytes, no NUL)");
    }
    if (assets_.size() >= AssetBundle::kMaxAssets)
        throw BundleError("BundleWriter::Add(): too many assets");
    if (kind == AssetKind::Template && !nlohmann::json::accept(data.begin(), data.end())) {
        throw BundleError("BundleWriter::Add(): template '" + name + "' is not valid JSON");
    }
    if (kind == AssetKind::Audio)
        AudioClip::Decode(data, name);  // throws AudioError when malformed
    // emplace() keeps the existing entry when the name is taken, so a refused duplicate leaves the
    // first asset untouched.
    if (!assets_.emplace(name, Item{kind, std::move(data)}).second) {
        throw BundleError("BundleWriter::Add(): asset '" + name + "' added twice");
    }
}

void BundleWriter::AddAudio(const std::string& name, const AudioClip& clip) {
    Add(AssetKind::Audio, name, clip.Encode());
}

std::vector<uint8_t> BundleWriter::Build() const {
    using namespace bundle_format;
    uint64_t tableBytes = 0;
    for (const auto& [name, item] : assets_) tableBytes += kEntryFixedSize + name.size();
    // Offsets count from the start of the file, and data begins right after the table. A single
    // asset named "a.txt" makes a table of 20 + 5 = 25 bytes, so its data starts at 16 + 25 = 41.
    uint64_t offset = kHeaderSize + tableBytes;
    uint64_t total = offset;
    for (const auto& [name, item] : assets_) total += item.data.size();
    // The table size goes into a 4-byte field, where PutLe() would silently cut a larger value.
    if (tableBytes > UINT32_MAX || total > static_cast<uint64_t>(AssetBundle::kMaxFileSize)) {
        throw BundleError("BundleWriter::Build(): the bundle would be " + std::to_string(total) +
                          " bytes, more than the limit of " +
                          std::to_string(AssetBundle::kMaxFileSize));
    }
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(total));
    for (char c : kMagic) out.push_back(static_cast<uint8_t>(c));
    PutLe(out, kVersion, 2);
    PutLe(out, 0, 2);
    PutLe(out, assets_.size(), 4);
    PutLe(out, tableBytes, 4);
    for (const auto& [name, item] : assets_) {
        // The fixed fields take 1 + 1 + 2 + 8 + 8 = 20 bytes, which must stay equal to
        // kEntryFixedSize or the offsets no longer match the data.
        out.push_back(static_cast<uint8_t>(item.kind));
        out.push_back(0);
        PutLe(out, name.size(), 2);
        PutLe(out, offset, 8);
        PutLe(out, item.data.size(), 8);
        out.insert(out.end(), name.begin(), name.end());
        offset += item.data.size();
    }
    // Must follow the same order in which the loop above handed out offsets.
    for (const auto& [name, item] : assets_)
        out.insert(out.end(), item.data.begin(), item.data.end());
    return out;
}

}  // namespace engine
