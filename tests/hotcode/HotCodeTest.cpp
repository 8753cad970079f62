/*
 * Feeds a probe shared library to the hot-code loader as plain bytes and checks what becomes
 * visible in the process. A good image has to register its component type and export its symbols
 * globally, a bad one has to raise an error that names the image and the cause, and metadata
 * images answer with a status instead. No test unloads an image, so the first test needs a process
 * in which the probe has not been loaded before.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/app/AtomicFile.h"
#include "engine/hotcode/HotCode.h"
#include "engine/scene/Component.h"

namespace {
std::vector<uint8_t> Bytes(const std::string& path) {
    std::string s;
    EXPECT_TRUE(engine::ReadWholeFile(path, s)) << path;
    return {s.begin(), s.end()};
}
const std::string kProbe = std::string(LAUNCHER_FIXTURE_DIR) + "/libhotcode_probe.so";
}  // namespace

TEST(HotCode, CodeImageFromBytesRegistersItsComponentTypes) {
    EXPECT_FALSE(engine::ComponentRegistry::Has("HotProbe"));
    auto bytes = Bytes(kProbe);
    engine::HotCode::LoadCodeImage(bytes, "HotfixBaseCode.dll");
    EXPECT_TRUE(engine::ComponentRegistry::Has("HotProbe"));
    // Looking the symbol up through RTLD_DEFAULT succeeds only if the image was loaded with global
    // visibility.
    auto answer = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "hotcode_probe_answer"));
    ASSERT_NE(answer, nullptr) << "loaded globally";
    EXPECT_EQ(answer(), 42);
    auto names = engine::HotCode::LoadedImages();
    EXPECT_EQ(names.back(), "HotfixBaseCode.dll");
}

TEST(HotCode, RefusedImagesSayWhy) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* fault;
    };
    std::vector<uint8_t> truncated = Bytes(kProbe);
    // 200 bytes keep the start of the real library but not the rest. The image therefore passes as
    // a code image and fails later, with a different message from the empty and "MZ" rows.
    truncated.resize(200);
    const Case cases[] = {
        {{}, "is not a code image"},
        {{'M', 'Z', 0, 0, 1, 2}, "is not a code image"},
        {truncated, "was refused"},
    };
    for (const auto& c : cases) {
        try {
            engine::HotCode::LoadCodeImage(c.bytes, "bad.dll");
            ADD_FAILURE() << "accepted " << c.bytes.size() << " bytes";
        } catch (const engine::HotCodeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("'bad.dll'"), std::string::npos) << e.what();
        }
    }
}

TEST(HotCode, MetadataImagesAnswerWithAStatusNeverAFailure) {
    std::vector<uint8_t> junk{1, 2, 3};
    EXPECT_EQ(engine::HotCode::LoadMetadataImage(junk, engine::MetadataMode::SuperSet),
              engine::LoadImageStatus::BadImage);
    EXPECT_EQ(engine::HotCode::LoadMetadataImage(Bytes(kProbe), engine::MetadataMode::SuperSet,
                                                 "aot.dll"),
              engine::LoadImageStatus::Ok);
}

TEST(HotCode, NothingIsWrittenToDisk) {
    // The loader maps the image from an anonymous memory file, never from a file on disk.
    engine::HotCode::LoadCodeImage(Bytes(kProbe), "again.dll");
    // The kernel lists a mapped anonymous memory file as "/memfd:" followed by its name, so the
    // image name given to the loader shows up here.
    std::string maps;
    ASSERT_TRUE(engine::ReadWholeFile("/proc/self/maps", maps));
    EXPECT_NE(maps.find("/memfd:again.dll"), std::string::npos) << maps;
}
