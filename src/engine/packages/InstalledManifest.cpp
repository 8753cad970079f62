/*
 * Remembers the last manifest accepted from a remote store and decides whether a fresh one may
 * replace it. The constructor reads the small record file into floor_ and version_; Refusal
 * compares a fresh manifest with them, Store writes the files and then updates both, and Load
 * reads the recorded version back and verifies it again. Store does not ask Refusal itself, so the
 * caller must do so first.
 */
#include "engine/packages/InstalledManifest.h"

#include <nlohmann/json.hpp>

#include "engine/app/AtomicFile.h"
#include "engine/log/Log.h"

namespace engine::packages {

namespace {
std::string RecordName(const std::string& package) {
    return package + ".installed";
}
}  // namespace

InstalledManifest::InstalledManifest(std::string folder, std::string package)
    : folder_(std::move(folder)), package_(std::move(package)) {
    ReadRecord();
}

void InstalledManifest::ReadRecord() {
    std::string text;
    if (!ReadWholeFile(folder_ + "/" + RecordName(package_), text)) return;
    // With exceptions off, broken JSON gives a discarded value, for which is_object() is false, so
    // damage ends in the warning below.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    // The version becomes part of file names in Load and FileNames, so it must be a plain name
    // here too.
    const bool valid = doc.is_object() && doc.contains("sequence") &&
                       doc["sequence"].is_number_unsigned() && doc.contains("version") &&
                       doc["version"].is_string() &&
                       IsPlainName(doc["version"].get<std::string>(), kMaxVersionLength);
    if (!valid) {
        // A damaged record cannot lower the floor below what the next accepted manifest sets.
        Log::Warning("InstalledManifest::ReadRecord(): " + folder_ + "/" + RecordName(package_) +
                     " is not a record of an installed manifest; it is ignored and replaced at the "
                     "next update");
        return;
    }
    floor_ = doc["sequence"].get<uint64_t>();
    version_ = doc["version"].get<std::string>();
}

// With floor 7 at version 1.2, sequence 6 is refused, 7 passes for 1.2 but not for 1.3, and 8
// passes for either; what passes must still expire later than `now`. The missing-field test comes
// first because the expiry is dereferenced further down.
std::string InstalledManifest::Refusal(const Manifest& fresh, int64_t now) const {
    const std::string what = "the manifest of " + fresh.package + " " + fresh.version;
    if (fresh.sequence == 0 || !fresh.expires) {
        return what +
               " carries no sequence number or expiry time, so a host could roll clients back or "
               "hold "
               "them on it; it is refused: build it again with the pack tool";
    }
    if (fresh.sequence < floor_) {
        return what + " has sequence number " + std::to_string(fresh.sequence) + ", lower than " +
               std::to_string(floor_) + " of version " + version_ +
               " accepted before: the host serves an older build (a rollback); it is refused";
    }
    if (fresh.sequence == floor_ && fresh.version != version_) {
        return what + " has sequence number " + std::to_string(fresh.sequence) +
               ", the same as version " + version_ +
               " accepted before: a new build needs a higher number; it is refused";
    }
    if (*fresh.expires <= now) {
        return what + " expired at " + FormatUtcTime(*fresh.expires) +
               ": the host serves a stale build and must publish a fresh one; it is refused";
    }
    return "";
}

// `fresh` must be of this object's package, since Load looks for the files under package_.
bool InstalledManifest::Store(const Manifest& fresh, std::string_view text,
                              std::string_view signature, std::string* error) {
    const std::string base = folder_ + "/";
    // The manifest first, the record that names it last: a kill in between keeps the old record.
    // The folder is flushed between them, so after a power loss the record never names a
    // manifest whose rename did not reach the disk.
    if (!WriteFileAtomically(base + ManifestFileName(fresh.package, fresh.version), text, error) ||
        !WriteFileAtomically(base + SignatureFileName(fresh.package, fresh.version), signature,
                             error) ||
        !SyncFolder(folder_, error)) {
        return false;
    }
    const nlohmann::json record = {{"sequence", fresh.sequence}, {"version", fresh.version}};
    if (!WriteFileAtomically(base + RecordName(package_), record.dump() + "\n", error))
        return false;
    // Changed only once the record is written, so a failed Store leaves the old floor and version
    // in force.
    floor_ = fresh.sequence;
    version_ = fresh.version;
    return true;
}

// Expiry is not checked here, so an installed manifest keeps loading after its time has passed.
// With nothing recorded the result is empty and `error` is left alone.
std::optional<Manifest> InstalledManifest::Load(std::string_view trustedKeyBase64,
                                                std::string* error) const {
    if (version_.empty()) return std::nullopt;
    std::string text, signature;
    const std::string base = folder_ + "/";
    if (!ReadWholeFile(base + ManifestFileName(package_, version_), text, error) ||
        !ReadWholeFile(base + SignatureFileName(package_, version_), signature, error)) {
        return std::nullopt;
    }
    try {
        Manifest m = Manifest::ReadSigned(text, signature, trustedKeyBase64, package_, version_);
        // Ties the manifest to the record: a file with the right version but another sequence is
        // not used.
        if (m.sequence != floor_) {
            if (error) *error = "the installed manifest's sequence number differs from its record";
            return std::nullopt;
        }
        return m;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

std::set<std::string> InstalledManifest::FileNames() const {
    std::set<std::string> names{RecordName(package_)};
    if (!version_.empty()) {
        names.insert(ManifestFileName(package_, version_));
        names.insert(SignatureFileName(package_, version_));
    }
    return names;
}

}  // namespace engine::packages
