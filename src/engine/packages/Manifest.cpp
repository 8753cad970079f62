/*
 * Turns a package manifest into JSON and back, and checks the signature of a downloaded one.
 * ReadSigned is the way in for signed text: it verifies the raw bytes, lets FromJson parse and
 * validate them, then compares package and version with what was asked for. FromJson throws a
 * ManifestError at the first fault and fills the lookup index as it goes; FindBundle and FindAsset
 * rebuild that index when the lists have changed size. The rest supplies file names, UTC times,
 * and the Ed25519, hash and Base64 helpers.
 */
#include "engine/packages/Manifest.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "engine/codec/Codec.h"

namespace engine::packages {

ManifestError::~ManifestError() = default;

namespace {

using Json = nlohmann::json;

// These deleters let unique_ptr release the OpenSSL objects, so the throws in the key and
// signature functions leak nothing.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Spelled out as ASCII ranges so the answer does not depend on the locale, as isalnum() would.
// Path separators, colons and spaces are outside the set.
bool IsPlainChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

std::string_view Trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// `fn` is the public caller's name, so the error text points at the function that was given the
// key. The BIO reads `pem` in place without copying it, which is enough because the key is parsed
// before this returns.
Pkey LoadPrivateKey(std::string_view pem, const char* fn) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A PEM text may hold another kind of key, such as RSA, so the type is checked as well as the
    // parse.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        throw ManifestError(std::string(fn) +
                            ": the private key is not an Ed25519 key in PEM form");
    }
    return key;
}

std::string RawPublicKey(EVP_PKEY* key) {
    uint8_t raw[32];
    // In: the room in `raw`; out: the bytes written, which must be the full 32 of an Ed25519
    // public key.
    size_t len = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != sizeof raw) {
        throw ManifestError("PublicKeyOf(): cannot read the public half of the key");
    }
    return Base64Encode({raw, len});
}

// Field access with the manifest's own error texts.
const Json& Field(const Json& obj, const char* key, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end())
        throw ManifestError("Manifest::FromJson(): " + where + " has no \"" + key + "\"");
    return *it;
}

std::string TextField(const Json& obj, const char* key, const std::string& where) {
    const Json& v = Field(obj, key, where);
    if (!v.is_string())
        throw ManifestError("Manifest::FromJson(): " + where + " \"" + key + "\" is not a text");
    return v.get<std::string>();
}

uint64_t NumberField(const Json& obj, const char* key, const std::string& where, uint64_t max) {
    const Json& v = Field(obj, key, where);
    // The parser stores a number of 0 or more as unsigned; the second test admits a signed value
    // that is not negative. -1 and 1.5 are refused, and so is a whole number too large for 64
    // bits, which is parsed as floating point.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) {
        throw ManifestError("Manifest::FromJson(): " + where + " \"" + key +
                            "\" is not a whole number of 0 or more");
    }
    uint64_t n = v.get<uint64_t>();
    // The limit also makes narrowing safe for the caller: crc32 is read with UINT32_MAX before its
    // cast to 32 bits.
    if (n > max) {
        throw ManifestError("Manifest::FromJson(): " + where + " \"" + key + "\" is " +
                            std::to_string(n) + ", more than the limit of " + std::to_string(max));
    }
    return n;
}

bool BoolField(const Json& obj, const char* key, const std::string& where) {
    const Json& v = Field(obj, key, where);
    if (!v.is_boolean())
        throw ManifestError("Manifest::FromJson(): " + where + " \"" + key +
                            "\" is not true or false");
    return v.get<bool>();
}

// Upper-case digits are refused, so a hash has one spelling and can be compared as text.
bool IsSha256Hex(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

// Such a name can be joined to a folder without leaving it: "a.b" passes, while "", ".a", "a..b"
// and "a/b" do not. The leading dot is refused separately because a dot is a plain character
// elsewhere in the name.
bool IsPlainName(std::string_view name, size_t maxLength) {
    if (name.empty() || name.size() > maxLength || name.front() == '.') return false;
    if (name.find("..") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), IsPlainChar);
}

bool IsValidLocation(std::string_view location) {
    if (location.size() > kMaxLocationLength || !location.starts_with("Assets/")) return false;
    for (char c : location) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and be taken for a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
    }
    size_t start = 0;
    // `<=` gives a trailing slash its empty last part: for "Assets/" (7 characters) the first part
    // ends at 6, start becomes 7, and the part from 7 to 7 is empty, so the location is refused.
    // Without a trailing slash, start ends at size + 1 and the loop stops.
    while (start <= location.size()) {
        size_t end = location.find('/', start);
        if (end == std::string_view::npos) end = location.size();
        std::string_view seg = location.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        start = end + 1;
    }
    return true;
}

// Compares sizes only, which is cheap enough for each lookup; a rename in place is not seen here,
// so the finders compare the name again. Names are expected to be unique, as FromJson ensures,
// because a duplicate would keep index and list at different sizes.
bool Manifest::IndexIsStale() const {
    return !indexed_ || bundleIndex_.size() != bundles.size() ||
           assetIndex_.size() != assets.size();
}

// Runs inside const lookups yet changes the index, so a lookup that finds it stale must not
// overlap another on a second thread. For a repeated name, emplace keeps the first position.
void Manifest::Reindex() const {
    bundleIndex_.clear();
    assetIndex_.clear();
    bundleIndex_.reserve(bundles.size());
    assetIndex_.reserve(assets.size());
    for (size_t i = 0; i < bundles.size(); ++i) bundleIndex_.emplace(bundles[i].name, i);
    for (size_t i = 0; i < assets.size(); ++i) assetIndex_.emplace(assets[i].location, i);
    indexed_ = true;
}

// The pointer leads into `bundles`, so it is good until that list is changed or the manifest goes
// away; null means not found.
const ManifestBundle* Manifest::FindBundle(std::string_view name) const {
    if (IndexIsStale()) Reindex();
    auto it = bundleIndex_.find(name);
    // The position is checked against the list before use, and the name after it, so an old index
    // entry cannot give out a wrong bundle.
    if (it == bundleIndex_.end() || it->second >= bundles.size()) return nullptr;
    const ManifestBundle& b = bundles[it->second];
    return b.name == name ? &b : nullptr;
}

const ManifestAsset* Manifest::FindAsset(std::string_view location) const {
    if (IndexIsStale()) Reindex();
    auto it = assetIndex_.find(location);
    if (it == assetIndex_.end() || it->second >= assets.size()) return nullptr;
    const ManifestAsset& a = assets[it->second];
    return a.location == location ? &a : nullptr;
}

// nlohmann::json keeps object keys sorted, so equal manifests give equal text. A signature covers
// these exact bytes, so the text must be stored as it was signed and not written anew in another
// layout.
std::string Manifest::ToJson() const {
    Json doc = Json::object();
    doc["format"] = kFormat;
    doc["package"] = package;
    doc["version"] = version;
    doc["simulated"] = simulated;
    // Sequence 0 means none and is left out, like a missing expiry; FromJson accepts a manifest
    // without them, and InstalledManifest::Refusal is what turns it down when it comes from a
    // remote store.
    if (sequence > 0) doc["sequence"] = sequence;
    if (expires) doc["expires"] = FormatUtcTime(*expires);
    Json bs = Json::array();
    for (const auto& b : bundles) {
        bs.push_back({{"name", b.name},
                      {"file", b.file},
                      {"size", b.size},
                      {"crc32", b.crc32},
                      {"sha256", b.sha256},
                      {"encrypted", b.encrypted}});
    }
    doc["bundles"] = std::move(bs);
    Json as = Json::array();
    for (const auto& a : assets) {
        Json j = {{"location", a.location},
                  {"kind", std::string(AssetKindName(a.kind))},
                  {"bundle", a.bundle}};
        // Size and hash of a loose file are written when the hash is set; FromJson demands both in
        // a simulated build and does not read them otherwise.
        if (!a.sha256.empty()) {
            j["size"] = a.size;
            j["sha256"] = a.sha256;
        }
        as.push_back(std::move(j));
    }
    doc["assets"] = std::move(as);
    return doc.dump(2) + "\n";
}

// The checks run from cheap to detailed: total size before parsing, format before the other
// fields, list lengths before memory is reserved for them. The result is returned only after the
// last entry has passed, so a caller gets a whole manifest or an exception.
Manifest Manifest::FromJson(std::string_view text) {
    const char* fn = "Manifest::FromJson(): ";
    if (text.size() > kMaxManifestBytes) {
        throw ManifestError(std::string(fn) + "the manifest is " + std::to_string(text.size()) +
                            " bytes, more than " + std::to_string(kMaxManifestBytes));
    }
    // The last argument turns parse exceptions off; bad text gives a discarded value, reported
    // here as a ManifestError like the other faults.
    Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw ManifestError(std::string(fn) + "the manifest is not a JSON object");
    if (NumberField(doc, "format", "the manifest", 1000) != kFormat) {
        throw ManifestError(std::string(fn) + "format unsupported: " + doc["format"].dump() +
                            " (expected " + std::to_string(kFormat) + ")");
    }
    Manifest m;
    m.package = TextField(doc, "package", "the manifest");
    m.version = TextField(doc, "version", "the manifest");
    m.simulated = BoolField(doc, "simulated", "the manifest");
    if (!IsPlainName(m.package))
        throw ManifestError(std::string(fn) + "package name '" + m.package +
                            "' is not a plain name");
    if (!IsPlainName(m.version, kMaxVersionLength)) {
        throw ManifestError(std::string(fn) + "version '" + m.version + "' is not a plain name");
    }
    const Json& bs = Field(doc, "bundles", "the manifest");
    const Json& as = Field(doc, "assets", "the manifest");
    if (!bs.is_array() || !as.is_array())
        throw ManifestError(std::string(fn) + "\"bundles\" and \"assets\" must be lists");
    if (bs.size() > kMaxBundles || as.size() > kMaxManifestAssets) {
        throw ManifestError(std::string(fn) + std::to_string(bs.size()) + " bundles and " +
                            std::to_string(as.size()) + " assets exceed the limits of " +
                            std::to_string(kMaxBundles) + " and " +
                            std::to_string(kMaxManifestAssets));
    }
    // Both fields may be missing, but one that is present must be well formed: an "expires" of
    // null is an error, not the same as none.
    if (doc.contains("sequence"))
        m.sequence = NumberField(doc, "sequence", "the manifest", UINT64_MAX);
    if (doc.contains("expires")) {
        const std::string text = TextField(doc, "expires", "the manifest");
        m.expires = ParseUtcTime(text);
        if (!m.expires) {
            throw ManifestError(std::string(fn) + "\"expires\" '" + text.substr(0, 64) +
                                "' is not a UTC time such as 2027-01-25T00:00:00Z");
        }
    }
    if (m.simulated && !bs.empty())
        throw ManifestError(std::string(fn) + "a simulated build lists no bundles");

    // The lookup index is built while the lists are read; it also finds the duplicates.
    std::unordered_set<std::string> files;
    files.reserve(bs.size());
    m.bundleIndex_.reserve(bs.size());
    m.assetIndex_.reserve(as.size());
    for (size_t i = 0; i < bs.size(); ++i) {
        const Json& j = bs[i];
        // Errors name the entry by its position until its name has been read and checked, and by
        // the name from then on.
        std::string where = "bundle " + std::to_string(i);
        if (!j.is_object()) throw ManifestError(std::string(fn) + where + " is not an object");
        ManifestBundle b;
        b.name = TextField(j, "name", where);
        b.file = TextField(j, "file", where);
        if (!IsPlainName(b.name))
            throw ManifestError(std::string(fn) + where + ": name '" + b.name +
                                "' is not a plain name");
        if (!IsPlainName(b.file)) {
            throw ManifestError(std::string(fn) + where + ": file name '" + b.file +
                                "' is not a plain name (no separators, no \"..\", at most " +
                                std::to_string(kMaxPlainNameLength) + " characters)");
        }
        where = "bundle '" + b.name + "'";
        b.size = NumberField(j, "size", where, kMaxBundleFileSize);
        b.crc32 = static_cast<uint32_t>(NumberField(j, "crc32", where, UINT32_MAX));
        b.sha256 = TextField(j, "sha256", where);
        if (!IsSha256Hex(b.sha256))
            throw ManifestError(std::string(fn) + where +
                                ": sha256 is not 64 lowercase hex digits");
        b.encrypted = BoolField(j, "encrypted", where);
        // The stored value is the position the bundle is about to get in `bundles`. This must come
        // before push_back, which moves the name out of `b`.
        if (!m.bundleIndex_.emplace(b.name, m.bundles.size()).second)
            throw ManifestError(std::string(fn) + where + " is listed twice");
        // Names and files are checked apart, because two bundles with different names could still
        // claim the same file.
        if (!files.insert(b.file).second)
            throw ManifestError(std::string(fn) + "file '" + b.file + "' is listed twice");
        m.bundles.push_back(std::move(b));
    }
    for (size_t i = 0; i < as.size(); ++i) {
        const Json& j = as[i];
        std::string where = "asset " + std::to_string(i);
        if (!j.is_object()) throw ManifestError(std::string(fn) + where + " is not an object");
        ManifestAsset a;
        a.location = TextField(j, "location", where);
        if (!IsValidLocation(a.location)) {
            throw ManifestError(
                std::string(fn) + where + ": location '" + a.location +
                "' is not a valid asset location (\"Assets/...\", no \"..\" or empty parts)");
        }
        where = "asset '" + a.location + "'";
        std::string kind = TextField(j, "kind", where);
        auto k = ParseAssetKind(kind);
        if (!k) throw ManifestError(std::string(fn) + where + ": unknown kind '" + kind + "'");
        a.kind = *k;
        a.bundle = TextField(j, "bundle", where);
        // In a simulated build the bundle must be "", as assets are loose files; otherwise it must
        // be one of the bundles read above, which is why that loop runs first. An empty bundle
        // fails there too, since no bundle can have an empty name.
        if (m.simulated ? !a.bundle.empty() : m.bundleIndex_.count(a.bundle) == 0) {
            throw ManifestError(std::string(fn) + where + ": bundle '" + a.bundle +
                                "' is not listed");
        }
        if (m.simulated) {
            // A loose file is used only when it is the file the build recorded.
            if (!j.contains("sha256") || !j.contains("size")) {
                throw ManifestError(
                    std::string(fn) + where +
                    " has no \"size\" and \"sha256\" of its loose file; "
                    "build the simulated package again with the pack tool's simulate command");
            }
            a.size = NumberField(j, "size", where, kMaxBundleFileSize);
            a.sha256 = TextField(j, "sha256", where);
            if (!IsSha256Hex(a.sha256))
                throw ManifestError(std::string(fn) + where +
                                    ": sha256 is not 64 lowercase hex digits");
        }
        if (!m.assetIndex_.emplace(a.location, m.assets.size()).second)
            throw ManifestError(std::string(fn) + where + " is listed twice");
        m.assets.push_back(std::move(a));
    }
    // Both indexes now have the sizes of their lists, so the first lookup uses them without a
    // rebuild.
    m.indexed_ = true;
    return m;
}

namespace {
constexpr const char* kWrongFilesRemedy =
    "; the host serves another manifest under this name: publish the package again with the pack "
    "tool";
}  // namespace

// The signature is checked before parsing, so FromJson sees just the bytes the key holder signed.
// `text` must be the file as received: a changed space or line end makes the check fail.
Manifest Manifest::ReadSigned(std::string_view text, std::string_view signatureBase64,
                              std::string_view trustedKeyBase64, std::string_view package,
                              std::string_view version) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    bool valid = false;
    try {
        valid = VerifySignature(bytes, signatureBase64, trustedKeyBase64);
    } catch (const ManifestError& e) {
        // This path is for a key that cannot be used or a verification that cannot be set up; a
        // signature that does not match comes back as false and gets its own text below.
        throw ManifestError(std::string("Manifest::ReadSigned(): ") + e.what());
    }
    if (!valid) {
        throw ManifestError("Manifest::ReadSigned(): the signature of the manifest of '" +
                            std::string(package) + "' " + std::string(version) +
                            " does not verify against the trusted key: the file is damaged or "
                            "was not made by this package's publisher; it is not used");
    }
    Manifest m = FromJson(text);
    // A good signature proves who made the manifest, not that it is the one asked for: a host
    // could answer a request for version 1.3 with the signed file of 1.2. The signed package and
    // version fields settle that.
    if (m.package != package) {
        throw ManifestError("Manifest::ReadSigned(): the manifest is for package '" + m.package +
                            "', not '" + std::string(package) + "'" + kWrongFilesRemedy);
    }
    if (m.version != version) {
        throw ManifestError("Manifest::ReadSigned(): the manifest is for version '" + m.version +
                            "', not '" + std::string(version) + "'" + kWrongFilesRemedy);
    }
    return m;
}

std::string ParseVersionFile(std::string_view text) {
    std::string_view v = text;
    // Removes one line end, "\n" or "\r\n", which is why the line feed goes first. "1.2\r\n" gives
    // "1.2", but "1.2\n\n" keeps a line feed and is refused.
    if (v.ends_with("\n")) v.remove_suffix(1);
    if (v.ends_with("\r")) v.remove_suffix(1);
    if (!IsPlainName(v, kMaxVersionLength)) {
        throw ManifestError("ParseVersionFile(): '" + std::string(v.substr(0, kMaxVersionLength)) +
                            "' is not a version (1 to " + std::to_string(kMaxVersionLength) +
                            " characters of A-Z a-z 0-9 . _ -)");
    }
    return std::string(v);
}

// Second 0 gives "1970-01-01T00:00:00Z". gmtime_r fails when the year does not fit its field; the
// plain number is returned then, so error texts still show a value.
std::string FormatUtcTime(int64_t secondsSinceEpoch) {
    const time_t t = static_cast<time_t>(secondsSinceEpoch);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::to_string(secondsSinceEpoch);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::optional<int64_t> ParseUtcTime(std::string_view text) {
    // Exactly YYYY-MM-DDTHH:MM:SSZ.
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size()) return std::nullopt;
    // A 'd' in the shape stands for a digit, and another character must match as it is. After this
    // loop `num` can subtract '0' without further checks.
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
    }
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0.
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    // timegm rewrites its argument, so the fields are kept for the comparison below: 23:59:60
    // comes back as 00:00:00 of the next day and is refused. Its result is no use for this, since
    // -1 is also the valid time 1969-12-31T23:59:59Z.
    const std::tm asGiven = tm;
    const time_t t = timegm(&tm);
    // timegm normalises out-of-range fields (February 30th); such a text is not a time.
    if (tm.tm_year != asGiven.tm_year || tm.tm_mon != asGiven.tm_mon ||
        tm.tm_mday != asGiven.tm_mday || tm.tm_hour != asGiven.tm_hour ||
        tm.tm_min != asGiven.tm_min || tm.tm_sec != asGiven.tm_sec) {
        return std::nullopt;
    }
    return static_cast<int64_t>(t);
}

std::string VersionFileName(std::string_view package) {
    return std::string(package) + ".version";
}
std::string ManifestFileName(std::string_view package, std::string_view version) {
    return std::string(package) + "_" + std::string(version) + ".manifest";
}
// Built on ManifestFileName so that the two names stay in step: "P_1.2.manifest" and
// "P_1.2.manifest.sig".
std::string SignatureFileName(std::string_view package, std::string_view version) {
    return ManifestFileName(package, version) + ".sig";
}
// The name comes from the hash alone, so a bundle with a different hash gets a different file
// name.
std::string BundleFileName(std::string_view sha256Hex) {
    return std::string(sha256Hex) + ".bundle";
}

SigningKeyPair GenerateSigningKeyPair() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        throw ManifestError("GenerateSigningKeyPair(): key generation failed");
    }
    // Takes ownership at once, so the key is freed if writing the PEM text fails.
    Pkey key(raw);
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the private key without a passphrase, so whoever holds the returned
    // text can sign.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        throw ManifestError("GenerateSigningKeyPair(): cannot write the private key");
    }
    char* data = nullptr;
    // `data` points into the BIO's own buffer and has no closing zero, so it is copied by length
    // before the BIO is freed on return.
    long len = BIO_get_mem_data(bio.get(), &data);
    return {std::string(data, static_cast<size_t>(len)), RawPublicKey(key.get())};
}

std::string PublicKeyOf(std::string_view privateKeyPem) {
    Pkey key = LoadPrivateKey(privateKeyPem, "PublicKeyOf()");
    return RawPublicKey(key.get());
}

std::string SignBytes(std::span<const uint8_t> bytes, std::string_view privateKeyPem) {
    Pkey key = LoadPrivateKey(privateKeyPem, "SignBytes()");
    MdCtx ctx(EVP_MD_CTX_new());
    uint8_t sig[64];
    size_t len = sizeof sig;
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL signs the whole
    // message in one call, with no update steps.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, bytes.data(), bytes.size()) != 1) {
        throw ManifestError("SignBytes(): signing failed");
    }
    return Base64Encode({sig, len});
}

// Throws when the trusted key itself is unusable, a fault of the setup, and returns false when the
// signature is malformed or does not match, a fault of the received file.
bool VerifySignature(std::span<const uint8_t> bytes, std::string_view signatureBase64,
                     std::string_view publicKeyBase64) {
    auto rawKey = Base64Decode(publicKeyBase64);
    if (!rawKey || rawKey->size() != 32) {
        throw ManifestError(
            "VerifySignature(): the trusted key is not the Base64 text of a 32-byte Ed25519 public "
            "key");
    }
    auto sig = Base64Decode(signatureBase64);
    if (!sig || sig->size() != 64) return false;
    Pkey key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, rawKey->data(), rawKey->size()));
    if (!key)
        throw ManifestError("VerifySignature(): the trusted key is not a valid Ed25519 public key");
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        throw ManifestError("VerifySignature(): cannot set up the verification");
    }
    // The result is 1 for a match, 0 for a mismatch and may be negative for an error; comparing
    // with 1 keeps an error from counting as true.
    return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), bytes.data(), bytes.size()) == 1;
}

std::string Sha256Hex(std::span<const uint8_t> bytes) {
    return codec::HexText(codec::Sha256(bytes));
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
    return codec::Base64Encode(bytes);
}

// Trimming the ends lets a key or signature read from a text file keep its final line break.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
    return codec::Base64Decode(Trim(text));
}

}  // namespace engine::packages
