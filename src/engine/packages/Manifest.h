// Package files: the version file, the manifest (bundles and assets of one package version) and
// its Ed25519 signature; plus the names these files have on the host. Formats: docs/formats.md.
//
//   std::string version = engine::packages::ParseVersionFile(versionText);            // throws
//   engine::packages::Manifest m = engine::packages::Manifest::ReadSigned(
//       manifestText, signatureText, trustedKeyBase64, "DefaultPackage", version);   // throws
//   const engine::packages::ManifestAsset* a = m.FindAsset("Assets/DefaultPackage/Prefab/Entry.prefab");
//
// Every refusal is a ManifestError whose text starts with the function's name and says what
// failed. Nothing in here logs; key material is never put into an error text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/bundles/AssetKind.h"

namespace engine::packages {

class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~ManifestError() override;
};

inline constexpr size_t kMaxPlainNameLength = 128;
inline constexpr size_t kMaxVersionLength = 64;
inline constexpr size_t kMaxLocationLength = 512;
inline constexpr uint64_t kMaxBundleFileSize = uint64_t{1} << 31;  // the bundle loader's limit
inline constexpr size_t kMaxBundles = 65536;
inline constexpr size_t kMaxManifestAssets = size_t{1} << 20;
inline constexpr size_t kMaxManifestBytes = size_t{64} << 20;
// Folder under the app's streaming folder that holds the built-in packages:
// <streaming>/BuiltinPackages/<Package>/.
inline constexpr std::string_view kBuiltinFolderName = "BuiltinPackages";

// A name that is safe as one file name: 1..maxLength characters of A-Z a-z 0-9 . _ -, not
// starting with '.', and no "..".
bool IsPlainName(std::string_view name, size_t maxLength = kMaxPlainNameLength);
// An asset location: "Assets/..." with '/'-separated segments, none empty, "." or "..", no
// backslash or control character, at most kMaxLocationLength bytes.
bool IsValidLocation(std::string_view location);

struct ManifestBundle {
    std::string name;        // the bundle's name in the package (plain name)
    std::string file;        // its file name on the host and in the cache (plain name)
    uint64_t size = 0;       // bytes of the stored file
    uint32_t crc32 = 0;      // CRC32 of the plain (descrambled) bundle bytes: the loader checks it
    std::string sha256;      // of the stored file, 64 lowercase hex digits
    bool encrypted = false;  // stored scrambled (every byte XOR the key byte)
};

struct ManifestAsset {
    std::string location;  // "Assets/DefaultPackage/Prefab/Entry.prefab"
    AssetKind kind = AssetKind::Text;
    std::string bundle;  // name of the bundle that holds it; "" in a simulated build
    // A simulated build's loose file: its size and SHA-256 (64 lowercase hex digits), checked
    // before the file is used. Empty sha256 in a built package.
    uint64_t size = 0;
    std::string sha256{};
};

struct Manifest {
    static constexpr int kFormat = 1;

    std::string package;
    std::string version;
    bool simulated = false;  // a simulated build: no bundles, assets are loose files
    // Grows with every build of the package; a client never accepts a lower one from a remote
    // store than it accepted before. 0: none (a build older than the field).
    uint64_t sequence = 0;
    // Seconds since 1970 (UTC) after which a remote store's copy is refused; none: no expiry.
    std::optional<int64_t> expires;
    std::vector<ManifestBundle> bundles;
    std::vector<ManifestAsset> assets;

    // Constant-time lookups through an index of the two lists, built once (by FromJson, else at
    // the first lookup). Call Reindex() after changing the lists of a manifest already looked in.
    const ManifestBundle* FindBundle(std::string_view name) const;
    const ManifestAsset* FindAsset(std::string_view location) const;
    void Reindex() const;

    // Deterministic JSON text (keys sorted, bundles and assets in their order, "\n" at the end).
    std::string ToJson() const;
    // Checks every field and limit; throws ManifestError. Does not look at any signature.
    static Manifest FromJson(std::string_view text);
    // Verifies `signatureBase64` over the exact bytes of `text` against `trustedKeyBase64`, then
    // parses it and checks that it names `package` and `version`.
    static Manifest ReadSigned(std::string_view text, std::string_view signatureBase64,
                               std::string_view trustedKeyBase64, std::string_view package,
                               std::string_view version);

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Index = std::unordered_map<std::string, size_t, TextHash, std::equal_to<>>;
    // Positions in `bundles` by name and in `assets` by location; stale when the sizes differ.
    mutable Index bundleIndex_;
    mutable Index assetIndex_;
    mutable bool indexed_ = false;
    bool IndexIsStale() const;
};

// "2027-01-25T00:00:00Z" (UTC, whole seconds) and back; none for any other text.
std::string FormatUtcTime(int64_t secondsSinceEpoch);
std::optional<int64_t> ParseUtcTime(std::string_view text);

// The version file holds the version text (a plain name of at most kMaxVersionLength), optionally
// followed by one line break. Throws ManifestError.
std::string ParseVersionFile(std::string_view text);

// File names on the host, in the cache and in the built-in folder.
std::string VersionFileName(std::string_view package);  // "<P>.version"
std::string ManifestFileName(std::string_view package,
                             std::string_view version);  // "<P>_<V>.manifest"
std::string SignatureFileName(std::string_view package,
                              std::string_view version);  // "<P>_<V>.manifest.sig"
std::string BundleFileName(std::string_view sha256Hex);   // "<sha256>.bundle"

// Keys and signatures. Public keys and signatures are Base64 text of their raw bytes (32 and 64);
// private keys are PKCS#8 PEM text.
struct SigningKeyPair {
    std::string privateKeyPem;
    std::string publicKeyBase64;
};
SigningKeyPair GenerateSigningKeyPair();
// The Base64 public key of a PEM private key; throws ManifestError for a key that is not Ed25519.
std::string PublicKeyOf(std::string_view privateKeyPem);
std::string SignBytes(std::span<const uint8_t> bytes, std::string_view privateKeyPem);
// False for a signature that does not verify; throws ManifestError for a malformed key.
[[nodiscard]] bool VerifySignature(std::span<const uint8_t> bytes, std::string_view signatureBase64,
                                   std::string_view publicKeyBase64);

// Helpers the pack tool and the download cache share.
std::string Sha256Hex(std::span<const uint8_t> bytes);
std::string Base64Encode(std::span<const uint8_t> bytes);
// None for text that is not canonical Base64 (surrounding white space is ignored).
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace engine::packages
