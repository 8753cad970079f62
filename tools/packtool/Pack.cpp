/*
 * Turns a folder of asset files into a package of bundles and a manifest, and makes the keys that
 * sign it. BuildPackage reads the rules, collects and groups the assets, writes the bundles under
 * names derived from their SHA-256, then writes the manifest that lists them. SimulatePackage
 * skips bundling and copies loose files, while CopyBuiltin copies a finished build into an app
 * folder after checking it against its manifest. Output goes out in dependency order, with the
 * version file last, because that file leads a reader such as CopyBuiltin to the manifest.
 * Detected problems end the operation by throwing from Fail.
 */
#include "Pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "engine/app/AtomicFile.h"
#include "engine/bundles/AudioClip.h"
#include "engine/bundles/BundleWriter.h"
#include "engine/io/Xor.h"
#include "engine/packages/Manifest.h"

namespace fs = std::filesystem;
namespace pk = engine::packages;

namespace packtool {

namespace {

// Marked noreturn so that a function such as ExpiryTime may end in a call to it without a return
// statement.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

std::string ReadFile(const fs::path& path) {
    std::string out, err;
    if (!engine::ReadWholeFile(path.string(), out, &err))
        Fail("cannot read '" + path.string() + "': " + err);
    return out;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
    std::string err;
    if (!engine::WriteFileAtomically(path.string(), bytes, &err))
        Fail("cannot write '" + path.string() + "': " + err);
}

// The view borrows the vector's memory, so the vector must outlive it and keep its size meanwhile.
// AsBytes borrows from its text in the same way.
std::string_view AsText(const std::vector<uint8_t>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}
std::span<const uint8_t> AsBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Both names become parts of output file names, so they are checked before anything is read or
// written.
void CheckNames(const BuildOptions& o) {
    if (!pk::IsPlainName(o.package))
        Fail("package name '" + o.package + "' is not a plain name (A-Z a-z 0-9 . _ -)");
    if (!pk::IsPlainName(o.version, pk::kMaxVersionLength))
        Fail("version '" + o.version + "' is not a plain name");
}

struct SourceAsset {
    std::string location;  // "Assets/<Package>/..."
    fs::path file;
    engine::AssetKind kind;
};

engine::AssetKind KindOf(const fs::path& file) {
    std::string ext = file.extension().string();
    // The detour through unsigned char matters because tolower is undefined for negative char
    // values. Lowering makes "Hit.WAV" an Audio asset; an unknown or absent extension falls
    // through to Text.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".prefab") return engine::AssetKind::Template;
    if (ext == ".wav") return engine::AssetKind::Audio;
    return engine::AssetKind::Text;
}

// Every regular file under the package's asset folder, sorted by location. Links are refused so a
// build never packs a file from outside the folder.
std::vector<SourceAsset> CollectAssets(const BuildOptions& o) {
    std::string assetDir = o.assetDir.empty() ? "Assets/" + o.package : o.assetDir;
    fs::path root(o.root);
    fs::path dir = root / assetDir;
    if (!fs::is_directory(dir)) Fail("asset folder '" + dir.string() + "' does not exist");
    std::vector<SourceAsset> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        // The link test has to come first: is_directory and is_regular_file follow links and would
        // describe the target instead.
        if (it->is_symlink()) Fail("'" + it->path().string() + "' is a link; links are not packed");
        if (it->is_directory()) continue;
        if (!it->is_regular_file()) Fail("'" + it->path().string() + "' is not a regular file");
        // Locations are relative to the root, not to the asset folder, and use forward slashes,
        // because they go into the manifest and are matched as text against the rules.
        std::string location = fs::relative(it->path(), root).generic_string();
        if (!pk::IsValidLocation(location))
            Fail("'" + location + "' is not a valid asset location");
        out.push_back({location, it->path(), KindOf(it->path())});
    }
    // Directory iteration comes in no specified order. Sorting here fixes the order in which
    // GroupAssets fills the bundles, so it does not vary with the file system.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.location < b.location; });
    if (out.empty()) Fail("asset folder '" + dir.string() + "' holds no files");
    return out;
}

struct BundleRule {
    std::string name;
    std::vector<std::string> paths;  // prefixes relative to the asset folder; "" matches all
    bool encrypted = false;
};

struct Rules {
    std::vector<BundleRule> bundles;
    // Takes the assets that match no entry of bundles. When it is unset, GroupAssets fails on such
    // an asset.
    std::optional<BundleRule> fallback;
    std::string codeFolder = "BytesDll";
    bool codeEncrypted = true;
};

Rules ReadRules(const BuildOptions& o) {
    Rules rules;
    // Without a rules file the assets go to one plain bundle named after the package, except those
    // in the default code folder, which still get encrypted code bundles of their own.
    if (o.rulesFile.empty()) {
        rules.fallback = BundleRule{o.package, {}, false};
        return rules;
    }
    std::string text = ReadFile(o.rulesFile);
    // The false turns off parse exceptions, so broken JSON comes back as a discarded value and is
    // reported below with the file's name.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    auto bad = [&](const std::string& why) { Fail("rules file '" + o.rulesFile + "': " + why); };
    if (doc.is_discarded() || !doc.is_object()) bad("not a JSON object");
    // Reads entries of "bundles" and also "default". The latter passes needPaths as false because
    // it catches whatever is left, so a "paths" list there is ignored.
    auto readRule = [&](const nlohmann::json& j, bool needPaths) {
        if (!j.is_object() || !j.contains("name") || !j["name"].is_string())
            bad("a bundle rule needs a \"name\" text");
        BundleRule r;
        r.name = j["name"].get<std::string>();
        if (!pk::IsPlainName(r.name)) bad("bundle name '" + r.name + "' is not a plain name");
        r.encrypted = j.value("encrypted", false);
        if (needPaths) {
            if (!j.contains("paths") || !j["paths"].is_array())
                bad("bundle rule '" + r.name + "' needs a \"paths\" list");
            for (const auto& p : j["paths"]) {
                if (!p.is_string()) bad("bundle rule '" + r.name + "': paths must be texts");
                r.paths.push_back(p.get<std::string>());
            }
        }
        return r;
    };
    if (doc.contains("bundles")) {
        if (!doc["bundles"].is_array()) bad("\"bundles\" must be a list");
        for (const auto& j : doc["bundles"]) rules.bundles.push_back(readRule(j, true));
    }
    if (doc.contains("default")) rules.fallback = readRule(doc["default"], false);
    if (doc.contains("code")) {
        const auto& c = doc["code"];
        if (!c.is_object()) bad("\"code\" must be an object");
        // Absent keys keep the defaults. An empty "folder" switches code handling off, and code
        // files are then matched by the ordinary bundle rules.
        rules.codeFolder = c.value("folder", rules.codeFolder);
        rules.codeEncrypted = c.value("encrypted", rules.codeEncrypted);
    }
    return rules;
}

// Matches a whole folder name at any depth. With folder "BytesDll", both "BytesDll/a.bytes" and
// "Mods/BytesDll/a.bytes" match, but "MyBytesDll/a.bytes" does not.
bool InCodeFolder(const std::string& relative, const std::string& folder) {
    return relative.starts_with(folder + "/") ||
           relative.find("/" + folder + "/") != std::string::npos;
}

// Dots are replaced too, so "Game.Core.dll" becomes "code_Game_Core_dll". Different files can end
// up with the same name, for example "a.dll" and "a_dll"; GroupAssets refuses that instead of
// merging them.
std::string CodeBundleName(const std::string& fileName) {
    std::string name = "code_";
    for (char c : fileName) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-';
        name.push_back(plain ? c : '_');
    }
    return name.substr(0, pk::kMaxPlainNameLength);
}

struct Group {
    bool encrypted = false;
    // Points into the vector that CollectAssets returned, which must outlive the groups and must
    // not grow or be reordered while they are in use.
    std::vector<const SourceAsset*> assets;
};

std::map<std::string, Group> GroupAssets(const BuildOptions& o,
                                         const std::vector<SourceAsset>& assets,
                                         const Rules& rules) {
    std::string assetDir = o.assetDir.empty() ? "Assets/" + o.package : o.assetDir;
    std::map<std::string, Group> groups;
    std::map<std::string, bool> ruleBundle;  // name -> from a code image
    auto add = [&](const std::string& name, bool encrypted, bool code, const SourceAsset& a) {
        auto [it, fresh] = ruleBundle.emplace(name, code);
        // A code image has its bundle to itself, so a repeated name is an error if either the new
        // asset or an earlier one is code. Other assets may share a name; that is how they form a
        // bundle.
        if (!fresh && (code || it->second))
            Fail("bundle name '" + name + "' is used for a code image and another asset");
        Group& g = groups[name];
        g.encrypted = encrypted;
        g.assets.push_back(&a);
    };
    for (const auto& a : assets) {
        // Strips the asset folder and its slash: with "Assets/Demo" (11 characters) the cut is at
        // 12, and "Assets/Demo/ui/a.prefab" becomes "ui/a.prefab". The min keeps substr from
        // throwing on a short location.
        std::string relative = a.location.substr(std::min(a.location.size(), assetDir.size() + 1));
        if (!rules.codeFolder.empty() && InCodeFolder(relative, rules.codeFolder)) {
            add(CodeBundleName(a.file.filename().string()), rules.codeEncrypted, true, a);
            continue;
        }
        const BundleRule* match = nullptr;
        // The first matching rule in file order wins, so narrow prefixes must stand before broad
        // ones. The prefix is plain text: "ui" also matches "ui2/x.txt", while "ui/" does not.
        for (const auto& r : rules.bundles) {
            for (const auto& p : r.paths) {
                if (relative.starts_with(p)) match = &r;
                if (match) break;
            }
            if (match) break;
        }
        if (!match && rules.fallback) match = &*rules.fallback;
        if (!match)
            Fail("'" + a.location +
                 "' matches no bundle rule and the rules file has no \"default\" bundle");
        add(match->name, match->encrypted, false, a);
    }
    return groups;
}

std::vector<uint8_t> AssetPayload(const SourceAsset& a) {
    std::string raw = ReadFile(a.file);
    std::vector<uint8_t> bytes(raw.begin(), raw.end());
    // Audio is the one kind that is converted, from WAV to the clip's encoded form; other kinds
    // are packed byte for byte.
    if (a.kind == engine::AssetKind::Audio) {
        try {
            return engine::AudioClip::FromWav(bytes, a.location).Encode();
        } catch (const std::exception& e) {
            Fail(std::string("cannot convert audio: ") + e.what());
        }
    }
    return bytes;
}

void WriteManifestFiles(const fs::path& out, const pk::Manifest& m, const std::string& keyFile) {
    std::string text = m.ToJson();
    pk::Manifest::FromJson(text);  // the tool never writes a manifest the client would refuse
    WriteFile(out / pk::ManifestFileName(m.package, m.version), text);
    if (!keyFile.empty()) {
        // The signature covers exactly the text written above, so any later edit of the manifest
        // file, even to its spacing, needs a new signature.
        std::string pem = ReadFile(keyFile);
        WriteFile(out / pk::SignatureFileName(m.package, m.version),
                  pk::SignBytes(AsBytes(text), pem) + "\n");
    }
    // The version file names the current manifest: written last, once everything it points at exists.
    WriteFile(out / pk::VersionFileName(m.package), m.version + "\n");
}

// The highest sequence number of the package's manifests in `out` (0 when there is none).
uint64_t HighestSequence(const fs::path& out, const std::string& package) {
    uint64_t highest = 0;
    std::error_code ec;
    if (!fs::is_directory(out, ec)) return 0;
    const std::string prefix = package + "_";
    for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        // The prefix is only a first filter: for package "Game" it also lets
        // "Game_Extra_1.manifest" through, which is why the package name inside the manifest is
        // compared below.
        if (!name.starts_with(prefix) || !name.ends_with(".manifest") || !e.is_regular_file())
            continue;
        try {
            pk::Manifest m = pk::Manifest::FromJson(ReadFile(e.path()));
            if (m.package == package) highest = std::max(highest, m.sequence);
        } catch (const std::exception& ex) {
            Fail("cannot read the earlier build '" + e.path().string() +
                 "' to number this one: " + ex.what() + "; give the number with --sequence");
        }
    }
    return highest;
}

}  // namespace

int64_t ExpiryTime(const std::string& text, int64_t now) {
    constexpr int64_t kDay = 86400;
    // Whole days from today's midnight, so builds of the same day give the same bytes.
    auto fromToday = [&](int64_t days) { return now / kDay * kDay + days * kDay; };
    // Example: now = 1000000 is in day 11, whose midnight is 950400; adding 30 days (2592000
    // seconds) gives 3542400.
    if (text.empty()) return fromToday(kDefaultExpiryDays);
    if (text.size() >= 2 && text.back() == 'd') {
        const std::string digits = text.substr(0, text.size() - 1);
        // Five digits at most keep stoll and the multiplication by 86400 far from overflow. "0d"
        // or "123456d" is not taken as a day count and goes on to the time parser.
        if (digits.size() <= 5 && std::all_of(digits.begin(), digits.end(),
                                              [](char c) { return c >= '0' && c <= '9'; })) {
            const int64_t days = std::stoll(digits);
            if (days >= 1) return fromToday(days);
        }
    }
    if (auto t = pk::ParseUtcTime(text)) return *t;
    Fail("--expires '" + text +
         "' is neither a number of days such as 30d nor a UTC time such as 2027-01-25T00:00:00Z");
}

std::string KeyGen(const std::string& prefix, bool overwrite) {
    pk::SigningKeyPair pair = pk::GenerateSigningKeyPair();
    std::string keyPath = prefix + ".key";
    // O_EXCL makes open fail if the key file exists, with no gap between a check and the creation.
    // With overwrite, O_TRUNC empties the existing file instead.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    // The mode given here applies only when open creates the file. A replaced file keeps its old
    // mode, so fchmod then sets 0600 for both cases.
    int fd = ::open(keyPath.c_str(), flags, 0600);
    if (fd < 0) {
        Fail("cannot create '" + keyPath + "'" +
             (errno == EEXIST ? ": it exists (use --force to replace it)" : ""));
    }
    ::fchmod(fd, 0600);
    const std::string& pem = pair.privateKeyPem;
    // A short write counts as failure, and fsync runs only after a full write. The descriptor is
    // closed in either case before the result is checked.
    bool ok =
        ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) Fail("cannot write '" + keyPath + "'");
    // Written after the private key has been synced, so a failure above does not replace an
    // existing public key file.
    WriteFile(prefix + ".pub", pair.publicKeyBase64 + "\n");
    return pair.publicKeyBase64;
}

void BuildPackage(const BuildOptions& o) {
    CheckNames(o);
    if (o.keyFile.empty()) Fail("a build must be signed: give the private key with --key");
    // Rules, assets and grouping are all settled before the output folder is created, so a mistake
    // in them leaves it untouched.
    Rules rules = ReadRules(o);
    std::vector<SourceAsset> assets = CollectAssets(o);
    auto groups = GroupAssets(o, assets, rules);
    fs::path out(o.outDir);
    fs::create_directories(out);

    pk::Manifest m;
    m.package = o.package;
    m.version = o.version;
    const uint64_t previous = HighestSequence(out, o.package);
    if (o.sequence && *o.sequence == 0) Fail("--sequence must be 1 or more");
    // An equal number is accepted: after an earlier build with 5, giving 4 fails, 5 passes, and
    // giving none yields 6.
    if (o.sequence && *o.sequence < previous) {
        Fail("--sequence " + std::to_string(*o.sequence) + " is lower than " +
             std::to_string(previous) + " of an earlier build in '" + out.string() +
             "'; clients refuse a lower number, so give " + std::to_string(previous + 1) +
             " or more");
    }
    m.sequence = o.sequence.value_or(previous + 1);
    const auto now = static_cast<int64_t>(std::time(nullptr));
    m.expires = ExpiryTime(o.expires, now);
    // Only an explicit UTC time can get here, since a day count ends at least one midnight after
    // now. It is a warning, so the build still goes on.
    if (*m.expires <= now) {
        std::fprintf(stderr,
                     "packtool build: warning: the manifest expired at %s already; clients refuse "
                     "it from a host\n",
                     pk::FormatUtcTime(*m.expires).c_str());
    }
    // The map iterates in name order, which also fixes the order of the manifest's bundle list.
    for (const auto& [name, group] : groups) {
        engine::BundleWriter writer;
        for (const SourceAsset* a : group.assets) {
            try {
                writer.Add(a->kind, a->location, AssetPayload(*a));
            } catch (const std::exception& e) {
                Fail("'" + a->location + "': " + e.what());
            }
        }
        std::vector<uint8_t> bytes = writer.Build();
        pk::ManifestBundle b;
        b.name = name;
        // The order of steps matters: the CRC is taken over the plain bytes, while the size,
        // SHA-256 and file name below describe the stored bytes after scrambling. Changing the key
        // byte therefore changes an encrypted bundle's file name but not its CRC.
        b.crc32 = static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
        b.encrypted = group.encrypted;
        if (b.encrypted) engine::XorInPlace(bytes.data(), bytes.size(), o.keyByte);
        b.size = bytes.size();
        b.sha256 = pk::Sha256Hex(bytes);
        b.file = pk::BundleFileName(b.sha256);
        WriteFile(out / b.file, AsText(bytes));
        for (const SourceAsset* a : group.assets) m.assets.push_back({a->location, a->kind, name});
        m.bundles.push_back(std::move(b));
    }
    // The loop appended the assets bundle by bundle, so the order by location has to be restored.
    std::sort(m.assets.begin(), m.assets.end(),
              [](const auto& a, const auto& b) { return a.location < b.location; });
    WriteManifestFiles(out, m, o.keyFile);
}

void SimulatePackage(const BuildOptions& o) {
    CheckNames(o);
    std::vector<SourceAsset> assets = CollectAssets(o);
    fs::path out(o.outDir);
    pk::Manifest m;
    m.package = o.package;
    m.version = o.version;
    m.simulated = true;
    for (const auto& a : assets) {
        const std::string bytes = ReadFile(a.file);
        WriteFile(out / a.location, bytes);
        // The bundle name is empty because there is none; the size and hash sit on the asset entry
        // instead. The assets arrive sorted, so no second sort is needed.
        m.assets.push_back({a.location, a.kind, "", bytes.size(), pk::Sha256Hex(AsBytes(bytes))});
    }
    WriteManifestFiles(out, m, o.keyFile);
}

std::string CopyBuiltin(const std::string& packageDir, const std::string& package,
                        const std::string& appDir) {
    if (!pk::IsPlainName(package)) Fail("package name '" + package + "' is not a plain name");
    fs::path src(packageDir);
    std::string version = pk::ParseVersionFile(ReadFile(src / pk::VersionFileName(package)));
    std::string manifestName = pk::ManifestFileName(package, version);
    pk::Manifest m = pk::Manifest::FromJson(ReadFile(src / manifestName));
    // The contents must agree with the file name, or a renamed manifest could be installed as
    // another package or version.
    if (m.package != package || m.version != version) {
        Fail("'" + manifestName + "' names package '" + m.package + "' version '" + m.version +
             "'");
    }
    if (m.simulated)
        Fail("'" + packageDir + "' is a simulated build; only built packages can be built in");

    fs::path target =
        fs::path(appDir) / "streaming" / std::string(pk::kBuiltinFolderName) / package;
    // The staging folder is a sibling of the target, so the final step is a rename within one
    // parent folder. Leftovers of an interrupted run are cleared first.
    fs::path staging = target;
    staging += ".new";
    fs::remove_all(staging);
    fs::create_directories(staging);
    // The loop below relies on these positions: 0 is the manifest, 1 the signature, and the rest
    // are bundles.
    std::vector<std::string> files = {manifestName, pk::SignatureFileName(package, version)};
    for (const auto& b : m.bundles) files.push_back(b.file);
    for (const auto& name : files) {
        if (name == files[1] && !fs::exists(src / name)) continue;  // an unsigned build has no .sig
        std::string bytes = ReadFile(src / name);
        if (name != files[0] && name != files[1]) {
            // The search always finds an entry, because the name was taken from this same list; b
            // is not null afterwards.
            const pk::ManifestBundle* b = nullptr;
            for (const auto& x : m.bundles) b = x.file == name ? &x : b;
            // The hash covers the stored bytes, so encrypted bundles can be checked and copied
            // without the key byte.
            if (bytes.size() != b->size || pk::Sha256Hex(AsBytes(bytes)) != b->sha256) {
                Fail("bundle file '" + name +
                     "' does not match its manifest entry (size or SHA-256)");
            }
        }
        WriteFile(staging / name, bytes);
    }
    WriteFile(staging / pk::VersionFileName(package), version + "\n");
    // Swap the complete copy in: an interrupted run leaves the old copy or the new one, never half.
    fs::path old = target;
    old += ".old";
    // A leftover ".old" folder with files in it would make the rename below fail.
    fs::remove_all(old);
    if (fs::exists(target)) fs::rename(target, old);
    fs::rename(staging, target);
    fs::remove_all(old);
    return target.string();
}

}  // namespace packtool
