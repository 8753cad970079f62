// Text in a named character set and the charset parameter of a Content-Type.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/codec/Codec.h"

namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

TEST(TextInCharset, ConvertsToUtf8AndReplacesWhatTheSetCannotHold) {
    struct Row {
        const char* why;
        std::string bytes, charset, text;
    };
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
    for (size_t i = 0; i < latin.size(); ++i) expected += "\xC3\xA9";
    EXPECT_EQ(engine::codec::TextInCharset(latin, "ISO-8859-1"), expected);
}

TEST(CharsetOf, ReadsTheParameter) {
    struct Row {
        const char* contentType;
        std::optional<std::string> charset;
    };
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

}  // namespace
