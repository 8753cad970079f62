// Helpers of the bundle tests: a scratch folder per test, whole-file writes and reads, a sample
// bundle and its CRC32.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "engine/bundles/AudioClip.h"
#include "engine/bundles/BundleWriter.h"

namespace bundletest {

// A fresh folder for the running test, removed with the returned object.
inline testsupport::TempDir ScratchDir() {
    return testsupport::TempDir(testsupport::ForTest("bundles"));
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // Lets a caller name a file in a subfolder that does not exist yet.
    std::filesystem::create_directories(path.parent_path());
    // An older file of the same name is emptied first. The stream closes when the function
    // returns, so the caller can read the file back at once.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

inline uint32_t Crc(const std::vector<uint8_t>& b) {
    // Starts from zlib's initial value 0, so an empty vector yields 0.
    return static_cast<uint32_t>(crc32_z(0, b.data(), b.size()));
}

inline const char* kTemplateName = "Assets/DefaultPackage/Prefab/Entry.prefab";
inline const char* kTextName = "Assets/DefaultPackage/Config/readme.txt";
inline const char* kAudioName = "Assets/DefaultPackage/Audio/click.wav";
inline const char* kTemplateJson = R"({"name": "Entry", "components": []})";

inline engine::AudioClip SampleClip() {
    // The samples include both ends of the int16_t range and small values of either sign, so
    // clipping or a lost sign would show.
    return engine::AudioClip(kAudioName, 2, 22050, {1, -1, 300, -300, 32767, -32768});
}

// A bundle with one asset of each kind.
inline std::vector<uint8_t> SampleBundle() {
    engine::BundleWriter w;
    w.Add(engine::AssetKind::Template, kTemplateName, Bytes(kTemplateJson));
    // The explicit length 11 keeps the zero byte and the text after it (5 + 1 + 5); without it the
    // string would end after "hello".
    w.Add(engine::AssetKind::Text, kTextName, Bytes(std::string("hello\0bytes", 11)));
    w.AddAudio(kAudioName, SampleClip());
    return w.Build();
}

// A canonical 16-bit PCM WAV file.
inline std::vector<uint8_t> Wav16(uint16_t channels, uint32_t rate,
                                  const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    // Appends the low n bytes of v, lowest first, as RIFF files need: put(22050, 4) appends 22 56
    // 00 00 in hex.
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t[i]));
    };
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    tag("RIFF");
    // The RIFF size counts what follows this field: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header, plus the samples. Six samples take 12 bytes, so the field holds
    // 48 and the file has 56 bytes.
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    // Bytes per second, then bytes per frame: two channels at 22050 give 88200 and 4.
    put(rate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    tag("data");
    put(dataBytes, 4);
    for (int16_t s : samples) put(static_cast<uint16_t>(s), 2);
    return out;
}

}  // namespace bundletest
