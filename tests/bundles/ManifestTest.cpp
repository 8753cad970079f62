/*
 * Checks how a package manifest is written, signed, read back and refused. The signed tests turn a
 * sample manifest into JSON, sign exactly that text with a key pair made once for the run, and
 * hand both to Manifest::ReadSigned() with the package and version the caller expects. Tests of
 * the JSON alone use Manifest::FromJson(), which needs no signature. The small formats around a
 * manifest (UTC times, the version file, file names, Base64) are tested at the end.
 */
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "engine/packages/Manifest.h"

using namespace engine::packages;

namespace {

// The tests rely on these values: bundle 0 is "prefabs" with size 1234, and both assets name a
// listed bundle. A hash of 64 equal letters satisfies the rule of 64 lowercase hex digits, and the
// file names have 64 + 7 = 71 characters, under the limit of 128. Sequence and expiry stay unset.
Manifest SampleManifest() {
    Manifest m;
    m.package = "DefaultPackage";
    m.version = "1.0.3";
    m.bundles.push_back({"prefabs", std::string(64, 'a') + ".bundle", 1234, 0xDEADBEEF,
                         std::string(64, 'a'), true});
    m.bundles.push_back(
        {"code_Hotfix", std::string(64, 'b') + ".bundle", 99, 7, std::string(64, 'b'), false});
    m.assets.push_back(
        {"Assets/DefaultPackage/Prefab/Entry.prefab", engine::AssetKind::Template, "prefabs"});
    m.assets.push_back({"Assets/DefaultPackage/BytesDll/Hotfix.dll.bytes", engine::AssetKind::Text,
                        "code_Hotfix"});
    return m;
}

struct Keys {
    SigningKeyPair pair = GenerateSigningKeyPair();
};
// Built on the first call and shared by later ones, so a signature from Sign() and the public key
// given to ReadSigned() belong to the same pair.
const Keys& TestKeys() {
    static Keys keys;
    return keys;
}

std::string Sign(const std::string& text) {
    // The signature covers the bytes of the JSON text, not its parsed content, so merely
    // reformatting the text would invalidate it too.
    return SignBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                     TestKeys().pair.privateKeyPem);
}

// Returns the message of the refusal, or "" when the manifest was accepted; looking for an
// expected message in "" then fails the test. Only ManifestError is caught, so another exception
// type fails the test by itself.
std::string ReadError(const std::string& text, const std::string& sig,
                      const std::string& package = "DefaultPackage",
                      const std::string& version = "1.0.3") {
    try {
        Manifest::ReadSigned(text, sig, TestKeys().pair.publicKeyBase64, package, version);
    } catch (const ManifestError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Manifest, SignedRoundTrip) {
    std::string text = SampleManifest().ToJson();
    // The added line end shows that a signature file ending in a newline still verifies.
    Manifest m = Manifest::ReadSigned(text, Sign(text) + "\n", TestKeys().pair.publicKeyBase64,
                                      "DefaultPackage", "1.0.3");
    // Writing what was read gives the same text, so no field gets lost or reordered on the way.
    EXPECT_EQ(m.ToJson(), text);
    ASSERT_TRUE(m.FindBundle("prefabs"));
    EXPECT_EQ(m.FindBundle("prefabs")->crc32, 0xDEADBEEFu);
    EXPECT_TRUE(m.FindBundle("prefabs")->encrypted);
    EXPECT_EQ(m.FindAsset("Assets/DefaultPackage/Prefab/Entry.prefab")->kind,
              engine::AssetKind::Template);
    EXPECT_EQ(PublicKeyOf(TestKeys().pair.privateKeyPem), TestKeys().pair.publicKeyBase64);
}

TEST(Manifest, RefusesWhatTheTrustedKeyDidNotSign) {
    std::string text = SampleManifest().ToJson();
    std::string sig = Sign(text);
    std::string tampered = text;
    // "1234" occurs only as the size of the first bundle. It becomes 9234, so the text is still a
    // well-formed manifest and only the signature can refuse it.
    tampered[tampered.find("1234")] = '9';
    EXPECT_NE(ReadError(tampered, sig).find("does not verify against the trusted key"),
              std::string::npos);
    // "AAAA" is valid Base64 but no signature of this text, and the next one is not Base64 at all;
    // both end in the same refusal as a wrong signature.
    EXPECT_NE(ReadError(text, "AAAA").find("does not verify"), std::string::npos);
    EXPECT_NE(ReadError(text, "not base64!").find("does not verify"), std::string::npos);
    // Signed by another key.
    SigningKeyPair other = GenerateSigningKeyPair();
    std::string foreign = SignBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                    other.privateKeyPem);
    EXPECT_NE(ReadError(text, foreign).find("does not verify"), std::string::npos);
    // A malformed trusted key is the deployment's fault and says so.
    try {
        Manifest::ReadSigned(text, sig, "abc", "DefaultPackage", "1.0.3");
        FAIL();
    } catch (const ManifestError& e) {
        EXPECT_NE(std::string(e.what()).find("the trusted key is not the Base64 text"),
                  std::string::npos);
    }
}

TEST(Manifest, RefusesAnotherPackageOrVersion) {
    std::string text = SampleManifest().ToJson();
    std::string sig = Sign(text);
    // The signature is valid in both calls. It proves who signed the text, not that this is the
    // manifest asked for, so package and version are compared as well; otherwise a signed manifest
    // of another package or release would pass under this name.
    EXPECT_EQ(ReadError(text, sig, "CommonGamePanel"),
              "Manifest::ReadSigned(): the manifest is for package 'DefaultPackage', not "
              "'CommonGamePanel'; "
              "the host serves another manifest under this name: publish the package again with "
              "the pack tool");
    EXPECT_EQ(ReadError(text, sig, "DefaultPackage", "1.0.4"),
              "Manifest::ReadSigned(): the manifest is for version '1.0.3', not '1.0.4'; the host "
              "serves another manifest under this name: publish the package again with the pack "
              "tool");
}

// Signed manifests that break a rule: the signature is fine, the content is refused.
struct BadContent {
    // Also becomes the suffix of the test name, which GoogleTest wants unique and made of letters,
    // digits and underscores.
    const char* name;
    // Applied to a fresh SampleManifest() before it is written and signed.
    std::function<void(Manifest&)> change;
    const char* expected;
};
// GoogleTest finds this function through the namespace of BadContent, so the two have to stay
// together; without it a failing case is printed as raw bytes.
static void PrintTo(const BadContent& c, std::ostream* os) {
    *os << c.name << " (expects \"" << c.expected << "\")";
}

class ManifestContent : public ::testing::TestWithParam<BadContent> {};

TEST_P(ManifestContent, IsRefused) {
    Manifest m = SampleManifest();
    GetParam().change(m);
    std::string text = m.ToJson();
    // The changed text is signed anew, so it passes the signature check and reaches the content
    // rules.
    std::string error = ReadError(text, Sign(text));
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
}

// Each case changes a single field of the sample, so the refusal can be traced to one rule.
// "TooLong" is one over the limit with 129 characters, and "AbsurdSize" is 2^40 bytes, or 1 TiB.
// The duplicate cases copy the value of the other entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestContent,
    ::testing::Values(
        BadContent{"DotDotFileName", [](Manifest& m) { m.bundles[0].file = "../../etc/passwd"; },
                   "is not a plain name"},
        BadContent{"DotDotOnly", [](Manifest& m) { m.bundles[0].file = ".."; },
                   "is not a plain name"},
        BadContent{"Separator", [](Manifest& m) { m.bundles[0].file = "a/b.bundle"; },
                   "is not a plain name"},
        BadContent{"Backslash", [](Manifest& m) { m.bundles[0].file = "a\\b.bundle"; },
                   "is not a plain name"},
        BadContent{"Hidden", [](Manifest& m) { m.bundles[0].file = ".bundle"; },
                   "is not a plain name"},
        BadContent{"TooLong", [](Manifest& m) { m.bundles[0].file = std::string(129, 'x'); },
                   "at most 128 characters"},
        BadContent{"AbsurdSize", [](Manifest& m) { m.bundles[0].size = uint64_t{1} << 40; },
                   "more than the limit"},
        BadContent{"BadSha", [](Manifest& m) { m.bundles[0].sha256 = "ABC"; },
                   "sha256 is not 64 lowercase hex"},
        BadContent{"DuplicateFile", [](Manifest& m) { m.bundles[1].file = m.bundles[0].file; },
                   "is listed twice"},
        BadContent{"UnlistedBundle", [](Manifest& m) { m.assets[0].bundle = "ghost"; },
                   "bundle 'ghost' is not listed"},
        BadContent{"LocationEscapes",
                   [](Manifest& m) { m.assets[0].location = "Assets/../secret"; },
                   "is not a valid asset location"},
        BadContent{"LocationAbsolute", [](Manifest& m) { m.assets[0].location = "/etc/passwd"; },
                   "is not a valid asset location"},
        BadContent{"DuplicateAsset",
                   [](Manifest& m) { m.assets[1].location = m.assets[0].location; },
                   "listed twice"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Manifest, RefusesMalformedJson) {
    struct Case {
        std::string text;
        const char* expected;
    };
    // The first broken rule is the one reported, and the cases depend on that order: with
    // "package": 5 the type is named although version and lists are absent, and the "size" and
    // "crc32" cases name the number although their empty sha256 is not 64 digits either.
    // 4294967296 is 2^32, one more than 32 bits can hold.
    std::vector<Case> cases = {
        {"[1,2]", "not a JSON object"},
        {"{\"format\":", "not a JSON object"},
        {R"({"format": 2})", "format unsupported: 2"},
        {R"({"format": 1, "package": 5})", "\"package\" is not a text"},
        {R"({"format": 1, "package": "P", "version": "1", "simulated": false, "bundles": [{"name": "a", "file": "a",
            "size": -5, "crc32": 1, "sha256": "", "encrypted": false}], "assets": []})",
         "\"size\" is not a whole number"},
        {R"({"format": 1, "package": "P", "version": "1", "simulated": false, "bundles": [{"name": "a", "file": "a",
            "size": 5, "crc32": 4294967296, "sha256": "", "encrypted": false}], "assets": []})",
         "\"crc32\" is 4294967296, more than the limit"},
        {R"({"format": 1, "package": "P", "version": "1", "simulated": false, "bundles": [],
            "assets": [{"location": "Assets/P/a", "kind": "movie", "bundle": ""}]})",
         "unknown kind 'movie'"},
        {R"({"format": 1, "package": "P", "version": "1", "simulated": false, "expires": "next week",
            "bundles": [], "assets": []})",
         "\"expires\" 'next week' is not a UTC time"},
        {R"({"format": 1, "package": "P", "version": "1", "simulated": false, "sequence": -1,
            "bundles": [], "assets": []})",
         "\"sequence\" is not a whole number"},
        // A simulated build's loose files are checked against what the build recorded.
        {R"({"format": 1, "package": "P", "version": "1", "simulated": true, "bundles": [],
            "assets": [{"location": "Assets/P/a", "kind": "text", "bundle": ""}]})",
         "has no \"size\" and \"sha256\" of its loose file; build the simulated package again"},
        {R"({"format": 1, "package": "P", "version": "1", "simulated": true, "bundles": [],
            "assets": [{"location": "Assets/P/a", "kind": "text", "bundle": "", "size": 1, "sha256": "x"}]})",
         "sha256 is not 64 lowercase hex digits"},
    };
    for (const auto& c : cases) {
        try {
            Manifest::FromJson(c.text);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.text;
        } catch (const ManifestError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

// A build's sequence number and expiry survive the signed round trip; a manifest of a build older
// than the two fields still reads (without them).
TEST(Manifest, SequenceAndExpiryRoundTripAndOlderManifestsStillRead) {
    Manifest m = SampleManifest();
    m.sequence = 7;
    m.expires = 1800000000;
    const std::string text = m.ToJson();
    // 1800000000 seconds are 20833 days and 8 hours after the start of 1970, hence 08:00 on this
    // day.
    EXPECT_NE(text.find("\"expires\": \"2027-01-15T08:00:00Z\""), std::string::npos) << text;
    Manifest read = Manifest::ReadSigned(text, Sign(text), TestKeys().pair.publicKeyBase64,
                                         "DefaultPackage", "1.0.3");
    EXPECT_EQ(read.sequence, 7u);
    EXPECT_EQ(read.expires, 1800000000);
    EXPECT_EQ(read.ToJson(), text);

    const std::string older = SampleManifest().ToJson();
    // An unset sequence number is not written at all, so this text has the shape of a manifest
    // without the field. It reads back as 0, and the absent expiry as empty.
    EXPECT_EQ(older.find("sequence"), std::string::npos);
    Manifest old = Manifest::FromJson(older);
    EXPECT_EQ(old.sequence, 0u);
    EXPECT_FALSE(old.expires);
}

TEST(Manifest, UtcTimesAreExactlyTheOneShape) {
    // The leap day exists in 2024 but not in 2023, and 23:59:59 is accepted while hour 24 is not.
    // The other refused texts each miss one part of the shape: the 'T', the 'Z', or the leading
    // zero of the month.
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"1970-01-01T00:00:00Z", 0},
        {"2027-01-15T08:00:00Z", 1800000000},
        {"2024-02-29T23:59:59Z", 1709251199},
        {"2023-02-29T00:00:00Z", std::nullopt},  // no such day
        {"2027-01-15T24:00:00Z", std::nullopt},
        {"2027-01-15 08:00:00Z", std::nullopt},
        {"2027-01-15T08:00:00", std::nullopt},
        {"2027-1-15T08:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(ParseUtcTime(text), seconds) << text;
        // An accepted time has to format back to the same text, so one moment has one spelling.
        if (seconds) EXPECT_EQ(FormatUtcTime(*seconds), text);
    }
}

TEST(Manifest, VersionFileAndNames) {
    EXPECT_EQ(ParseVersionFile("1.0.3\n"), "1.0.3");
    EXPECT_EQ(ParseVersionFile("2024_05-a\r\n"), "2024_05-a");
    // One line end, "\n" or "\r\n", is dropped; a second one stays and is refused, as a space is.
    // The version becomes part of file names, which rules out separators.
    for (const char* bad : {"", "\n", "1.0 beta", "../1", "1\n\n", "a/b"}) {
        EXPECT_THROW(ParseVersionFile(bad), ManifestError) << bad;
    }
    // This name carries no version, so a reader can open it first and learn from it which manifest
    // and signature to ask for.
    EXPECT_EQ(VersionFileName("DefaultPackage"), "DefaultPackage.version");
    EXPECT_EQ(ManifestFileName("DefaultPackage", "1.0.3"), "DefaultPackage_1.0.3.manifest");
    EXPECT_EQ(SignatureFileName("DefaultPackage", "1.0.3"), "DefaultPackage_1.0.3.manifest.sig");
}

TEST(Base64, DecodesOnlyCanonicalText) {
    // Five bytes encode to eight characters of which the last is '=', so the round trip covers
    // padding too.
    std::vector<uint8_t> bytes = {0, 1, 2, 250, 251};
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
    EXPECT_EQ(Base64Decode(""), std::vector<uint8_t>{});
    // In order: a length that is not a multiple of four, padding before data, too much padding,
    // characters outside the alphabet, and data after padding.
    for (const char* bad : {"abc", "ab=c", "a===", "####", "YQ==YQ=="})
        EXPECT_FALSE(Base64Decode(bad)) << bad;
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
