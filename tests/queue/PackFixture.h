// Real packages for the queue and loader tests: built once per test program by the pack tool
// (from LAUNCHER_BIN_DIR) into a temporary folder, with a signing key whose public half is the
// app folder's trusted key. Also a helper that prepares a package from its built-in copy.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "engine/app/Application.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/PackageManager.h"

namespace queuetest {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the pack tool with `args`; throws with its exit status when it fails.
inline void PackTool(const std::vector<std::string>& args) {
    const char* bin = std::getenv("LAUNCHER_BIN_DIR");
    if (!bin) throw std::runtime_error("LAUNCHER_BIN_DIR is not set");
    const std::string tool = std::string(bin) + "/packtool";
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("packtool " + args.front() + " failed (status " +
                                 std::to_string(status) + ")");
    }
}

inline std::string SilentWav() {
    // A minimal RIFF/WAVE: 80 silent mono 16-bit samples at 8 kHz.
    const uint32_t dataBytes = 160;
    std::string w;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](uint16_t v) {
        for (int i = 0; i < 2; ++i) w.push_back(char((v >> (8 * i)) & 0xff));
    };
    w += "RIFF";
    u32(36 + dataBytes);
    w += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    w += "data";
    u32(dataBytes);
    w.append(dataBytes, '\0');
    return w;
}

// Packages "QueueA" and "QueueB" (version "1.0.0"), each with a template, a text and an audio
// clip, built and signed once; an app folder whose player.json trusts the key and that holds
// both packages as built-in copies.
class Packages {
public:
    static const Packages& Get() {
        static Packages* p = new Packages();
        return *p;
    }
    fs::path root, out, appDir;
    std::string publicKey;

    static std::string Prefab(const std::string& pack) {
        return "Assets/" + pack + "/Prefab/Box.prefab";
    }
    static std::string Text(const std::string& pack) { return "Assets/" + pack + "/cfg.txt"; }
    static std::string Audio(const std::string& pack) {
        return "Assets/" + pack + "/Audio/click.wav";
    }

private:
    Packages() {
        static const testsupport::TempDir dir("queue-packs");  // removed at the process's exit
        root = dir.path();
        out = root / "out";
        appDir = root / "app";
        PackTool({"keygen", "--out", (root / "sign").string()});
        publicKey = ReadFile(root / "sign.pub");
        while (!publicKey.empty() && (publicKey.back() == '\n' || publicKey.back() == '\r'))
            publicKey.pop_back();
        for (const std::string pack : {"QueueA", "QueueB"}) {
            const fs::path src = root / "src";
            WriteFile(src / Prefab(pack), R"({"name": "Box", "components": []})");
            WriteFile(src / Text(pack), "hello " + pack);
            WriteFile(src / Audio(pack), SilentWav());
            PackTool({"build", "--root", src.string(), "--package", pack, "--version", "1.0.0",
                      "--key", (root / "sign.key").string(), "--out", (out / pack).string()});
            PackTool({"builtin", "--from", (out / pack).string(), "--package", pack, "--app",
                      appDir.string()});
        }
        WriteFile(appDir / "player.json",
                  R"({"identifier": "queue.test", "version": "1.0", "trustedPackageKey": ")" +
                      publicKey + "\"}");
    }
};

// Configures the app on `platform` with a fresh data folder, (re)initialises the package manager.
inline void ConfigureApp(engine::RuntimePlatform platform) {
    const auto& p = Packages::Get();
    static std::optional<testsupport::TempDir> data;  // the previous one goes with its app
    data.reset();
    data.emplace("queue-data");
    engine::Application::Configure(
        {.appDir = p.appDir.string(), .dataDir = data->string(), .platform = platform});
    engine::packages::PackageManager::Destroy();
    engine::packages::PackageManager::Initialize();
}

// A package prepared from its built-in copy: initialised, version and manifest loaded.
inline std::shared_ptr<engine::packages::ResourcePackage> PrepareBuiltin(const std::string& name) {
    using namespace engine::packages;
    auto pkg = PackageManager::CreatePackage(name);
    const std::string folder = engine::Application::StreamingAssetsPath() + "/" +
                               PackageManager::BuiltinFolderName() + "/" + name;
    auto fsParams = FileSystemParameters::CreateDefaultBuildinFileSystemParameters(nullptr, folder);
    fsParams.AddParameter(kDisableCatalogFile, true);
    auto& loop = engine::FrameLoop::Instance();
    auto init = pkg->InitializeAsync(InitializeParameters::Offline(fsParams));
    loop.RunUntil([&] { return init->IsDone(); }, 10);
    if (init->Status() != OperationStatus::Succeeded)
        throw std::runtime_error("init: " + init->Error());
    auto ver = pkg->RequestPackageVersionAsync(false, 60);
    loop.RunUntil([&] { return ver->IsDone(); }, 10);
    if (ver->Status() != OperationStatus::Succeeded)
        throw std::runtime_error("version: " + ver->Error());
    auto man = pkg->UpdatePackageManifestAsync(ver->PackageVersion(), 60);
    loop.RunUntil([&] { return man->IsDone(); }, 10);
    if (man->Status() != OperationStatus::Succeeded)
        throw std::runtime_error("manifest: " + man->Error());
    return pkg;
}

}  // namespace queuetest
