// Files read and hashed on a worker thread: what a finished read hands over, and its refusals.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "engine/packages/BackgroundRead.h"

namespace {

namespace fs = std::filesystem;
namespace pk = engine::packages;

struct ReadCase {
    const char* name;
    size_t size;  // bytes of the file; npos: no file
    pk::BackgroundRead::Options options;
    std::string error;  // part of the error; empty: read whole
};

TEST(BackgroundRead, HandsOverTheBytesAndTheirChecksOrSaysWhyNot) {
    const testsupport::TempDir dir("bgread");
    const std::vector<ReadCase> cases = {
        {"empty file", 0, {.keepBytes = true, .crc = true, .sha = true}, ""},
        {"several blocks", (3u << 20) + 17, {.keepBytes = true, .crc = true, .sha = true}, ""},
        {"hash only", 100000, {.sha = true}, ""},
        {"no file", std::string::npos, {.keepBytes = true}, "cannot read "},
        {"over the limit", 4096, {.keepBytes = true, .maxSize = 4095}, "holds 4096 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        std::string bytes;
        if (c.size != std::string::npos) {
            bytes.resize(c.size);
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
            std::ofstream(path, std::ios::binary) << bytes;
        }
        auto read = pk::BackgroundRead::Start(path, c.options);
        read->Wait();
        ASSERT_TRUE(read->Done());
        if (!c.error.empty()) {
            EXPECT_NE(read->Error().find(c.error), std::string::npos) << read->Error();
            EXPECT_NE(read->Error().find(path), std::string::npos) << read->Error();
            EXPECT_EQ(read->Bytes(), nullptr);
            continue;
        }
        EXPECT_EQ(read->Error(), "");
        EXPECT_EQ(read->BytesRead(), bytes.size());
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        EXPECT_EQ(read->Sha256(), pk::Sha256Of({data, bytes.size()}));
        if (c.options.crc) EXPECT_EQ(read->Crc32(), crc32_z(0, data, bytes.size()));
        if (c.options.keepBytes) {
            auto view = read->View();
            EXPECT_EQ(std::string(view.begin(), view.end()), bytes);
        } else {
            EXPECT_EQ(read->Bytes(), nullptr);
        }
    }
}

}  // namespace
