/*
 * Checks that bundles built in memory load alike from a byte buffer and from a stream, and that
 * damaged ones give an error text instead of a bundle. The tests hand bundle bytes and an expected
 * CRC to the AssetBundle load calls, then read assets back through the accessor for their kind.
 * The checksum is judged before the structure, so tests of the structure recompute the CRC after
 * the damage, while checksum tests pass one that does not match. Others follow who closes the
 * stream, how a pending load advances with the frame loop, and what BundleWriter and AudioClip
 * refuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "TestFiles.h"
#include "engine/bundles/AssetBundle.h"
#include "engine/bundles/BundleWriter.h"
#include "engine/io/FileStream.h"
#include "engine/loop/FrameLoop.h"
#include "engine/scene/Template.h"

using namespace bundletest;
using engine::AssetBundle;
using engine::AssetKind;

namespace {

// Overwrites four bytes in little-endian order, lowest byte first: the value 4 at offset 8 becomes
// 04 00 00 00. The buffer must already reach at + 4, since nothing here grows it.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A stream that counts block reads and records the largest one asked for.
class CountingStream : public engine::MemoryStream {
public:
    using MemoryStream::MemoryStream;
    // Records the count asked for, not the count returned, so a short read at the end of the data
    // cannot hide an oversized request.
    int32_t Read(uint8_t* array, int32_t offset, int32_t count) override {
        ++reads;
        largest = std::max(largest, count);
        return MemoryStream::Read(array, offset, count);
    }
    int reads = 0;
    int32_t largest = 0;
};

}  // namespace

TEST(AssetBundle, LoadsEveryKindFromMemoryAndStream) {
    auto bytes = SampleBundle();
    // Kept in a variable of its own because its counters are read after the loads.
    auto stream = std::make_shared<CountingStream>(bytes);
    std::vector<std::shared_ptr<AssetBundle>> loaded = {
        AssetBundle::LoadFromMemory(bytes, Crc(bytes)).bundle,
        AssetBundle::LoadFromStream(stream, Crc(bytes), 1024).bundle};
    for (const auto& b : loaded) {
        ASSERT_TRUE(b);
        EXPECT_EQ(b->AssetNames(),
                  (std::vector<std::string>{kAudioName, kTextName, kTemplateName}));
        EXPECT_EQ(b->KindOf(kTemplateName), AssetKind::Template);
        EXPECT_EQ(b->TemplateText(kTemplateName), kTemplateJson);
        ASSERT_TRUE(b->LoadTemplate(kTemplateName));
        // The explicit length 11 keeps the zero byte and what follows it (5 + 1 + 5); without it
        // the view would end after "hello" and a load that cut text at a zero would pass.
        EXPECT_EQ(b->LoadText(kTextName)->Text(), std::string_view("hello\0bytes", 11));
        auto clip = b->LoadAudio(kAudioName);
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->Samples(), SampleClip().Samples());
        EXPECT_EQ(clip->Channels(), 2);
        EXPECT_EQ(clip->SampleRate(), 22050u);
        // Another kind's accessor or an unknown name yields none.
        EXPECT_FALSE(b->LoadText(kAudioName));
        EXPECT_FALSE(b->LoadAudio(kTextName));
        EXPECT_FALSE(b->TemplateText(kTextName));
        EXPECT_FALSE(b->Contains("Assets/DefaultPackage/none"));
    }
    // The 1024 passed to the load caps each block read. With that cap, n bytes take at least n /
    // 1024 reads, rounded down: 2500 bytes give a bound of 2, though 3 reads are needed.
    EXPECT_LE(stream->largest, 1024);
    EXPECT_GE(stream->reads, static_cast<int>(bytes.size() / 1024));
}

// A loaded bundle's raw-bytes assets view the one buffer the load read, at their offsets in
// the file, so a load holds the bundle's bytes once; an asset outlives its unloaded bundle.
TEST(AssetBundle, AssetsViewTheBytesReadWithoutASecondCopy) {
    engine::BundleWriter writer;
    // Long runs of one repeated byte make each asset's data easy to find in the built file. The
    // two sizes differ, so mixed-up assets would show.
    writer.Add(AssetKind::Text, "Assets/P/a.bytes", std::vector<uint8_t>(5000, 'a'));
    writer.Add(AssetKind::Text, "Assets/P/b.bytes", std::vector<uint8_t>(7000, 'b'));
    const std::vector<uint8_t> bytes = writer.Build();
    // Finds where a run of equal bytes starts in the file, so the test need not know the header
    // size or any padding the writer puts between assets.
    const auto offsetOf = [&](uint8_t c, size_t run) {
        return std::search_n(bytes.begin(), bytes.end(), run, c) - bytes.begin();
    };
    auto stream = std::make_shared<engine::MemoryStream>(bytes);
    auto bundle = AssetBundle::LoadFromStream(stream, Crc(bytes), 1024).bundle;
    ASSERT_TRUE(bundle);
    auto a = bundle->LoadText("Assets/P/a.bytes");
    auto b = bundle->LoadText("Assets/P/b.bytes");
    // Addresses are compared as integers because subtracting pointers into two separate arrays is
    // undefined, which is what they would be if each asset held its own copy.
    const auto at = [](const std::shared_ptr<const engine::TextAsset>& t) {
        return reinterpret_cast<std::uintptr_t>(t->Bytes().data());
    };
    // Equal distances in memory and in the file mean both assets lie in one image of the file.
    EXPECT_EQ(static_cast<std::ptrdiff_t>(at(b) - at(a)),
              offsetOf('b', 7000) - offsetOf('a', 5000));
    bundle->Unload();
    EXPECT_EQ(b->Text(), std::string(7000, 'b'));
}

TEST(AssetBundle, KeepsItsStreamUntilUnloaded) {
    auto bytes = SampleBundle();
    auto stream = std::make_shared<engine::MemoryStream>(bytes);
    auto bundle = AssetBundle::LoadFromStream(stream, Crc(bytes), 1024).bundle;
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(stream->IsClosed());
    // Taken before the unload, because afterwards the bundle no longer finds any name.
    auto text = bundle->LoadText(kTextName);
    bundle->Unload();
    EXPECT_TRUE(stream->IsClosed());
    EXPECT_FALSE(bundle->IsLoaded());
    EXPECT_FALSE(bundle->Contains(kTextName));
    EXPECT_EQ(text->Size(), 11u);  // an asset handed out stays valid

    // Destruction without an Unload() call must close the stream as well.
    auto second = std::make_shared<engine::MemoryStream>(bytes);
    (void)AssetBundle::LoadFromStream(second, Crc(bytes),
                                      1024);  // result dropped: bundle destroyed
    EXPECT_TRUE(second->IsClosed());
}

TEST(AssetBundle, RefusedStreamLoadLeavesTheStreamOpen) {
    auto bytes = SampleBundle();
    auto stream = std::make_shared<engine::MemoryStream>(bytes);
    // The bytes are intact and only the expected CRC is off by one bit, so the checksum is the
    // sole reason to refuse.
    auto r = AssetBundle::LoadFromStream(stream, Crc(bytes) ^ 1, 1024);
    EXPECT_FALSE(r.bundle);
    EXPECT_NE(r.error.find("checksum mismatch"), std::string::npos) << r.error;
    // The caller still owns an open stream after a refusal and has to close it; only a successful
    // load hands that duty to the bundle.
    EXPECT_FALSE(stream->IsClosed());
}

TEST(AssetBundle, PendingLoadCompletesOverFrames) {
    // A bundle larger than one frame's read budget.
    engine::BundleWriter w;
    // Two full budgets and a remainder need three slices of reading. The first happens inside the
    // call, which is why progress is above 0 before any frame runs; the others need two frames, so
    // the three run below leave one spare.
    std::vector<uint8_t> big(static_cast<size_t>(AssetBundle::kAsyncBytesPerFrame) * 2 + 100, 0x42);
    w.Add(AssetKind::Text, "Assets/P/big.bytes", big);
    auto bytes = w.Build();
    auto op = AssetBundle::LoadFromStreamAsync(std::make_shared<engine::MemoryStream>(bytes),
                                               Crc(bytes), 1024);
    EXPECT_FALSE(op->IsDone());
    EXPECT_GT(op->Progress(), 0.0f);
    EXPECT_LT(op->Progress(), 1.0f);
    engine::FrameLoop::Instance().RunFrames(3);
    ASSERT_TRUE(op->IsDone());
    ASSERT_TRUE(op->Bundle()) << op->Error();
    EXPECT_EQ(op->Bundle()->LoadText("Assets/P/big.bytes")->Size(), big.size());

    auto small = SampleBundle();
    // A failed pending load also counts as done, so callers must look at Bundle() or Error() and
    // not at IsDone() alone.
    auto quick = AssetBundle::LoadFromStreamAsync(std::make_shared<engine::MemoryStream>(small),
                                                  Crc(small) ^ 4, 1024);
    EXPECT_TRUE(quick->IsDone());  // fits in one frame's budget: done inside the call
    EXPECT_FALSE(quick->Bundle());
    EXPECT_NE(quick->Error().find("checksum mismatch"), std::string::npos);
}

TEST(AssetBundle, RefusesAStreamThatCannotSeek) {
    // Only the seek answer differs from a working stream, and the CRC is right, so the refusal can
    // come from nothing else.
    class NoSeek : public engine::MemoryStream {
    public:
        using MemoryStream::MemoryStream;
        bool CanSeek() const override { return false; }
    };
    auto bytes = SampleBundle();
    auto r = AssetBundle::LoadFromStream(std::make_shared<NoSeek>(bytes), Crc(bytes), 1024);
    EXPECT_FALSE(r.bundle);
    EXPECT_EQ(
        r.error,
        "BundleLoadOperation::Start(): the stream must be readable and seekable; open the file "
        "for reading");
}

// Hostile files. Each case damages the sample bundle and recomputes the CRC, so the structure
// check itself must refuse it (a damaged file with its old CRC fails the checksum first).
struct Damage {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Takes the vector itself, so a case can shorten it as well as overwrite bytes.
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* expected;  // part of the error text
};
// GoogleTest finds this by argument type and uses it to describe the parameter in its output, in
// place of a raw byte dump.
static void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name << " (expects \"" << d.expected << "\")";
}

class HostileBundle : public ::testing::TestWithParam<Damage> {};

TEST_P(HostileBundle, IsRefusedWithAClearError) {
    auto bytes = SampleBundle();
    // Must come before the Crc(bytes) calls below, or each case would stop at the checksum and
    // never reach the check it targets.
    GetParam().apply(bytes);
    // Both ways of loading must refuse with the same text.
    for (bool viaStream : {false, true}) {
        auto r = viaStream ? AssetBundle::LoadFromStream(
                                 std::make_shared<engine::MemoryStream>(bytes), Crc(bytes), 1024)
                           : AssetBundle::LoadFromMemory(bytes, Crc(bytes));
        EXPECT_FALSE(r.bundle);
        EXPECT_NE(r.error.find(GetParam().expected), std::string::npos) << r.error;
    }
}

// Offsets in the sample bundle: header 16 bytes, then the first entry (the audio clip, sorted
// first): kind @16, reserved @17, name length @18, data offset @20, data size @28, name @36.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileBundle,
    ::testing::Values(
        Damage{"Empty", [](auto& b) { b.clear(); }, "magic at byte 0 needs 4 bytes"},
        Damage{"TruncatedHeader", [](auto& b) { b.resize(10); }, "needs 4 bytes, only 2 left"},
        Damage{"TruncatedTable", [](auto& b) { b.resize(40); }, "asset table at byte 16"},
        Damage{"TruncatedData", [](auto& b) { b.resize(b.size() - 3); },
               "lies outside the data area"},
        Damage{"BadMagic", [](auto& b) { b[0] = 'X'; }, "not a bundle file"},
        Damage{"NewerFormat", [](auto& b) { b[4] = 9; }, "format version unsupported: 9"},
        Damage{"HugeAssetCount", [](auto& b) { PutU32(b, 8, 0xFFFFFFFF); }, "exceeds the limit"},
        Damage{"CountAboveTable", [](auto& b) { PutU32(b, 8, 4); }, "needs 1 bytes, only 0 left"},
        Damage{"TableSizePastEnd", [](auto& b) { PutU32(b, 12, 0x7FFFFFFF); },
               "asset table at byte 16 needs"},
        Damage{"DataSizePastEnd", [](auto& b) { PutU64(b, 28, 1u << 20); },
               "lies outside the data area"},
        Damage{"DataSizeOverflow", [](auto& b) { PutU64(b, 28, ~uint64_t{0}); },
               "lies outside the data area"},
        Damage{"DataOffsetInHeader", [](auto& b) { PutU64(b, 20, 4); },
               "lies outside the data area"},
        Damage{"NameLengthPastTable",
               [](auto& b) {
                   // The name length is two bytes wide, so both are set: FF FF reads as 65535.
                   b[18] = 0xFF;
                   b[19] = 0xFF;
               },
               "name length 65535 out of range"},
        Damage{"UnknownKind", [](auto& b) { b[16] = 7; }, "unknown kind 7"},
        Damage{"ShortAudio", [](auto& b) { PutU64(b, 28, 11); }, "AudioClip::Decode(): "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssetBundle, FlippedByteFailsTheChecksum) {
    auto bytes = SampleBundle();
    // Taken before the flip, so it describes the undamaged bytes.
    uint32_t crc = Crc(bytes);
    bytes[bytes.size() / 2] ^= 0x10;
    auto r = AssetBundle::LoadFromMemory(bytes, crc);
    EXPECT_FALSE(r.bundle);
    EXPECT_NE(r.error.find("checksum mismatch"), std::string::npos);
}

TEST(AssetBundle, NoSingleByteDamageOrTruncationCrashes) {
    // Every truncation and every byte value change at each header/table position, CRC recomputed:
    // either a clean load or a clean refusal (run under the sanitizer build too).
    auto original = SampleBundle();
    // Even losing only the last byte must be refused, as an asset's data would then run past the
    // end.
    for (size_t len = 0; len < original.size(); ++len) {
        std::vector<uint8_t> b(original.begin(), original.begin() + static_cast<long>(len));
        EXPECT_FALSE(AssetBundle::LoadFromMemory(b, Crc(b)).bundle) << "length " << len;
    }
    // The table size is stored little-endian at byte 12, and its low two bytes are enough for this
    // small sample. Bytes 2C 01 would give 300, so the table would end at 316.
    size_t tableEnd = 16 + (original[12] | original[13] << 8);
    for (size_t at = 0; at < tableEnd; ++at) {
        // Each position gets its lowest bit, its highest bit and then all eight bits flipped,
        // starting from a fresh copy so that damage does not add up.
        for (uint8_t delta : {0x01, 0x80, 0xFF}) {
            auto b = original;
            b[at] ^= delta;
            auto r = AssetBundle::LoadFromMemory(b, Crc(b));
            // A load may still succeed, for instance when only a letter of a name changed; what is
            // ruled out is a missing bundle with no error text.
            EXPECT_TRUE(r.bundle || !r.error.empty());
        }
    }
}

TEST(AssetBundle, TemplateThatIsNotJsonIsRefused) {
    engine::BundleWriter w;
    // Add() checks its input at once, so the bad asset is reported here and not when the bundle is
    // built.
    EXPECT_THROW(w.Add(AssetKind::Template, "Assets/P/a.prefab", Bytes("{nope")),
                 engine::BundleError);
    EXPECT_THROW(w.Add(AssetKind::Text, "", Bytes("x")), engine::BundleError);
    w.Add(AssetKind::Text, "Assets/P/a.txt", Bytes("x"));
    // The content differs from the first entry, yet the name alone decides what counts as a
    // duplicate.
    EXPECT_THROW(w.Add(AssetKind::Text, "Assets/P/a.txt", Bytes("y")), engine::BundleError);
}

TEST(AudioClip, ReadsPcmWav) {
    auto clip = engine::AudioClip::FromWav(Wav16(1, 44100, {0, 1000, -1000}), "a.wav");
    EXPECT_EQ(clip.Channels(), 1);
    EXPECT_EQ(clip.SampleRate(), 44100u);
    EXPECT_EQ(clip.Samples(), (std::vector<int16_t>{0, 1000, -1000}));
    // The encoded form is the bundle's own, so this checks that samples survive the way from WAV
    // through Encode() and back.
    auto back = engine::AudioClip::Decode(clip.Encode(), "a.wav");
    EXPECT_EQ(back.Samples(), clip.Samples());

    // The length 12 keeps the zero bytes of the size field in the string. The outer tag is right
    // and only the inner one is wrong, so both have to be checked.
    auto notWav = Bytes(std::string("RIFF\x04\0\0\0WAVX", 12));
    EXPECT_THROW(engine::AudioClip::FromWav(notWav, "b.wav"), engine::AudioError);
    auto wav = Wav16(1, 44100, {1, 2});
    wav[22] = 0;  // zero channels
    EXPECT_THROW(engine::AudioClip::FromWav(wav, "c.wav"), engine::AudioError);
    auto truncated = Wav16(1, 44100, {1, 2});
    // Byte 30 falls inside the format chunk, whose fields start at byte 20 and take at least 16
    // bytes, so the cut comes before any sample data.
    truncated.resize(30);
    EXPECT_THROW(engine::AudioClip::FromWav(truncated, "d.wav"), engine::AudioError);
}
