// The manifest a package last accepted from a remote store, kept in the data folder with its
// signature: its sequence number is the floor below which no manifest from a remote store is
// accepted again (no rollback), and it is what keeps running when a host's manifest is refused.
//
//   InstalledManifest installed(cacheFolder, "DefaultPackage");
//   if (std::string why = installed.Refusal(fresh, std::time(nullptr)); !why.empty()) ...
//   installed.Store(fresh, text, signature, &error);           // after acceptance
//   std::optional<Manifest> m = installed.Load(trustedKey, &error);
//
// Files: "<P>.installed" ({"sequence": N, "version": "V"}), "<P>_<V>.manifest" and
// "<P>_<V>.manifest.sig", each written through a temporary file and a rename. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/packages/Manifest.h"

namespace engine::packages {

class InstalledManifest {
public:
    InstalledManifest(std::string folder, std::string package);

    // The highest sequence accepted so far (0: none) and its version ("" without one).
    uint64_t Floor() const { return floor_; }
    const std::string& Version() const { return version_; }

    // "" when `fresh` from a remote store may be accepted at `now` (seconds since 1970, UTC);
    // else why not: no sequence or expiry, a sequence below the floor (or equal to it for another
    // version), or an expiry in the past.
    [[nodiscard]] std::string Refusal(const Manifest& fresh, int64_t now) const;
    // Keeps `fresh` as the installed manifest and raises the floor to its sequence.
    [[nodiscard]] bool Store(const Manifest& fresh, std::string_view text,
                             std::string_view signature, std::string* error);
    // The installed manifest, its signature verified again; none when none is kept or it fails.
    std::optional<Manifest> Load(std::string_view trustedKeyBase64, std::string* error) const;
    // The names of the files kept here, so a clean-up of the folder leaves them.
    std::set<std::string> FileNames() const;

private:
    void ReadRecord();
    std::string folder_, package_;
    uint64_t floor_ = 0;
    std::string version_;
};

}  // namespace engine::packages
