// The channel-id cleaning and the text decoding of the channel-id file, on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/Init.h"

namespace {

// `why` is printed when a row fails. Some literals are split after a hex escape because the escape
// would otherwise swallow a following letter such as "b", which is also a hex digit.
struct Case {
    std::string in, out, why;
};

// The rows pin the order of the steps, since another order gives other results. For "  *abc?\r\n"
// the blanks, the line break and the "?" go first, which leaves "*abc", and the trim then drops
// the "*". In "*\t*abc" the tab still stands between the two stars during the trim, so the second
// star survives.
TEST(CleanChannelId, StepsInOrder) {
    const std::vector<Case> cases = {
        {"  *abc?\r\n", "abc", "blanks, CR LF and ? go before the trim"},
        {"\n*abc", "*abc", "the trim stops at the line feed, the pattern then removes it"},
        {"12?34", "1234", "? anywhere"},
        {"1\t2", "12", "a tab is a control character"},
        {"   \n", "", "blanks and a line break clean to nothing"},
        {"", "", "empty stays empty"},
        {"\xEF\xBB\xBFgf", "gf", "byte-order mark"},
        {"g\xEF\xBB\xBF f", "gf", "byte-order mark inside"},
        {"'\"*abc*\"'", "abc", "trim set at both ends"},
        {"a*'b\"", "a*'b", "trim only at the ends"},
        {"*\t*abc", "*abc", "the trim ran before the tab went"},
        {"a\rb", "ab", "a lone CR goes in the last step"},
        {"\r\r\n\n", "", "CR LF pairs, then the lone CR and LF"},
        {"a\xE2\x80\x8B"
         "b",
         "ab", "U+200B zero-width space is a format character"},
        {"\xC2\x85x", "x", "U+0085 is a C1 control character"},
        {"caf\xC3\xA9-\xE6\xB8\xA0\xE9\x81\x93", "caf\xC3\xA9-\xE6\xB8\xA0\xE9\x81\x93",
         "letters of any script stay"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "characters beyond the BMP stay"},
        {"\xFF"
         "ab\x01",
         "\xFF"
         "ab",
         "bytes that are not UTF-8 stay, controls around them go"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanChannelId(c.in), c.out) << c.why;
}

// The number of replacements follows from where a sequence breaks. E2 82 is a valid beginning and
// yields one. ED cannot be followed by A0, so each of the three surrogate bytes is replaced
// separately.
TEST(ToUtf8Text, InvalidSequencesBecomeReplacementCharacters) {
    // This is U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"plain", "plain", "ASCII"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "valid"},
        {"a\xFF"
         "b",
         "a" + r + "b", "invalid byte"},
        {"a\xE2\x82", "a" + r, "truncated sequence: one replacement"},
        {"\xE2\x82"
         "b",
         r + "b", "broken sequence keeps the next character"},
        {"\xC0\xAF", r + r, "overlong form"},
        {"\xED\xA0\x80", r + r + r, "surrogate"},
        {"\xF4\x90\x80\x80", r + r + r + r, "beyond U+10FFFF"},
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx",
         "a byte-order mark is a character (the cleaning removes it)"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToUtf8Text(c.in), c.out) << c.why;
}

}  // namespace
