/*
 * Checks BaseNetTool's static helpers by running tables of literal inputs through them: the AES
 * functions, standard Base64, a Base64 variant with its own alphabet, URL escaping, time
 * conversion and the network state queries. The cipher tests use the key and IV that
 * NetTestSupport.h installs as settings during static initialisation, before a test body runs.
 * Encoders and decoders are mostly checked both against fixed results and against each other. Two
 * tests change process-wide state, the TZ variable and the engine's reachability, and set it again
 * before they end so that later tests don't inherit it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "NetTestSupport.h"
#include "net/BaseNetTool.h"

using nettest::kIV;
using nettest::kKey;

namespace {

// Copies by iterator, so NUL bytes and bytes above 127 pass through unchanged; S does the reverse
// copy.
Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
std::string S(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(BaseNetToolSetUp, CipherSettingsComeFromTheAppFolderSettings) {
    // The support header installs only aesKey and aesIV, so this value does not come from a
    // setting made there.
    EXPECT_TRUE(BaseNetTool::useAes.Get());
    EXPECT_EQ(BaseNetTool::aesKey.Get(), kKey);
    EXPECT_EQ(BaseNetTool::aesIV.Get(), kIV);
}

// Reference values from an independent AES-128-CBC implementation (openssl enc -nopad) over
// the zero-filled input.
TEST(BaseNetToolCipher, MatchesReferenceCiphertexts) {
    // Five bytes are filled to one 16-byte block, and 16 bytes make 24 Base64 characters, the last
    // two of them pads.
    EXPECT_EQ(BaseNetTool::EncodeAES(std::string("hello"), kKey, kIV), "vG3kPl+KxKIhBhPGFCWm0g==");
    // A short key is filled up with zero bytes.
    EXPECT_EQ(BaseNetTool::EncodeAES(std::string(R"({"a":1})"), std::string("short"), kIV),
              "z7IaGbkVtS0T3IBa+BrGNA==");
}

// Input is filled with zero bytes up to the next multiple of 16, and a full block gets no extra
// one: 16 stays 16, while 17 becomes 32. Decoding does not strip the filling, so the decoded size
// equals the encrypted size, not the input size.
TEST(BaseNetToolCipher, ZeroPaddingSizes) {
    struct Case {
        size_t in, out;
    };
    for (Case c :
         {Case{0, 0}, Case{1, 16}, Case{15, 16}, Case{16, 16}, Case{17, 32}, Case{32, 32}}) {
        // The input bytes are non-zero so that they can't be mistaken for the zero filling checked
        // below.
        Bytes input(c.in, 0x41);
        Bytes enc = BaseNetTool::EncodeAES(input, kKey, kIV);
        EXPECT_EQ(enc.size(), c.out) << "input of " << c.in << " bytes";
        Bytes dec = BaseNetTool::DecodeAES(enc, kKey, kIV);
        // This has to stop the test on a mismatch, because the next two checks step through dec by
        // the expected sizes and would run past the end of a shorter result.
        ASSERT_EQ(dec.size(), c.out);
        EXPECT_TRUE(std::equal(input.begin(), input.end(), dec.begin()));
        // For 0, 16 and 32 bytes of input this range is empty and the check holds trivially.
        EXPECT_TRUE(std::all_of(dec.begin() + static_cast<long>(c.in), dec.end(),
                                [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(BaseNetTool::EncodeAES(std::string(), kKey, kIV), "");
}

// A caller that needs the original length must cut the NULs itself: 5 characters plus 11 NULs fill
// the 16-byte block.
TEST(BaseNetToolCipher, FiveCharactersComeBackWithElevenNuls) {
    std::string plain =
        BaseNetTool::DecodeAES(BaseNetTool::EncodeAES(std::string("abcde"), kKey, kIV), kKey, kIV);
    EXPECT_EQ(plain, std::string("abcde") + std::string(11, '\0'));
}

// The deciphered bytes are read as UTF-8 text: a byte that forms no character becomes U+FFFD,
// one per broken sequence, so the answer can still be read as JSON.
TEST(BaseNetToolCipher, DecodedTextIsUtf8) {
    // The bad bytes form three broken sequences: E9 followed by "t", E9 followed by another lead
    // byte, and E2 82 cut off by the quote. The last one is two bytes long but gives a single
    // U+FFFD.
    const std::string sent = R"({"code":3,"msg":")"
                             "\xE9t\xE9\xE2\x82"
                             R"("})";
    const std::string plain =
        BaseNetTool::DecodeAES(BaseNetTool::EncodeAES(sent, kKey, kIV), kKey, kIV);
    // The filling is counted on the bytes that were sent, before any replacement: 17 + 5 + 2 = 24
    // bytes, so 8 NULs complete the second block, although the decoded text itself has grown.
    EXPECT_EQ(plain, R"({"code":3,"msg":")"
                     "\xEF\xBF\xBDt\xEF\xBF\xBD\xEF\xBF\xBD"
                     R"("})" +
                         std::string(8, '\0'));
    // decodestring applies the same UTF-8 reading, so it does not give back arbitrary bytes;
    // decodebyte is the call that does.
    const Bytes own = BaseNetTool::encodebyte(Bytes{0xFF, 'o', 'k'});
    EXPECT_EQ(*BaseNetTool::decodestring(std::string(own.begin(), own.end())), "\xEF\xBF\xBDok");
}

TEST(BaseNetToolCipher, KeyIsCutOrFilledToSixteenBytes) {
    const std::string text = "the same text";
    // The explicit length 16 keeps the six NULs in the string; without it the literal would end
    // after the ten digits and the comparison would prove nothing.
    EXPECT_EQ(BaseNetTool::EncodeAES(text, std::string("0123456789"), kIV),
              BaseNetTool::EncodeAES(text, std::string("0123456789\0\0\0\0\0\0", 16), kIV));
    EXPECT_EQ(BaseNetTool::EncodeAES(text, std::string("0123456789ABCDEFGHIJ"), kIV),
              BaseNetTool::EncodeAES(text, std::string("0123456789ABCDEF"), kIV));
    // The keys differ only in their 16th byte, so a cut one byte too early would make these two
    // results equal.
    EXPECT_NE(BaseNetTool::EncodeAES(text, std::string("0123456789ABCDEF"), kIV),
              BaseNetTool::EncodeAES(text, std::string("0123456789ABCDEX"), kIV));
}

// Each call has one defect, and the message must name it. The closures capture good by reference
// and run while it is still in scope.
TEST(BaseNetToolCipher, RejectsBadArguments) {
    const std::string good = BaseNetTool::EncodeAES(std::string("x"), kKey, kIV);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    // "abc$" has a valid Base64 length and fails on its last character. "QUJDREU=" is valid Base64
    // for the 5 bytes "ABCDE", so it gets past that check and fails on the block size.
    const Case cases[] = {
        {"IV of 15 bytes",
         [&] {
             (void)BaseNetTool::EncodeAES(std::string("x"), kKey, std::string("123456789012345"));
         },
         "exactly 16 bytes, got 15"},
        {"IV of 17 bytes",
         [&] { (void)BaseNetTool::DecodeAES(good, kKey, std::string("12345678901234567")); },
         "exactly 16 bytes, got 17"},
        {"no key", [&] { (void)BaseNetTool::EncodeAES(std::string("x"), std::nullopt, kIV); },
         "key is none"},
        {"no text", [&] { (void)BaseNetTool::EncodeAES(std::optional<std::string>(), kKey, kIV); },
         "text is none"},
        {"not Base64", [&] { (void)BaseNetTool::DecodeAES(std::string("abc$"), kKey, kIV); },
         "not Base64"},
        {"bad length", [&] { (void)BaseNetTool::DecodeAES(std::string("QUJDREU="), kKey, kIV); },
         "not a whole number of 16-byte blocks"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::exception& e) {
            // Only a part of the message is compared, and any std::exception is accepted, so the
            // exact exception type is not fixed here.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

TEST(BaseNetToolBase64, StandardAlphabetAndPadding) {
    struct Case {
        std::string plain, base64;
    };
    // The bytes FB FF split into the six-bit values 62, 63 and 60, which covers the two symbols
    // "+" and "/" that are neither letters nor digits.
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"\xfb\xff", "+/8="}}) {
        EXPECT_EQ(BaseNetTool::ToBase64(B(c.plain)), c.base64);
        EXPECT_EQ(S(BaseNetTool::FromBase64(c.base64)), c.plain);
    }
    // In order: a length that is no multiple of 4, a single symbol that can't fill a byte, a
    // symbol after a pad, a trailing foreign character, and a pad at the front.
    for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v!", "=Zm9"}) {
        EXPECT_THROW(BaseNetTool::FromBase64(bad), std::invalid_argument) << bad;
    }
}

// ---- own Base64 variant ----

TEST(BaseNetToolOwnBase64, AlphabetHasSixtyFourDistinctSymbolsWithoutThePad) {
    // 48 bytes whose 64 six-bit groups are 0, 1, ..., 63.
    Bytes in(48, 0);
    // Writes each value v as six bits, highest first, starting at bit v * 6 of the buffer; 64 * 6
    // bits fill exactly 48 bytes. For v = 1 only bit 5 is set, so pos is 11 and in[1] receives
    // 0x10.
    for (int v = 0; v < 64; ++v) {
        for (int bit = 0; bit < 6; ++bit) {
            if (v & (32 >> bit)) {
                int pos = v * 6 + bit;
                in[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
            }
        }
    }
    Bytes out = BaseNetTool::encodebyte(in);
    ASSERT_EQ(out.size(), 64u);
    std::set<uint8_t> symbols(out.begin(), out.end());
    EXPECT_EQ(symbols.size(), 64u);
    // One input byte encodes to two symbols and two pads, so the last output byte is the pad.
    // Taking it from the output keeps the test independent of the character used.
    const uint8_t pad = BaseNetTool::encodebyte(Bytes{0}).back();
    EXPECT_EQ(symbols.count(pad), 0u);
    // decodebyte drops bytes from 128 up, so a symbol in that range would be lost when decoding.
    for (uint8_t s : symbols) EXPECT_LT(s, 128);
    EXPECT_EQ(BaseNetTool::decodebyte(out), in);
}

TEST(BaseNetToolOwnBase64, OutputShapeAndRoundTrip) {
    const uint8_t pad = BaseNetTool::encodebyte(Bytes{0}).back();
    struct Case {
        size_t in, symbols, pads;
    };
    // The second number is the whole output length, pads included: 4 bytes give 8 characters, of
    // which 2 are pads.
    for (Case c : {Case{0, 0, 0}, Case{1, 4, 2}, Case{2, 4, 1}, Case{3, 4, 0}, Case{4, 8, 2},
                   Case{5, 8, 1}, Case{6, 8, 0}}) {
        Bytes in;
        // The cast keeps the low eight bits, giving 200, 253, 50, 103 and so on, a mix of values
        // above and below 128.
        for (size_t i = 0; i < c.in; ++i) in.push_back(static_cast<uint8_t>(i * 53 + 200));
        Bytes out = BaseNetTool::encodebyte(in);
        EXPECT_EQ(out.size(), c.symbols) << c.in;
        EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), pad)), c.pads) << c.in;
        // Empty input encodes to empty output, but decodebyte throws on empty input, so zero bytes
        // have no round trip.
        if (c.in > 0) {
            EXPECT_EQ(BaseNetTool::decodebyte(out), in) << c.in;
        }
    }
}

TEST(BaseNetToolOwnBase64, DecodeFilterAndGroupRules) {
    const Bytes abc = BaseNetTool::encodebyte(B("abc"));  // 4 symbols
    const Bytes xyz = BaseNetTool::encodebyte(B("xyz"));
    // Bytes 128..255 are dropped.
    Bytes noisy = abc;
    // The extra bytes go inside the group of four, so the result is right only if they are removed
    // before the symbols are grouped.
    noisy.insert(noisy.begin() + 2, {0xC3, 0xFF});
    EXPECT_EQ(S(BaseNetTool::decodebyte(noisy)), "abc");
    // An ASCII byte that is no symbol counts as value 0 and shifts the groups behind it.
    Bytes shifted = {'\n'};
    shifted.insert(shifted.end(), abc.begin(), abc.end());
    shifted.insert(shifted.end(), xyz.begin(), xyz.end());
    // The newline and eight symbols make nine values, yet the result has the 6 bytes of two whole
    // groups. The ninth value adds no byte, and the content no longer matches.
    EXPECT_EQ(BaseNetTool::decodebyte(shifted).size(), 6u);
    EXPECT_NE(S(BaseNetTool::decodebyte(shifted)), "abcxyz");
    // 6 symbols without pad: 3 bytes, those of symbols 3 to 6.
    Bytes six = {abc[0], abc[1]};
    // The first four symbols would mix two from abc with two from xyz; the decoder returns the
    // bytes of the last four instead.
    six.insert(six.end(), xyz.begin(), xyz.end());
    EXPECT_EQ(S(BaseNetTool::decodebyte(six)), "xyz");
}

TEST(BaseNetToolOwnBase64, DecodeRejects) {
    Bytes one = BaseNetTool::encodebyte(B("a"));  // 2 symbols + 2 pads
    Bytes fivePadded = {one[0]};
    fivePadded.insert(fivePadded.end(), one.begin(), one.end());  // 5 symbols, pad at the end
    // The third input has five bytes but only one is left after the high bytes are dropped, so the
    // length must be judged after that filter. The last one shows that surplus symbols, accepted
    // without a pad above, are refused when pads follow.
    for (const Bytes& bad :
         {Bytes{}, Bytes{'A', 'B', 'C'}, Bytes{0xC3, 0xC3, 0xC3, 0xC3, 'A'}, fivePadded}) {
        EXPECT_THROW(BaseNetTool::decodebyte(bad), std::invalid_argument) << S(bad);
    }
    // A missing string is an error for these two, while the URL functions below pass it through.
    EXPECT_THROW(BaseNetTool::decodestring(std::nullopt), std::invalid_argument);
    EXPECT_THROW(BaseNetTool::encodestring(std::nullopt), std::invalid_argument);
}

TEST(BaseNetToolOwnBase64, EncodeStringReplacesHashAndDecodeDoesNotRestoreIt) {
    // Some single byte encodes to a first symbol "#".
    std::string withHash;
    // The first symbol depends on the top six bits of the byte, so trying single bytes reaches the
    // whole alphabet. The search stops at the first match.
    for (int b = 0; b < 256 && withHash.empty(); ++b) {
        Bytes out = BaseNetTool::encodebyte(Bytes{static_cast<uint8_t>(b)});
        if (out[0] == '#') withHash = std::string(1, static_cast<char>(b));
    }
    ASSERT_FALSE(withHash.empty()) << "the alphabet holds \"#\"";
    std::string enc = *BaseNetTool::encodestring(withHash);
    EXPECT_EQ(enc.find('#'), std::string::npos);
    EXPECT_EQ(enc[0], '@');
    std::string raw = S(BaseNetTool::encodebyte(B(withHash)));
    // This also needs the found byte to be ASCII, because decodestring would turn a lone higher
    // byte into U+FFFD.
    EXPECT_EQ(*BaseNetTool::decodestring(raw), withHash);
    // Once "#" has become "@" the original symbol is gone, so output of encodestring that held a
    // "#" does not decode to its source text.
    EXPECT_NE(*BaseNetTool::decodestring(enc), withHash);
}

// ---- URL escaping ----

TEST(BaseNetToolEscape, EscapeTable) {
    struct Case {
        std::string in, out;
    };
    // Escaping works byte by byte with lower-case hex digits, so the two-byte character C3 A9
    // becomes two escapes. A space becomes "+", and a real "+" must therefore become "%2b" to stay
    // distinguishable.
    for (const Case& c :
         {Case{"a b&c", "a+b%26c"}, Case{"\xc3\xa9", "%c3%a9"}, Case{"~*()-._", "~*()-._"},
          Case{"AZaz09", "AZaz09"}, Case{"+/=?#%", "%2b%2f%3d%3f%23%25"},
          Case{std::string("\x01\x7f", 2), "%01%7f"}, Case{"", ""}}) {
        EXPECT_EQ(*BaseNetTool::doescapeurl(c.in), c.out) << c.in;
    }
    EXPECT_EQ(BaseNetTool::doescapeurl(std::nullopt), std::nullopt);
}

TEST(BaseNetToolEscape, UnescapeTable) {
    struct Case {
        std::string in, out;
    };
    // An escape cut off by the end of the text stays as it is, while a complete one with a bad
    // digit becomes a single "?" for all three characters. "%E2%82+" shows that bytes are gathered
    // across escapes before they are read as UTF-8, and that the plus still becomes a space.
    for (const Case& c :
         {Case{"a+b%26c", "a b&c"}, Case{"%C3%A9", "\xc3\xa9"}, Case{"%c3%a9", "\xc3\xa9"},
          Case{"100%", "100%"}, Case{"%zz", "?"}, Case{"%4", "%4"}, Case{"x%z1y", "x?y"},
          Case{"plain/text=ok", "plain/text=ok"},
          // bytes that form no UTF-8 become U+FFFD, one per broken sequence
          Case{"%e9t%e9", "\xEF\xBF\xBDt\xEF\xBF\xBD"}, Case{"%E2%82+", "\xEF\xBF\xBD "}}) {
        EXPECT_EQ(*BaseNetTool::unescapeurl(c.in), c.out) << c.in;
    }
    EXPECT_EQ(BaseNetTool::unescapeurl(std::nullopt), std::nullopt);
    const std::string all = "{\"k\":\"v w&x=y\xe4\xb8\xad\"}";
    EXPECT_EQ(*BaseNetTool::unescapeurl(BaseNetTool::doescapeurl(all)), all);
}

// ---- time ----

TEST(BaseNetToolTime, TicksRoundHalfToEven) {
    struct Case {
        int64_t ticks, ms;
    };
    // 10,000 ticks make one millisecond. The exact halves tell the rounding rule apart from
    // rounding up: 5000 is 0.5 and gives 0, 15000 is 1.5 and gives 2, 25000 is 2.5 and gives 2.
    // One tick past the half, 5001, goes to the nearer value.
    for (Case c :
         {Case{0, 0}, Case{4999, 0}, Case{5000, 0}, Case{5001, 1}, Case{15000, 2}, Case{25000, 2},
          Case{35000, 4}, Case{-5000, 0}, Case{-15000, -2}, Case{-5001, -1}}) {
        EXPECT_EQ(BaseNetTool::TicksToMilliseconds(c.ticks), c.ms) << c.ticks;
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The two clock readings are taken at different moments, so a second of difference is allowed.
    EXPECT_LE(std::llabs(BaseNetTool::timestamp() - now), 1000);
}

TEST(BaseNetToolTime, ConvertUsesTheOffsetAtTheEpoch) {
    const char* old = std::getenv("TZ");
    // The value is copied because setenv may invalidate the text that getenv returned.
    const std::string saved = old ? old : "";
    // In a POSIX TZ string the sign counts westward, so "CST-8" means eight hours ahead of UTC.
    setenv("TZ", "CST-8", 1);
    tzset();
    const auto t = BaseNetTool::convertdatetimetoint(0);
    const auto t2 = BaseNetTool::convertdatetimetoint(86'400'000);
    // The zone is put back before the checks. A variable that was not set is removed, since an
    // empty TZ would mean UTC and not the system's default zone.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(t.time_since_epoch().count(), 8LL * 3600 * 1000);  // 1970-01-01 08:00:00 local
    // One day of 24 hours plus the offset of 8 hours.
    EXPECT_EQ(t2.time_since_epoch().count(), 32LL * 3600 * 1000);
    EXPECT_THROW(BaseNetTool::convertdatetimetoint(INT64_MAX), std::out_of_range);
    // This is about 2218 years before 1970, so before year 1. Both range checks run in the
    // restored zone and hold whatever it is.
    EXPECT_THROW(BaseNetTool::convertdatetimetoint(-70'000'000'000'000LL), std::out_of_range);
}

TEST(BaseNetToolReachability, ThreeStates) {
    struct Case {
        engine::NetworkReachability r;
        bool connect, data, area;
    };
    for (Case c : {Case{engine::NetworkReachability::NotReachable, false, false, false},
                   Case{engine::NetworkReachability::ViaCarrierDataNetwork, true, true, false},
                   Case{engine::NetworkReachability::ViaLocalAreaNetwork, true, false, true}}) {
        engine::Application::SetInternetReachability(c.r);
        EXPECT_EQ(BaseNetTool::isconnect(), c.connect);
        EXPECT_EQ(BaseNetTool::isdatanetwork(), c.data);
        EXPECT_EQ(BaseNetTool::isareanetwork(), c.area);
    }
    // Reachability is global to the process, so the test leaves it at a connected state for the
    // tests that follow.
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
}
