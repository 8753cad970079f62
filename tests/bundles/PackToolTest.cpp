/*
 * Runs the packtool program as a child process on a small project and reads the results with the
 * same manifest and decryption code that loads packages. The fixture writes the project and makes
 * a signing key pair; Build() produces a signed package in a folder, and Read() verifies that
 * package and returns its manifest. Commands are judged by their exit code and their output. A
 * build takes its sequence number from earlier builds in the same folder, so the choice of output
 * folder matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "TestFiles.h"
#include "core/BaseInfo.h"
#include "engine/packages/Manifest.h"
#include "packs/FileStreamDecryption.h"

using namespace bundletest;
namespace fs = std::filesystem;
namespace pk = engine::packages;

namespace {

// Single quotes keep the shell from splitting or expanding a path. The text must not contain a
// single quote itself.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Runs packtool with `args`; returns its exit code, output in `out`.
int PackTool(const std::string& args, std::string* out = nullptr) {
    const char* bin = std::getenv("LAUNCHER_BIN_DIR");
    // The environment variable wins over the folder compiled in, so the tests can run against
    // binaries in another place.
    std::string exe = std::string(bin ? bin : LAUNCHER_BINARY_DIR "/bin") + "/packtool";
    // Joins stderr to stdout, so `out` also holds the error messages that the tests look for.
    std::string cmd = Quote(exe) + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    // The output has been read to its end by now; pclose() waits for the program and returns its
    // wait status, which is not yet the exit code.
    int status = ::pclose(p);
    if (out) *out = text;
    // A program ended by a signal gives -1, so a crash matches neither the 0 nor the 1 that the
    // tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& p) {
    auto b = ReadBytes(p);
    return {b.begin(), b.end()};
}

// A small project: a template, a code image, a text file and a sound.
class PackToolProject : public ::testing::Test {
protected:
    void SetUp() override {
        // The four files below are the four assets the simulate test counts, and the tests use
        // their names and contents literally.
        fs::path a = dir_ / "proj/Assets/DefaultPackage";
        WriteText(a / "Prefab/Entry.prefab", kTemplateJson);
        WriteBytes(a / "BytesDll/HotfixBaseCode.dll.bytes", std::vector<uint8_t>(3000, 0x7F));
        WriteText(a / "Config/info.txt", "info");
        WriteBytes(a / "Audio/click.wav", Wav16(1, 8000, {5, -5, 7}));
        // Only Prefab/ has a rule of its own; the text file and the sound fall to "misc", which is
        // not encrypted. The code image still gets its own bundle, without a rule asking for it.
        WriteText(dir_ / "rules.json",
                  R"({"bundles": [{"name": "prefabs", "paths": ["Prefab/"], "encrypted": true}],
                                          "default": {"name": "misc"}})");
        // One prefix gives two files: sign.key for the builds and sign.pub for the checks.
        ASSERT_EQ(PackTool("keygen --out " + Quote((dir_ / "sign").string())), 0);
        publicKey_ = ReadText(dir_ / "sign.pub");
        approved_ = BaseInfo::IsApproved();
    }
    void TearDown() override { BaseInfo::IsApproved(approved_); }
    // `out` is a folder name inside the scratch folder. Building twice into the same one continues
    // its sequence numbers.
    int Build(const std::string& out, std::string* log = nullptr) {
        return PackTool("build --root " + Quote((dir_ / "proj").string()) +
                            " --package DefaultPackage --version 1.2.0 --rules " +
                            Quote((dir_ / "rules.json").string()) + " --key " +
                            Quote((dir_ / "sign.key").string()) + " --out " +
                            Quote((dir_ / out).string()),
                        log);
    }
    pk::Manifest Read(const fs::path& folder) {
        // The version file has to come first, since the names of the manifest and its signature
        // contain the version. A wrong signature, package or version makes ReadSigned() throw,
        // which fails the test.
        std::string version = pk::ParseVersionFile(ReadText(folder / "DefaultPackage.version"));
        return pk::Manifest::ReadSigned(
            ReadText(folder / pk::ManifestFileName("DefaultPackage", version)),
            ReadText(folder / pk::SignatureFileName("DefaultPackage", version)), publicKey_,
            "DefaultPackage", version);
    }
    testsupport::TempDir dir_ = ScratchDir();
    std::string publicKey_;
    bool approved_ = false;
};

}  // namespace

TEST_F(PackToolProject, BuildsASignedPackageTheServicesLoad) {
    std::string log;
    ASSERT_EQ(Build("out", &log), 0) << log;
    pk::Manifest m = Read(dir_ / "out");
    EXPECT_EQ(m.version, "1.2.0");
    std::vector<std::string> names;
    for (const auto& b : m.bundles) names.push_back(b.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"code_HotfixBaseCode_dll_bytes", "misc", "prefabs"}));
    EXPECT_EQ(m.FindAsset("Assets/DefaultPackage/Audio/click.wav")->kind, engine::AssetKind::Audio);
    EXPECT_EQ(m.FindAsset("Assets/DefaultPackage/Prefab/Entry.prefab")->kind,
              engine::AssetKind::Template);
    EXPECT_EQ(m.FindAsset("Assets/DefaultPackage/BytesDll/HotfixBaseCode.dll.bytes")->bundle,
              "code_HotfixBaseCode_dll_bytes");

    // The build got no --key-byte, so its bundles are expected to be scrambled with the built-in
    // key, which the file stream uses only while approved.
    BaseInfo::IsApproved(true);
    FileStreamDecryption services;
    for (const auto& b : m.bundles) {
        fs::path file = dir_ / "out" / b.file;
        auto stored = ReadBytes(file);
        // Size and sha256 describe the file as it is stored, scrambled or not, while crc32 is that
        // of the decoded content. Mixing them up would refuse each encrypted bundle.
        EXPECT_EQ(stored.size(), b.size);
        EXPECT_EQ(pk::Sha256Hex(stored), b.sha256);
        EXPECT_EQ(b.encrypted, b.name != "misc");  // code images are scrambled by default
        // The services decode whatever they read, so the plain "misc" bundle has to go around
        // them.
        auto r = b.encrypted ? services.LoadAssetBundle({b.name, file.string(), b.crc32}).bundle
                             : engine::AssetBundle::LoadFromMemory(stored, b.crc32).bundle;
        ASSERT_TRUE(r) << b.name;
    }
    auto code = services.LoadAssetBundle(
        {"code", (dir_ / "out" / m.FindBundle("code_HotfixBaseCode_dll_bytes")->file).string(),
         m.FindBundle("code_HotfixBaseCode_dll_bytes")->crc32});
    ASSERT_TRUE(code.bundle);
    EXPECT_EQ(code.bundle->AssetNames(),
              std::vector<std::string>{"Assets/DefaultPackage/BytesDll/HotfixBaseCode.dll.bytes"});
}

TEST_F(PackToolProject, SameInputGivesTheSameBytes) {
    // Two folders and not one: a second build in the same folder would take sequence number 2 and
    // write a different manifest.
    ASSERT_EQ(Build("a"), 0);
    ASSERT_EQ(Build("b"), 0);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_ / "a"))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files.size(), 6u);  // version, manifest, signature, 3 bundles
    for (const auto& f : files)
        EXPECT_EQ(ReadBytes(dir_ / "a" / f), ReadBytes(dir_ / "b" / f)) << f;
}

TEST_F(PackToolProject, BuiltinCopiesTheWholePackage) {
    ASSERT_EQ(Build("out"), 0);
    std::string log;
    ASSERT_EQ(PackTool("builtin --from " + Quote((dir_ / "out").string()) +
                           " --package DefaultPackage --app " + Quote((dir_ / "app").string()),
                       &log),
              0)
        << log;
    fs::path folder =
        dir_ / "app/streaming" / std::string(pk::kBuiltinFolderName) / "DefaultPackage";
    // Read() verifies the signature again in the new place, so the copied manifest has to be the
    // same byte for byte.
    pk::Manifest m = Read(folder);
    for (const auto& b : m.bundles) EXPECT_TRUE(fs::exists(folder / b.file)) << b.file;
}

TEST_F(PackToolProject, SimulateWritesLooseFilesAndASimulatedManifest) {
    ASSERT_EQ(PackTool("simulate --root " + Quote((dir_ / "proj").string()) +
                       " --package DefaultPackage --version 1.2.0 --out " +
                       Quote((dir_ / "sim").string())),
              0);
    // The simulate command gets no key and writes no signature, so the manifest is read without a
    // signature check.
    pk::Manifest m = pk::Manifest::FromJson(ReadText(dir_ / "sim/DefaultPackage_1.2.0.manifest"));
    EXPECT_TRUE(m.simulated);
    EXPECT_TRUE(m.bundles.empty());
    EXPECT_EQ(m.assets.size(), 4u);
    EXPECT_EQ(ReadText(dir_ / "sim/Assets/DefaultPackage/Config/info.txt"), "info");
    // With no bundles to carry them, size and hash are recorded for the loose file itself; "info"
    // has 4 bytes.
    const pk::ManifestAsset* info = m.FindAsset("Assets/DefaultPackage/Config/info.txt");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->size, 4u);
    EXPECT_EQ(info->sha256, pk::Sha256Hex(std::vector<uint8_t>{'i', 'n', 'f', 'o'}));
    EXPECT_FALSE(fs::exists(dir_ / "sim/DefaultPackage_1.2.0.manifest.sig"));
}

// Each build in the same folder gets the next sequence number unless one is given; a number
// below an earlier build's is refused, since clients would refuse it.
TEST_F(PackToolProject, NumbersBuildsUpwardsAndDatesTheirExpiry) {
    struct Case {
        const char* name;
        std::string extra;
        int exit;
        uint64_t sequence;  // when it builds
        std::string error;  // when it does not
    };
    // The cases share one output folder and depend on their order: the builds get 1, 2, the given
    // 10 and then 11, so the later 3 is refused against 11.
    const std::vector<Case> cases = {
        {"first build", "", 0, 1, ""},
        {"next build", "", 0, 2, ""},
        {"given number", "--sequence 10", 0, 10, ""},
        {"after the given number", "", 0, 11, ""},
        {"lower number", "--sequence 3", 1, 0, "--sequence 3 is lower than 11 of an earlier build"},
        {"zero", "--sequence 0", 1, 0, "--sequence must be 1 or more"},
        {"bad expiry", "--expires soon", 1, 0, "--expires 'soon' is neither a number of days"},
    };
    const auto now = static_cast<int64_t>(std::time(nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        const int exit = PackTool("build --root " + Quote((dir_ / "proj").string()) +
                                      " --package DefaultPackage --version 1.2.0 --key " +
                                      Quote((dir_ / "sign.key").string()) + " --out " +
                                      Quote((dir_ / "out").string()) + " " + c.extra,
                                  &log);
        ASSERT_EQ(exit, c.exit) << log;
        if (exit != 0) {
            EXPECT_NE(log.find(c.error), std::string::npos) << log;
            continue;
        }
        const pk::Manifest m = Read(dir_ / "out");
        EXPECT_EQ(m.sequence, c.sequence);
        ASSERT_TRUE(m.expires);
        EXPECT_EQ(*m.expires % 86400, 0) << "whole days, so builds of one day give the same bytes";
        // Without --expires the expiry is the start of the current UTC day plus 30 days. At 01:00
        // that is 3600 seconds less than 30 days away. Only one whole day fits between these
        // bounds, so the two checks and the one above pin the value.
        EXPECT_GT(*m.expires, now + 29 * 86400);
        EXPECT_LE(*m.expires, now + 30 * 86400);
    }
    // A full UTC time is taken as it stands, noon included, while "7d" counts from the start of
    // today; the integer division by 86400 cuts off the time of day.
    const std::vector<std::pair<std::string, int64_t>> expiries = {
        {"2030-06-01T12:00:00Z", 1906545600},
        {"7d", now / 86400 * 86400 + 7 * 86400},
    };
    for (const auto& [text, expected] : expiries) {
        std::string log;
        ASSERT_EQ(PackTool("build --root " + Quote((dir_ / "proj").string()) +
                               " --package DefaultPackage --version 1.2.0 --key " +
                               Quote((dir_ / "sign.key").string()) + " --out " +
                               Quote((dir_ / "exp").string()) + " --expires " + text,
                           &log),
                  0)
            << log;
        EXPECT_EQ(Read(dir_ / "exp").expires, expected) << text;
    }
}

TEST_F(PackToolProject, RefusesBadInputWithAClearError) {
    struct Case {
        const char* name;
        std::string args;
        const char* expected;
    };
    std::string root = Quote((dir_ / "proj").string()), key = Quote((dir_ / "sign.key").string());
    // The version becomes part of file names, so a separator in it is refused. 300 does not fit in
    // a byte, whose highest value is 255.
    std::vector<Case> cases = {
        {"version with separator",
         "build --root " + root + " --package DefaultPackage --version ../1 --key " + key +
             " --out x",
         "version '../1' is not a plain name"},
        {"missing asset folder",
         "build --root " + root + " --package Nope --version 1 --key " + key + " --out x",
         "does not exist"},
        {"bad key byte",
         "build --root " + root + " --package DefaultPackage --version 1 --key " + key +
             " --key-byte 300 --out x",
         "--key-byte '300' is not a whole number from 0 to 255"},
    };
    for (const auto& c : cases) {
        std::string log;
        EXPECT_EQ(PackTool(c.args, &log), 1) << c.name;
        EXPECT_NE(log.find(c.expected), std::string::npos) << c.name << ": " << log;
    }
    // Asking for help counts as success with exit code 0, unlike the bad input above, which exits
    // with 1.
    for (const char* cmd : {"keygen", "build", "simulate", "builtin"}) {
        std::string log;
        EXPECT_EQ(PackTool(std::string(cmd) + " --help", &log), 0) << cmd;
        EXPECT_NE(log.find("Usage:"), std::string::npos) << cmd;
    }
}
