// A file stream whose block read decodes every byte it delivers (XOR with the key byte of the
// moment), so the bundle loader reads a scrambled bundle file as if it were plain.
//
//   auto stream = std::make_shared<BundleStream>(path, engine::FileMode::Open);
//   engine::AssetBundle::LoadFromStream(stream, crc, 1024);
#pragma once

#include <cstdint>
#include <string>

#include "engine/io/FileStream.h"

class BundleStream : public engine::FileStream {
public:
    // The built-in key byte; the pack tool scrambles with the same value.
    static constexpr uint8_t KEY = 0xA7;

    BundleStream(const std::string& path, engine::FileMode mode, engine::FileAccess access,
                 engine::FileShare share);
    BundleStream(const std::string& path, engine::FileMode mode);

    // The file stream's read, then XOR of exactly the delivered bytes array[offset .. offset+n)
    // with CurrentKey().
    int32_t Read(uint8_t* array, int32_t offset, int32_t count) override;
    // The key of this moment: KEY while BaseInfo::IsApproved, else BaseInfo::Encrypt.
    static uint8_t CurrentKey();
};
