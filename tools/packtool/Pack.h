// The pack tool's operations: key pairs, package builds, simulated builds and built-in copies.
//
//   packtool::BuildOptions o{.root = "proj", .package = "DefaultPackage", .version = "1.0.0",
//                            .rulesFile = "rules.json", .keyFile = "sign.key", .outDir = "out"};
//   packtool::BuildPackage(o);   // throws std::runtime_error naming what failed
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace packtool {

struct BuildOptions {
    std::string root;  // folder holding Assets/
    std::string package;
    std::string version;
    std::string assetDir;  // relative to root; empty: "Assets/<package>"
    std::string
        rulesFile;  // empty: everything in one bundle named after the package (simulate ignores it)
    std::string keyFile;  // PEM private key; simulate signs only when given
    std::string outDir;
    uint8_t keyByte = 0;  // scrambling key of encrypted bundles
    // The manifest's sequence number; none: one more than the highest of the package's builds
    // already in outDir (1 for the first).
    std::optional<uint64_t> sequence;
    // When the manifest expires: "<days>d" from today (UTC midnight) or a UTC time
    // "2027-01-25T00:00:00Z"; empty: kDefaultExpiryDays.
    std::string expires;
};

inline constexpr int kDefaultExpiryDays = 30;

// The expiry time that `--expires` text names, relative to `now` (seconds since 1970, UTC).
int64_t ExpiryTime(const std::string& text, int64_t now);

// Returns the public key Base64 text; writes <prefix>.key (mode 0600) and <prefix>.pub.
std::string KeyGen(const std::string& prefix, bool overwrite);
void BuildPackage(const BuildOptions& options);
void SimulatePackage(const BuildOptions& options);
// Copies a built package (version file, manifest, signature, bundles) into
// <appDir>/streaming/<builtin folder>/<package>/, replacing an older copy whole. Returns that
// folder.
std::string CopyBuiltin(const std::string& packageDir, const std::string& package,
                        const std::string& appDir);

}  // namespace packtool
