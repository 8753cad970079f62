/*
 * Checks a file's bytes against its expected size, CRC32 and SHA-256, either piece by piece as
 * they arrive or by reading a whole file for its digest. Update feeds both sums from the same
 * bytes, the hash as stored and the CRC32 after undoing the XOR key. Verify compares and then
 * resets, so one object can check several byte runs in turn.
 */
#include "engine/packages/FileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/codec/Codec.h"

namespace engine::packages {

struct RunningCheck::Sha {
    codec::Sha256Stream stream;
};

RunningCheck::RunningCheck(uint8_t crcKey, bool withCrc) : crcKey_(crcKey), withCrc_(withCrc) {
    Reset();
}
// Defined here, where Sha is complete, because the unique_ptr must be able to delete it.
RunningCheck::~RunningCheck() = default;

void RunningCheck::Reset() {
    sha_ = std::make_unique<Sha>();
    crc_ = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    size_ = 0;
}

void RunningCheck::Update(const uint8_t* data, size_t size) {
    sha_->stream.Update(data, size);
    size_ += size;
    if (!withCrc_) return;
    // XOR with 0 changes nothing, so the stored bytes are summed directly without a copy.
    if (crcKey_ == 0) {
        crc_ = static_cast<uint32_t>(crc32_z(crc_, data, size));
        return;
    }
    // The caller's bytes are const and are still to be written as stored, so the XOR goes into a
    // local block. 40000 bytes pass as 16384, 16384 and 7232; the key is the same for each byte,
    // so block borders do not matter.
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
    const Sha256Digest digest = sha_->stream.Finish();
    std::string why;
    // The first difference is the one reported, so a short file is named by its size and not by
    // the digest that differs as a result.
    if (size_ != expected.size) {
        why = "size " + std::to_string(size_) + " instead of " + std::to_string(expected.size);
    } else if (withCrc_ && expected.crc32 && crc_ != *expected.crc32) {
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
    return codec::HexText(bytes);
}

std::optional<Sha256Digest> ParseSha256(std::string_view hex) {
    // 64 digits make exactly the 32 bytes of the digest, so the copy below fills it and cannot run
    // past its end.
    if (hex.size() != 64) return std::nullopt;
    const std::optional<std::vector<uint8_t>> bytes = codec::HexBytes(hex);
    if (!bytes) return std::nullopt;
    Sha256Digest d{};
    std::copy(bytes->begin(), bytes->end(), d.begin());
    return d;
}

Sha256Digest Sha256Of(std::span<const uint8_t> bytes) {
    return codec::Sha256(bytes);
}

std::optional<Sha256Digest> Sha256OfFile(const std::string& path) {
    // Non-blocking open: a pipe in the file's place would wait for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Asks about the open descriptor and not the path, so the file examined is the one read even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    codec::Sha256Stream sha;
    uint8_t buf[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // An empty file ends here at once and yields the digest of zero bytes, not none.
        if (n == 0) break;
        sha.Update(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return sha.Finish();
}

}  // namespace engine::packages
