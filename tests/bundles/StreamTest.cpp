/*
 * Compares a file stream and an in-place XOR with simple reference results. The stream tests write
 * real files into a scratch folder, open them through FileStream and compare bytes, positions and
 * error texts with what is known from the data written. One runs a long random walk of seeks and
 * reads, one checks the message of refused opens, and one checks how openers of the same path
 * share it. The XOR test compares each result with a plain byte loop.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <numeric>
#include <random>

#include "TestFiles.h"
#include "engine/io/FileStream.h"
#include "engine/io/Xor.h"

using namespace bundletest;
using engine::FileAccess;
using engine::FileMode;
using engine::FileShare;
using engine::FileStream;
using engine::SeekOrigin;

namespace {

// The i >> 8 term shifts each block of 256 by one, so data read from a wrong buffer block doesn't
// match by chance: b[0] is 0, while b[256] is 33536 + 1 cut to a byte, which is 1. The pattern
// repeats after 65536 bytes.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    return b;
}

// Gives the text of the IOError that open throws, or an empty string when it throws nothing.
// Exceptions of other types pass through and fail the test.
std::string OpenError(const std::function<void()>& open) {
    try {
        open();
    } catch (const engine::IOError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(FileStream, ReadsSeeksAndBuffersLikeTheFile) {
    auto dir = ScratchDir();
    auto data = Pattern(300000);  // several buffer fills
    WriteBytes(dir / "f.bin", data);
    FileStream f((dir / "f.bin").string(), FileMode::Open, FileAccess::Read, FileShare::Read, 4096);
    EXPECT_TRUE(f.CanRead());
    EXPECT_TRUE(f.CanSeek());
    EXPECT_FALSE(f.CanWrite());
    EXPECT_EQ(f.Length(), 300000);

    // Random mix of seeks and reads of varied sizes (inside and across the buffer, and larger than
    // it); every byte must match the file and the position must follow.
    std::mt19937 rng(7);
    // Reads land at offset 8 to exercise the offset argument. The largest count is 19999, so the
    // last byte written is at index 20006, inside the 20008 bytes.
    std::vector<uint8_t> buf(20000 + 8);
    for (int step = 0; step < 500; ++step) {
        if (rng() % 3 == 0) {
            // Targets run from 0 to 300009, so a few land past the end. Seek has to accept those
            // and report them unchanged.
            int64_t to = rng() % 300010;
            EXPECT_EQ(f.Seek(to, SeekOrigin::Begin), to);
        }
        int64_t pos = f.Position();
        int32_t count = static_cast<int32_t>(rng() % 20000);
        int32_t n = f.Read(buf.data(), 8, count);
        // The bytes left in the file, held between 0 and count. At 295000 with count 19999 this is
        // 5000; at 300005 the difference is -5 and becomes 0.
        int64_t expected = std::clamp<int64_t>(300000 - pos, 0, count);
        // A read may return fewer bytes than asked for but not more than remain, which also bounds
        // the comparison with data below.
        ASSERT_LE(n, expected);
        ASSERT_TRUE(n > 0 || expected == 0 || count == 0) << "no progress at " << pos;
        ASSERT_TRUE(std::equal(buf.begin() + 8, buf.begin() + 8 + n, data.begin() + pos))
            << "at " << pos;
        EXPECT_EQ(f.Position(), pos + n);
    }
    // Ten bytes before the end is position 299990, so a request for 100 yields 10 and the next one
    // yields 0.
    f.Seek(-10, SeekOrigin::End);
    EXPECT_EQ(f.Read(buf.data(), 0, 100), 10);
    EXPECT_EQ(f.Read(buf.data(), 0, 100), 0);
    EXPECT_THROW(f.Seek(-1, SeekOrigin::Begin), engine::IOError);
    EXPECT_THROW(f.Read(buf.data(), -1, 10), engine::IOError);
    f.Close();
    // Closing twice must be harmless, while reading after the close must throw.
    f.Close();
    EXPECT_THROW(f.Read(buf.data(), 0, 1), engine::IOError);
}

TEST(FileStream, OpenFailuresNameThePathAndTheReason) {
    auto dir = ScratchDir();
    WriteText(dir / "exists.txt", "x");
    std::string missing = (dir / "missing.bin").string();
    std::string exists = (dir / "exists.txt").string();
    const std::string pipe = (dir / "pipe.bin").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    struct Case {
        const char* name;
        // Runs later, inside OpenError. The lambdas capture the path strings by reference, so
        // those must outlive the table.
        std::function<void()> open;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"missing", [&] { FileStream(missing, FileMode::Open, FileAccess::Read, FileShare::Read); },
         "FileStream::FileStream(): cannot open '" + missing + "': no such file"},
        {"create new over existing",
         [&] { FileStream(exists, FileMode::CreateNew, FileAccess::Write, FileShare::None); },
         "FileStream::FileStream(): cannot open '" + exists +
             "': the file exists already (mode CreateNew)"},
        {"truncate read-only",
         [&] { FileStream(exists, FileMode::Truncate, FileAccess::Read, FileShare::Read); },
         "FileStream::FileStream(): cannot open '" + exists +
             "': mode Truncate needs write access"},
        {"folder",
         [&] { FileStream(dir.string(), FileMode::Open, FileAccess::Read, FileShare::Read); },
         "FileStream::FileStream(): cannot open '" + dir.string() + "': not a regular file"},
        // A pipe in a file's place is refused at once instead of waiting for a writer.
        {"pipe", [&] { FileStream(pipe, FileMode::Open, FileAccess::Read, FileShare::Read); },
         "FileStream::FileStream(): cannot open '" + pipe + "': not a regular file"},
    };
    // An open that succeeds gives an empty text and so fails the comparison; the case name tells
    // which row it was.
    for (const auto& c : cases) EXPECT_EQ(OpenError(c.open), c.expected) << c.name;
}

TEST(FileStream, ShareReadAdmitsReadersAndRefusesWriters) {
    auto dir = ScratchDir();
    std::string path = (dir / "b.bin").string();
    WriteText(dir / "b.bin", "abc");
    FileStream first(path, FileMode::Open, FileAccess::Read, FileShare::Read);
    FileStream second(path, FileMode::Open, FileAccess::Read, FileShare::Read);
    EXPECT_EQ(
        OpenError([&] { FileStream(path, FileMode::Open, FileAccess::Write, FileShare::Read); }),
        "FileStream::FileStream(): cannot open '" + path +
            "': the file is in use by another opener that does not share it");
    // Both readers have to go first: either one still open with FileShare::Read would refuse the
    // writer, as just shown.
    first.Close();
    second.Close();
    FileStream writer(path, FileMode::Open, FileAccess::Write, FileShare::Read);
    const uint8_t z[2] = {'Z', 'Y'};
    // Mode Open keeps the existing content, so two bytes written at the start of "abc" leave the
    // "c" in place.
    writer.Write(z, 0, 2);
    writer.Close();
    EXPECT_EQ(ReadBytes(dir / "b.bin"), Bytes("ZYc"));
}

// Sixteen successive starts cover each address remainder modulo 16 wherever the vector lies. The
// last byte touched is at index 94 of 200, and comparing whole vectors also catches writes before
// or after the range.
TEST(XorInPlace, MatchesAByteLoopAtEveryAlignmentAndLength) {
    std::vector<uint8_t> base = Pattern(200);
    for (size_t start = 0; start < 16; ++start) {
        for (size_t len = 0; len < 80; ++len) {
            auto got = base;
            auto want = base;
            engine::XorInPlace(got.data() + start, len, 0x5B);
            for (size_t i = start; i < start + len; ++i) want[i] ^= 0x5B;
            ASSERT_EQ(got, want) << "start " << start << " length " << len;
        }
    }
    auto same = base;
    engine::XorInPlace(same.data(), same.size(), 0);
    EXPECT_EQ(same, base);
}
