// Shared set-up of the package tests: a small package built by the pack tool (once per test
// program), a devserver serving it as the hot-update host, an app folder with the trusted key,
// and the log captured in memory.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "TempDir.h"
#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "engine/app/Application.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/Manifest.h"
#include "engine/packages/PackageManager.h"
#include "engine/packages/PackageSettings.h"

namespace pkgtest {

namespace fs = std::filesystem;
namespace pk = engine::packages;

// Builds a signed sample package with the pack tool and gives each package test an app folder, a
// captured log and, on request, a devserver to download from. The built package is created at
// first use and shared by the tests of the process, while the test fixture makes and removes one
// folder per test around it. Tests start the server before they inject faults or read its request
// log. The version and re-signing helpers produce further packages with the same rules and key, so
// the app's trusted key still accepts them.
inline std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// An environment value that is set but empty counts as unset, and the directory fixed at compile
// time is used instead.
inline std::string BinDir() {
    const char* bin = std::getenv("LAUNCHER_BIN_DIR");
    return bin && *bin ? bin : LAUNCHER_BINARY_DIR "/bin";
}

// Runs packtool; throws with its output when it fails.
inline void PackTool(const std::string& args) {
    // Standard error joins the pipe so that the tool's error text ends up in the exception below.
    std::string cmd = Quote(BinDir() + "/packtool") + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    // The output has been read to its end before the wait, so the tool cannot block on a full
    // pipe. A tool ended by a signal has no exit code, which is why WIFEXITED is tested before the
    // code is read.
    const int status = ::pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("packtool " + args + " failed:\n" + text);
    }
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // tool started next sees the whole file. Existing content is replaced.
    std::ofstream(p, std::ios::binary) << bytes;
}

// The same size and seed give the same bytes, so a test can recreate a file's content instead of
// reading it back: RandomBytes(kBigSize, 7) is the plain big.bin. Each byte is the low eight bits
// of one generator output.
inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

inline const char* kPackage = "DefaultPackage";
inline const char* kVersion = "1.0.0";
inline const char* kEntry = "Assets/DefaultPackage/Prefab/Entry.prefab";
inline const char* kBig = "Assets/DefaultPackage/Data/big.bin";
inline const char* kCode = "Assets/DefaultPackage/BytesDll/HotfixCode/HotfixBaseCode.dll.bytes";
// 3 << 20 is 3145728 bytes. The tests break transfers after 100000 or 1048576 bytes, so the file
// must stay well above these, also when four tries add up to 400000.
inline constexpr size_t kBigSize = 3 << 20;

// The package, built once: <root>/host/DefaultPackage/ holds what the host serves.
struct BuiltPackage {
    fs::path root;
    fs::path hostDir;     // --packages of the devserver
    fs::path packageDir;  // hostDir / DefaultPackage
    std::string publicKey;
    pk::Manifest manifest;

    // Both lookups are dereferenced unchecked, so the location must be an asset of the built
    // manifest.
    const pk::ManifestBundle& BundleOf(const std::string& location) const {
        return *manifest.FindBundle(manifest.FindAsset(location)->bundle);
    }

    static const BuiltPackage& Get() {
        // The object is never deleted, so references to it hold until the process ends. If Build
        // throws, the static stays uninitialised and the next call builds again.
        static BuiltPackage* built = Build();
        return *built;
    }

private:
    static BuiltPackage* Build() {
        auto* b = new BuiltPackage();
        static const testsupport::TempDir dir("pkgtest");  // removed at the process's exit
        b->root = dir.path();
        const fs::path project = b->root / "project";
        const fs::path assets = project / "Assets" / kPackage;
        // Both prefabs fall under the same rule and land in one bundle, which the test of bundle
        // counting relies on.
        WriteFile(assets / "Prefab/Entry.prefab", R"({"name": "Entry", "components": []})");
        WriteFile(assets / "Prefab/Other.prefab", R"({"name": "Other"})");
        WriteFile(assets / "Data/big.bin", RandomBytes(kBigSize, 7));
        WriteFile(assets / "Data/small.txt", "hello");
        WriteFile(assets / "BytesDll/HotfixCode/HotfixBaseCode.dll.bytes", RandomBytes(70000, 9));
        // The data bundle is the encrypted one, so loading big.bin goes through decryption while
        // prefabs and code do not.
        WriteFile(project / "rules.json", R"({
            "bundles": [{"name": "prefabs", "paths": ["Prefab"]},
                        {"name": "data", "paths": ["Data"], "encrypted": true},
                        {"name": "code", "paths": ["BytesDll"]}],
            "default": {"name": "rest"}})");
        // The key pair has to exist before the build, which signs with sign.key. The app settings
        // of each test carry the public half.
        PackTool("keygen --out " + Quote((b->root / "sign").string()));
        std::ifstream pub(b->root / "sign.pub");
        // Reading by line drops the line end, which could not stand inside the JSON string this
        // key is later pasted into.
        std::getline(pub, b->publicKey);
        b->hostDir = b->root / "host";
        b->packageDir = b->hostDir / kPackage;
        PackTool("build --root " + Quote(project.string()) + " --package " + kPackage +
                 " --version " + kVersion + " --rules " + Quote((project / "rules.json").string()) +
                 " --key " + Quote((b->root / "sign.key").string()) + " --out " +
                 Quote(b->packageDir.string()));
        // The manifest is read back from the output, so tests compare against the file names and
        // hashes that were really built.
        std::ifstream m(b->packageDir / pk::ManifestFileName(kPackage, kVersion));
        std::string text((std::istreambuf_iterator<char>(m)), std::istreambuf_iterator<char>());
        b->manifest = pk::Manifest::FromJson(text);
        // The devserver's cipher settings.
        WriteFile(b->root / "server.json",
                  R"({"aesKey": "VBOxFaMy91BKuaOo", "aesIV": "oIEb9d6KA3Ro5myf"})");
        return b;
    }
};

// Main and fallback URLs on the same host; the fallback is marked with a query so the host's
// request log tells the two apart.
class TestRemote : public pk::IRemoteServices {
public:
    // The root is given without a trailing slash, since the slash is added before the file name.
    explicit TestRemote(std::string root) : root_(std::move(root)) {}
    std::string GetRemoteMainURL(const std::string& f) override { return root_ + "/" + f; }
    std::string GetRemoteFallbackURL(const std::string& f) override {
        return root_ + "/" + f + "?fallback=1";
    }

private:
    std::string root_;
};

// Builds `version` of the project under `project` (default: the built package's) into
// `packageDir` with the built package's rules and key; `extra` adds packtool options.
inline void BuildVersion(const fs::path& packageDir, const std::string& version,
                         const std::string& extra = "",
                         std::optional<fs::path> project = std::nullopt) {
    const BuiltPackage& b = BuiltPackage::Get();
    // Only the assets come from another project; the rules below are still those of the built
    // package.
    const fs::path from = project.value_or(b.root / "project");
    PackTool("build --root " + Quote(from.string()) + " --package " + kPackage + " --version " +
             version + " --rules " + Quote((b.root / "project" / "rules.json").string()) +
             " --key " + Quote((b.root / "sign.key").string()) + " --out " +
             Quote(packageDir.string()) + " " + extra);
}

// Rewrites the manifest of `version` in `packageDir` through `change` and signs it again with
// the built package's key: a validly signed manifest of any content.
inline void Resign(const fs::path& packageDir, const std::string& version,
                   const std::function<void(pk::Manifest&)>& change) {
    std::string text, pem, error;
    const fs::path file = packageDir / pk::ManifestFileName(kPackage, version);
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ifstream key(BuiltPackage::Get().root / "sign.key", std::ios::binary);
    pem.assign(std::istreambuf_iterator<char>(key), std::istreambuf_iterator<char>());
    pk::Manifest m = pk::Manifest::FromJson(text);
    change(m);
    // The signature covers exact bytes, so the one string serialised here is both written and
    // signed. Serialising twice, or signing before the change, could leave the two files
    // disagreeing.
    text = m.ToJson();
    WriteFile(file, text);
    WriteFile(
        packageDir / pk::SignatureFileName(kPackage, version),
        pk::SignBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, pem) + "\n");
}

// One test: a fresh app and data folder, the host, the log in memory, short timeouts.
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const BuiltPackage& b = BuiltPackage::Get();
        // The counter gives each test of the process its own folder, so no download cache carries
        // over from one test to the next.
        dir_ = b.root / ("case-" + std::to_string(counter_++));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "app" / "streaming");
        WriteFile(dir_ / "app" / "player.json",
                  R"({"identifier": "test", "version": "1.0.0", "trustedPackageKey": ")" +
                      b.publicKey + "\"}");
        engine::Application::Configure({(dir_ / "app").string(), (dir_ / "data").string(),
                                        engine::RuntimePlatform::LinuxPlayer});
        engine::Log::SetStderr(false);
        engine::Log::SetEnabled(true);
        DebugHelper::IsDebug = true;
        sink_ = engine::Log::AddMemorySink();
        pk::PackageSettings s;
        s.timeoutLimit = 2;
        s.retryDelay = 1.0;
        pk::PackageSettings::Set(s);
        // Destroying first makes the manager start empty, whatever state the process was in.
        pk::PackageManager::Destroy();
        pk::PackageManager::Initialize();
        engine::FrameLoop::Instance().ResetClock();
    }
    void TearDown() override {
        pk::PackageManager::Destroy();
        pk::PackageSettings::Reset();
        engine::Log::RemoveSink(sink_);
        server_.reset();
        // With an error code the removal reports failure instead of throwing out of the tear-down.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The devserver on `hostDir` (none: the built package's host folder).
    DevServerProcess& Server(std::vector<std::string> extra = {},
                             std::optional<fs::path> hostDir = std::nullopt) {
        const BuiltPackage& b = BuiltPackage::Get();
        std::vector<std::string> args = {"--settings", (b.root / "server.json").string(),
                                         "--packages", hostDir.value_or(b.hostDir).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        server_ = std::make_unique<DevServerProcess>(args);
        return *server_;
    }
    // Arms a fault for one file on the running server; a count of 0 applies it to every request.
    // The assertion ends only this helper, so the calling test carries on after a failure.
    void Fault(const std::string& file, const std::string& mode, uint64_t after = 0,
               int count = 0) {
        auto a = server_->Http(
            "POST", "/_debug/host/faults",
            nlohmann::json{{"file", file}, {"mode", mode}, {"after", after}, {"count", count}}
                .dump());
        ASSERT_EQ(a.status, 200) << a.body;
    }
    // Requests the host saw for `file`, in order.
    std::vector<nlohmann::json> HostRequests(const std::string& file) {
        std::vector<nlohmann::json> out;
        for (const auto& r : server_->GetJson("/_debug/host/requests")) {
            const std::string path = r["path"];
            // Matches by the end of the path, so "x.bundle" finds "/DefaultPackage/x.bundle". The
            // length is compared first because the unsigned subtraction would wrap for a shorter
            // path.
            if (path.size() >= file.size() &&
                path.compare(path.size() - file.size(), file.size(), file) == 0)
                out.push_back(r);
        }
        return out;
    }
    // Turns the frame loop until the predicate holds or the time limit in seconds passes; callers
    // check the result to tell the two apart.
    bool RunUntil(const std::function<bool()>& pred, double seconds = 60) {
        return engine::FrameLoop::Instance().RunUntil(pred, seconds);
    }

    fs::path dir_;
    std::shared_ptr<engine::MemorySink> sink_;
    std::unique_ptr<DevServerProcess> server_;
    static inline int counter_ = 0;
};

}  // namespace pkgtest
