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
    std::string error;   // part of the error; empty: read whole
    uint8_t xorKey = 0;  // not 0: each block is decoded with it (XOR)
};

TEST(BackgroundRead, HandsOverTheBytesAndTheirChecksOrSaysWhyNot) {
    const testsupport::TempDir dir("bgread");
    const std::vector<ReadCase> cases = {
        {"empty file", 0, {.keepBytes = true, .crc = true, .sha = true}, ""},
        {"several blocks", (3u << 20) + 17, {.keepBytes = true, .crc = true, .sha = true}, ""},
        {"hash only", 100000, {.sha = true}, ""},
        {"no file", std::string::npos, {.keepBytes = true}, "cannot read "},
        {"over the limit", 4096, {.keepBytes = true, .maxSize = 4095}, "holds 4096 bytes"},
        {"decoded", (2u << 20) + 5, {.keepBytes = true, .crc = true, .sha = true}, "", 0xA7},
        {"decoded, hash only", 100000, {.crc = true, .sha = true}, "", 0x3C},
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
        pk::BackgroundRead::Options options = c.options;
        uint64_t decodedUpTo = 0;  // the blocks arrive in order, each at its offset
        bool inOrder = true;
        if (c.xorKey) {
            options.decode = [&, key = c.xorKey](uint64_t at, uint8_t* p, size_t n) {
                inOrder = inOrder && at == decodedUpTo;
                decodedUpTo = at + n;
                for (size_t i = 0; i < n; ++i) p[i] ^= key;
            };
        }
        auto read = pk::BackgroundRead::Start(path, options);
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
        // The SHA-256 is of the stored bytes, the CRC32 and the kept bytes of the decoded ones.
        EXPECT_EQ(read->Sha256(), pk::Sha256Of({data, bytes.size()}));
        std::string decoded = bytes;
        for (char& ch : decoded) ch = static_cast<char>(ch ^ c.xorKey);
        const auto* plain = reinterpret_cast<const uint8_t*>(decoded.data());
        if (c.xorKey) EXPECT_TRUE(inOrder && decodedUpTo == bytes.size());
        if (c.options.crc) EXPECT_EQ(read->Crc32(), crc32_z(0, plain, decoded.size()));
        if (c.options.keepBytes) {
            auto view = read->View();
            EXPECT_EQ(std::string(view.begin(), view.end()), decoded);
        } else {
            EXPECT_EQ(read->Bytes(), nullptr);
        }
    }
}

}  // namespace
