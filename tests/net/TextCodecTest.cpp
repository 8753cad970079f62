// The shared codecs: UTF-8 reading, text in a named character set and the charset of a
// Content-Type, hex, standard Base64 and SHA-256.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/codec/Codec.h"

namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

TEST(TextInCharset, ConvertsToUtf8AndReplacesWhatTheSetCannotHold) {
    struct Row {
        const char* why;
        std::string bytes, charset, text;
    };
    // The UTF-16 rows give their length explicitly because they contain NULs. A cut-off unit gives
    // one U+FFFD after the text before it. An empty or unknown charset name is no error: the bytes
    // are then read as UTF-8, so a lone E9 or FF is replaced.
    const std::vector<Row> rows = {
        {"Latin-1", "\xE9t\xE9", "ISO-8859-1", "\xC3\xA9t\xC3\xA9"},
        {"UTF-16LE", std::string("A\0\xE9\0", 4), "UTF-16LE", "A\xC3\xA9"},
        {"UTF-16BE with a cut-off last unit", std::string("\0A\0", 3), "UTF-16BE", "A" + kR},
        {"a byte that is not ASCII",
         "a\x80"
         "b",
         "ASCII", "a" + kR + "b"},
        {"UTF-8 by name", "\xE9t", "utf-8", kR + "t"},
        {"UTF8 without the hyphen", "ok\xC3\xA9", "UTF8", "ok\xC3\xA9"},
        {"no name", "\xFF", "", kR},
        {"a name the C library does not know", "\xE9", "no-such-set", kR},
        {"empty", "", "ISO-8859-1", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(engine::codec::TextInCharset(row.bytes, row.charset), row.text) << row.why;
}

TEST(TextInCharset, LongInputIsConvertedWhole) {
    const std::string latin(100000, '\xE9');
    std::string expected;
    // Each input byte becomes two, so the result has 200,000 bytes. A conversion that sized its
    // output by the input, or stopped after one buffer, would fail here.
    for (size_t i = 0; i < latin.size(); ++i) expected += "\xC3\xA9";
    EXPECT_EQ(engine::codec::TextInCharset(latin, "ISO-8859-1"), expected);
}

TEST(CharsetOf, ReadsTheParameter) {
    struct Row {
        const char* contentType;
        std::optional<std::string> charset;
    };
    // The parameter name is matched without regard to case and as a whole, so "charsets" does not
    // count. Quotes and the space before the next semicolon are not part of the value, and a
    // missing parameter gives nullopt, not an empty string.
    const std::vector<Row> rows = {
        {"text/plain; charset=UTF-16LE", "UTF-16LE"},
        {"text/plain;Charset=\"iso-8859-1\" ; x=y", "iso-8859-1"},
        {"text/plain; format=flowed; charset=utf-8", "utf-8"},
        {"text/plain", std::nullopt},
        {"text/plain; charsets=x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(engine::codec::CharsetOf(row.contentType), row.charset) << row.contentType;
}

TEST(DecodeUtf8At, CodePointsAndTheLengthOfBrokenSequences) {
    struct Row {
        std::string bytes;
        bool valid;
        char32_t codePoint;
        size_t length;
    };
    // For a broken sequence, length is the number of bytes that one U+FFFD stands for, so a reader
    // continues right behind it. ED A0 80 gives 1 because A0 can't follow ED, while E2 82 gives 2
    // because both bytes could begin a character. In F0 9F 98 "A" the letter is left for the next
    // read.
    const std::vector<Row> rows = {
        {"A", true, U'A', 1},
        {"\xC3\xA9", true, U'\u00e9', 2},
        {"\xE2\x82\xAC", true, U'\u20ac', 3},
        {"\xF0\x9F\x98\x80", true, U'\U0001F600', 4},
        {"\xF4\x8F\xBF\xBF", true, U'\U0010FFFF', 4},
        {"\x80", false, 0, 1},              // a continuation byte alone
        {"\xC0\xAF", false, 0, 1},          // overlong lead
        {"\xE0\x80\x80", false, 0, 1},      // overlong: second byte below A0
        {"\xED\xA0\x80", false, 0, 1},      // surrogate
        {"\xF4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
        {"\xE2\x82", false, 0, 2},          // cut off: the valid beginning counts
        {"\xF0\x9F\x98"
         "A",
         false, 0, 3},
        {"\xFF", false, 0, 1},
    };
    for (const Row& row : rows) {
        const auto ch = engine::codec::DecodeUtf8At(row.bytes, 0);
        EXPECT_EQ(ch.valid, row.valid) << testing::PrintToString(row.bytes);
        // The code point of an invalid row is only a filler and is not compared.
        if (row.valid) EXPECT_EQ(ch.codePoint, row.codePoint) << testing::PrintToString(row.bytes);
        EXPECT_EQ(ch.length, row.length) << testing::PrintToString(row.bytes);
    }
}

// A plain literal with a NUL would be cut at it when converted to a string_view, so such callers
// pass a view with an explicit length.
std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Hex, DigitsTextAndBytes) {
    EXPECT_EQ(engine::codec::HexDigitValue('0'), 0);
    EXPECT_EQ(engine::codec::HexDigitValue('f'), 15);
    EXPECT_EQ(engine::codec::HexDigitValue('F'), 15);
    EXPECT_EQ(engine::codec::HexDigitValue('g'), -1);
    EXPECT_EQ(engine::codec::HexText(Bytes(std::string_view("\x00\x7f\x80\xff", 4))), "007f80ff");
    // Digits of either case are read, whereas HexText writes lower case.
    EXPECT_EQ(engine::codec::HexBytes("007F80ff"), Bytes(std::string_view("\x00\x7f\x80\xff", 4)));
    EXPECT_EQ(engine::codec::HexBytes(""), std::vector<uint8_t>{});
    // Bad text gives nullopt, which differs from the empty vector for empty text. "+1" is included
    // because common number parsers would accept the sign.
    for (const char* bad : {"0", "0g", "  ", "+1"})
        EXPECT_EQ(engine::codec::HexBytes(bad), std::nullopt) << bad;
}

TEST(Base64, StandardAlphabetBothWays) {
    // FB FF BF splits into the six-bit values 62, 63, 62, 63, so both symbols that are neither
    // letters nor digits appear.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [plain, text] : rows) {
        EXPECT_EQ(engine::codec::Base64Encode(Bytes(plain)), text);
        EXPECT_EQ(engine::codec::Base64Decode(text), Bytes(plain)) << text;
    }
}

TEST(Base64, RefusesWhatIsNotExactlyBase64AndSaysWhy) {
    // The length is checked before the characters: the text with a space reports its length of 9,
    // not the space. Positions count from 0, and a pad is legal only at the end of the whole text,
    // so "YQ==YQ==" fails at its first "=".
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"abc", "length 3 is not a multiple of 4"},
        {"ab=c", "invalid character at position 2"},
        {"a===", "invalid character at position 1"},
        {"Zm9v Zg==", "length 9 is not a multiple of 4"},
        {"Zm9-", "invalid character at position 3"},
        {"YQ==YQ==", "invalid character at position 2"},
    };
    for (const auto& [text, reason] : rows) {
        std::string why;
        EXPECT_EQ(engine::codec::Base64Decode(text, &why), std::nullopt) << text;
        EXPECT_EQ(why, reason) << text;
    }
}

TEST(Sha256, KnownDigestsOneShotAndInPieces) {
    EXPECT_EQ(engine::codec::HexText(engine::codec::Sha256({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(engine::codec::HexText(engine::codec::Sha256(Bytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::vector<uint8_t> data = Bytes(std::string(100000, 'x'));
    engine::codec::Sha256Stream stream;
    // 777 is not a multiple of SHA-256's 64-byte block, so the stream has to carry partial blocks
    // from one call to the next. The last piece is shorter, 100000 - 128 * 777 = 544 bytes, hence
    // the min.
    for (size_t at = 0; at < data.size(); at += 777)
        stream.Update(data.data() + at, std::min<size_t>(777, data.size() - at));
    EXPECT_EQ(stream.Finish(), engine::codec::Sha256(data));
    // With no Update in between, the second call gives the digest of empty input, so one stream
    // can be used for several digests in turn.
    EXPECT_EQ(stream.Finish(), engine::codec::Sha256({}));  // Finish starts over
}

}  // namespace
