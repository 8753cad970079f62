// What a package file must be (size, CRC32, SHA-256) and the running check over its bytes.
//
//   engine::packages::RunningCheck check;
//   check.Update(block.data(), block.size());          // as the bytes arrive
//   std::string why = check.Verify(expected);          // "" when size, CRC32 and SHA-256 match
//
// SHA-256 is taken over the file as stored; the CRC32 (zlib) over its plain bytes, i.e. the stored
// bytes XOR-ed with `crcKey` (0 for files stored plain).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace engine::packages {

using Sha256Digest = std::array<uint8_t, 32>;

struct FileCheck {
    uint64_t size = 0;
    std::optional<uint32_t> crc32;  // none: not checked here (the bundle loader checks it)
    uint8_t crcKey = 0;
    Sha256Digest sha256{};
};

class RunningCheck {
public:
    // `withCrc` false: no CRC32 is computed (nothing compares one, e.g. for scrambled files,
    // whose CRC32 the bundle loader checks).
    explicit RunningCheck(uint8_t crcKey = 0, bool withCrc = true);
    ~RunningCheck();
    RunningCheck(const RunningCheck&) = delete;
    RunningCheck& operator=(const RunningCheck&) = delete;

    void Update(const uint8_t* data, size_t size);
    void Reset();
    uint64_t Size() const { return size_; }
    // Finishes the check: "" when it matches, else what differs ("size 10 instead of 12", ...).
    [[nodiscard]] std::string Verify(const FileCheck& expected);

private:
    struct Sha;
    std::unique_ptr<Sha> sha_;
    uint8_t crcKey_;
    bool withCrc_;
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
};

std::string HexText(std::span<const uint8_t> bytes);
std::optional<Sha256Digest> ParseSha256(std::string_view hex);
Sha256Digest Sha256Of(std::span<const uint8_t> bytes);
// Reads the file in blocks; none when it cannot be read.
std::optional<Sha256Digest> Sha256OfFile(const std::string& path);

}  // namespace engine::packages
