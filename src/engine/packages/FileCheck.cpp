#include "engine/packages/FileCheck.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace engine::packages {

struct RunningCheck::Sha {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Sha() { EVP_MD_CTX_free(ctx); }
    void Init() {
        if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("RunningCheck: SHA-256 is not available");
        }
    }
};

RunningCheck::RunningCheck(uint8_t crcKey) : sha_(std::make_unique<Sha>()), crcKey_(crcKey) {
    Reset();
}
RunningCheck::~RunningCheck() = default;

void RunningCheck::Reset() {
    sha_->Init();
    crc_ = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    size_ = 0;
}

void RunningCheck::Update(const uint8_t* data, size_t size) {
    EVP_DigestUpdate(sha_->ctx, data, size);
    size_ += size;
    if (crcKey_ == 0) {
        crc_ = static_cast<uint32_t>(crc32_z(crc_, data, size));
        return;
    }
    uint8_t plain[16 * 1024];
    while (size > 0) {
        const size_t n = size < sizeof plain ? size : sizeof plain;
        for (size_t i = 0; i < n; ++i) plain[i] = data[i] ^ crcKey_;
        crc_ = static_cast<uint32_t>(crc32_z(crc_, plain, n));
        data += n;
        size -= n;
    }
}

std::string RunningCheck::Verify(const FileCheck& expected) {
    Sha256Digest digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(sha_->ctx, digest.data(), &len);
    std::string why;
    if (size_ != expected.size) {
        why = "size " + std::to_string(size_) + " instead of " + std::to_string(expected.size);
    } else if (expected.crc32 && crc_ != *expected.crc32) {
        char text[64];
        std::snprintf(text, sizeof text, "CRC32 %08x instead of %08x", crc_, *expected.crc32);
        why = text;
    } else if (digest != expected.sha256) {
        why = "SHA-256 " + HexText(digest) + " instead of " + HexText(expected.sha256);
    }
    Reset();
    return why;
}

std::string HexText(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<Sha256Digest> ParseSha256(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Sha256Digest d{};
    for (size_t i = 0; i < 32; ++i) {
        int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        d[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return d;
}

Sha256Digest Sha256Of(std::span<const uint8_t> bytes) {
    Sha256Digest d{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
    return d;
}

std::optional<Sha256Digest> Sha256OfFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    uint8_t buf[64 * 1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) EVP_DigestUpdate(ctx, buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    Sha256Digest d{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, d.data(), &len);
    EVP_MD_CTX_free(ctx);
    if (failed) return std::nullopt;
    return d;
}

}  // namespace engine::packages
