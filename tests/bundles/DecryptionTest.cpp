/*
 * Checks that bundles scrambled with a one-byte XOR come back as their plain bytes, first through
 * the stream itself, then through the services that load a bundle from a file or from memory. The
 * key a file stream uses depends on process-wide state: the built-in key while approved, the
 * configurable byte otherwise. The fixture saves and restores that state around each test, and a
 * test that depends on the approval sets it before reading.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TestFiles.h"
#include "core/BaseInfo.h"
#include "engine/io/Xor.h"
#include "packs/FileStreamDecryption.h"

using namespace bundletest;
using engine::packages::FileLoadRequest;
using engine::packages::NotImplementedError;
using engine::packages::WebLoadRequest;

namespace {

constexpr uint8_t kBuildKey = 0x3C;  // the "Encrypt" byte of these tests; differs from KEY

// XOR with one byte undoes itself, so the call that scrambles a file here is also what a reader
// with the same key applies to decode it. `b` is taken by value, which keeps the caller's plain
// bytes for the comparison.
std::vector<uint8_t> Scrambled(std::vector<uint8_t> b, uint8_t key) {
    engine::XorInPlace(b.data(), b.size(), key);
    return b;
}

// Saves and restores the approval state and the key byte; gives a scratch folder.
class Descrambling : public ::testing::Test {
protected:
    void SetUp() override {
        // BaseInfo's calls without an argument read a value, those with one set it. Both values
        // outlive the test, hence the copies that TearDown() puts back.
        approved_ = BaseInfo::IsApproved();
        encrypt_ = BaseInfo::Encrypt();
        BaseInfo::Encrypt(kBuildKey);
    }
    void TearDown() override {
        BaseInfo::IsApproved(approved_);
        BaseInfo::Encrypt(encrypt_);
    }
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteBytes(dir_ / name, bytes);
        return (dir_ / name).string();
    }
    testsupport::TempDir dir_ = ScratchDir();

private:
    bool approved_ = false;
    uint8_t encrypt_ = 0;
};

std::vector<uint8_t> Plain(size_t n) {
    std::vector<uint8_t> b(n);
    // Neighbouring bytes differ and the pattern (1, 8, 15, ...) repeats only after 256 bytes, so
    // data decoded from a position a few bytes off does not match.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

}  // namespace

TEST_F(Descrambling, ReadAtTheEndReturnsZeroAndChangesNothing) {
    BaseInfo::IsApproved(true);
    BundleStream s(Put("f", Scrambled(Plain(10), BundleStream::KEY)), engine::FileMode::Open);
    std::vector<uint8_t> buf(16, 0xEE);
    ASSERT_EQ(s.Read(buf.data(), 0, 10), 10);
    // Wipes out the 10 decoded bytes, so that a write by the read at the end would show.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(s.Read(buf.data(), 3, 8), 0);
    EXPECT_EQ(buf, std::vector<uint8_t>(16, 0xEE));
}

TEST_F(Descrambling, DecodesExactlyTheDeliveredBytes) {
    BaseInfo::IsApproved(true);
    auto plain = Plain(100);
    BundleStream s(Put("f", Scrambled(plain, BundleStream::KEY)), engine::FileMode::Open,
                   engine::FileAccess::Read, engine::FileShare::Read);
    s.Seek(60, engine::SeekOrigin::Begin);  // 40 bytes left
    std::vector<uint8_t> buf(200, 0x99);
    // 100 bytes are asked for but only 100 - 60 = 40 remain; they land in buf[16] to buf[55].
    ASSERT_EQ(s.Read(buf.data(), 16, 100), 40);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 16, [](uint8_t b) { return b == 0x99; }));
    EXPECT_TRUE(std::equal(buf.begin() + 16, buf.begin() + 56, plain.begin() + 60));
    // Decoding by the requested count instead of the returned one would also XOR buf[56] to
    // buf[115], where the filling has to stay.
    EXPECT_TRUE(std::all_of(buf.begin() + 56, buf.end(), [](uint8_t b) { return b == 0x99; }));
}

TEST_F(Descrambling, SameRegionTwiceAfterASeekGivesTheSameBytes) {
    BaseInfo::IsApproved(true);
    auto plain = Plain(5000);
    BundleStream s(Put("f", Scrambled(plain, BundleStream::KEY)), engine::FileMode::Open);
    std::vector<uint8_t> first(1024), second(1024);
    s.Seek(1500, engine::SeekOrigin::Begin);
    ASSERT_EQ(s.Read(first.data(), 0, 1024), 1024);
    s.Seek(1500, engine::SeekOrigin::Begin);
    ASSERT_EQ(s.Read(second.data(), 0, 1024), 1024);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), plain.begin() + 1500));
}

TEST_F(Descrambling, KeyFollowsTheApprovalStateAtEachRead) {
    auto plain = Plain(64);
    BundleStream s(Put("f", Scrambled(plain, BundleStream::KEY)), engine::FileMode::Open);
    std::vector<uint8_t> buf(32);
    BaseInfo::IsApproved(true);
    ASSERT_EQ(s.Read(buf.data(), 0, 32), 32);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), plain.begin()));
    BaseInfo::IsApproved(false);  // same stream, next read: the build key
    // Without going back, the read would give bytes 32 to 63 and could not be compared with the
    // start of `plain`.
    s.Seek(0, engine::SeekOrigin::Begin);
    ASSERT_EQ(s.Read(buf.data(), 0, 32), 32);
    for (size_t i = 0; i < 32; ++i)
        ASSERT_EQ(buf[i], plain[i] ^ BundleStream::KEY ^ kBuildKey) << i;
}

TEST_F(Descrambling, EncryptZeroWhileNotApprovedReadsFilesUnchanged) {
    BaseInfo::IsApproved(false);
    BaseInfo::Encrypt(0);
    auto bytes = Plain(3000);
    BundleStream s(Put("f", bytes), engine::FileMode::Open);
    std::vector<uint8_t> buf(3000);
    // `total` is both the count so far and the next write offset. With full reads the loop sees
    // 1024, 1024, 952 and then 0, which ends it.
    int32_t total = 0;
    while (int32_t n = s.Read(buf.data(), total, 1024)) total += n;
    EXPECT_EQ(total, 3000);
    EXPECT_EQ(buf, bytes);
}

TEST_F(Descrambling, FileServiceLoadsScrambledBundlesWithTheChosenKey) {
    auto plain = SampleBundle();
    struct Case {
        bool approved;
        uint8_t fileKey;
    };
    for (Case c : {Case{true, BundleStream::KEY}, Case{false, kBuildKey}}) {
        BaseInfo::IsApproved(c.approved);
        // The key byte in the name gives the two cases separate files. The checksum passed below
        // is that of the plain bytes, since it is compared after decoding.
        std::string path = Put("b" + std::to_string(c.fileKey), Scrambled(plain, c.fileKey));
        FileStreamDecryption services;
        auto r = services.LoadAssetBundle({"prefabs", path, Crc(plain)});
        ASSERT_TRUE(r.bundle) << r.error;
        ASSERT_TRUE(r.stream);
        EXPECT_FALSE(r.stream->IsClosed());  // stays open while the bundle is loaded
        EXPECT_EQ(r.bundle->TemplateText(kTemplateName), kTemplateJson);
        EXPECT_FALSE(r.pending);

        // Opens the same file again while the stream of `r` is still open. The operation is
        // already finished when the call returns.
        auto a = services.LoadAssetBundleAsync({"prefabs", path, Crc(plain)});
        ASSERT_TRUE(a.pending);
        EXPECT_TRUE(a.pending->IsDone());
        ASSERT_TRUE(a.pending->Bundle()) << a.pending->Error();
        EXPECT_EQ(a.stream, a.pending->Bundle()->SourceStream());
        r.bundle->Unload();
        EXPECT_TRUE(r.stream->IsClosed());
    }
}

TEST_F(Descrambling, WrongKeyOrChecksumYieldsNoBundle) {
    auto plain = SampleBundle();
    BaseInfo::IsApproved(false);  // reads with kBuildKey, file scrambled with KEY
    FileStreamDecryption services;
    auto r = services.LoadAssetBundle(
        {"prefabs", Put("b", Scrambled(plain, BundleStream::KEY)), Crc(plain)});
    // The bytes come out as plain ^ KEY ^ kBuildKey, which the checksum catches before a bundle is
    // made.
    EXPECT_FALSE(r.bundle);
    EXPECT_NE(r.error.find("checksum mismatch"), std::string::npos) << r.error;
    ASSERT_TRUE(r.stream);  // handed over for the manager to close
    r.stream->Close();
}

TEST_F(Descrambling, MissingFileThrowsAndLeavesNoStream) {
    FileStreamDecryption services;
    std::string path = (dir_ / "none.bundle").string();
    // The asynchronous call opens the file before it returns, so a missing file throws from the
    // call itself, as in the synchronous one, and does not end up in `pending`.
    for (bool async : {false, true}) {
        try {
            const auto r = async ? services.LoadAssetBundleAsync({"x", path, 0})
                                 : services.LoadAssetBundle({"x", path, 0});
            FAIL() << "loaded: " << (r.bundle != nullptr);
        } catch (const engine::IOError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "FileStream::FileStream(): cannot open '" + path + "': no such file");
        }
    }
}

TEST_F(Descrambling, RawBytesAndTextAreNotImplemented) {
    FileStreamDecryption services;
    // The file exists, so the exceptions come from the unsupported calls and not from a failed
    // open.
    FileLoadRequest request{"prefabs", Put("b", Plain(10)), 0};
    EXPECT_THROW(services.ReadFileData(request), NotImplementedError);
    EXPECT_THROW(services.ReadFileText(request), NotImplementedError);
}

TEST_F(Descrambling, WebBundlesUseTheBuiltInKeyEvenWhileNotApproved) {
    auto plain = SampleBundle();
    BaseInfo::IsApproved(false);
    WebFileStreamTestDecryption web;
    auto data = Scrambled(plain, BundleStream::KEY);
    auto r = web.LoadAssetBundle({"prefabs", Crc(plain), data});
    ASSERT_TRUE(r.bundle) << r.error;
    EXPECT_EQ(data, plain);  // decoded in place
    EXPECT_EQ(r.bundle->LoadAudio(kAudioName)->Frames(), 3u);

    // `data` holds plain bytes after the decoding in place, and a second pass would scramble it
    // again; hence a fresh copy.
    auto again = Scrambled(plain, BundleStream::KEY);
    auto bad = web.LoadAssetBundle({"prefabs", Crc(plain) + 1, again});
    EXPECT_FALSE(bad.bundle);
    EXPECT_NE(bad.error.find("checksum mismatch"), std::string::npos);
}
