// Fixture of the end-to-end boot tests: the demo packages (packed once per test program by
// scripts/demo.sh --pack-only from this build's demo code), a working copy of demo/app per test
// with the built-in copy and the simulated build installed, a devserver serving the packages,
// and a run of the real launcher program whose log and terminal view are read back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "ProgramRun.h"
#include "TempDir.h"

namespace boottest {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
    return ReadTextFile(path);
}

// A table row's name as a test name: every character but letters and digits becomes '_'.
inline std::string TestName(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

inline void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The demo packages: <root>/host, <root>/builtin, <root>/simulated (DefaultPackage 1.0.0), and
// their sources <root>/src. Packed once per build and its inputs into the build folder and
// shared by every test program (each test runs as a program of its own); tests only read them.
class DemoPackages {
public:
    static const DemoPackages& Get() {
        static DemoPackages* p = new DemoPackages();
        return *p;
    }
    fs::path root;
    static constexpr const char* kVersion = "1.0.0";

    // The manifest of one store, as JSON.
    nlohmann::json Manifest(const std::string& store) const {
        return nlohmann::json::parse(
            ReadFile(root / store / "DefaultPackage" / "DefaultPackage_1.0.0.manifest"));
    }
    // The stored file name of the bundle `name` in `store`.
    std::string BundleFile(const std::string& store, const std::string& name) const {
        const nlohmann::json manifest = Manifest(store);
        for (const auto& b : manifest["bundles"])
            if (b["name"] == name) return b["file"];
        throw std::runtime_error("no bundle " + name + " in the " + store + " manifest");
    }

private:
    // Names, sizes and modification times of everything the packing reads.
    static std::string InputsKey() {
        const fs::path src(LAUNCHER_SOURCE_DIR), bin(LAUNCHER_BINARY_DIR);
        std::string key;
        auto add = [&](const fs::path& p) {
            std::error_code ec;
            const auto size = fs::is_regular_file(p, ec) ? fs::file_size(p, ec) : 0;
            const auto time = fs::last_write_time(p, ec).time_since_epoch().count();
            key += p.string() + " " + std::to_string(size) + " " + std::to_string(time) + "\n";
        };
        for (const fs::path& p : {bin / "bin" / "packtool", src / "scripts" / "demo.sh",
                                  src / "demo" / "app" / "resources" / "Config.json"})
            add(p);
        for (const fs::path& dir :
             {bin / "demo" / "hotcode", src / "demo" / "assets", src / "demo" / "keys"}) {
            std::vector<fs::path> files;
            for (const auto& e : fs::recursive_directory_iterator(dir)) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) add(f);
        }
        return key;
    }

    DemoPackages() {
        const fs::path base = fs::path(LAUNCHER_BINARY_DIR) / "tests" / "demo-packages";
        fs::create_directories(base.parent_path());
        const std::string lockPath = base.string() + ".lock";
        const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + lockPath);
        struct Unlock {
            int fd;
            ~Unlock() { ::close(fd); }  // closing releases the lock
        } unlock{lock};
        const std::string key = InputsKey();
        std::error_code ec;
        if (fs::exists(base / "inputs.key", ec) && ReadFile(base / "inputs.key") == key) {
            root = base;
            return;
        }
        // Packed beside the shared folder, which is replaced only once the packing succeeded.
        std::string tmpl = base.string() + ".XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
        const fs::path fresh = tmpl;
        const std::string script = std::string(LAUNCHER_SOURCE_DIR) + "/scripts/demo.sh";
        const ProgramRun pack = RunProgram(
            {"/bin/bash", script, "--build", LAUNCHER_BINARY_DIR, "--pack-only", fresh.string()},
            fresh / "pack.out");
        if (pack.code != 0)
            throw std::runtime_error("scripts/demo.sh --pack-only failed with status " +
                                     std::to_string(pack.code) + ":\n" + pack.output);
        WriteFile(fresh / "inputs.key", key);
        fs::remove_all(base);
        fs::rename(fresh, base);
        root = base;
    }
};

struct LauncherRun {
    int exitCode = -1;   // as ProgramRun::code
    std::string log;     // the --log-file
    std::string screen;  // the terminal view (plain lines)

    // Log entries without their "[level] " prefix, one per line.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        std::string line;
        std::istringstream in(log);
        while (std::getline(in, line)) {
            if (line.size() > 1 && line[0] == '[') {
                auto close = line.find("] ");
                if (close != std::string::npos) line = line.substr(close + 2);
            }
            out.push_back(line);
        }
        return out;
    }
    // The last log entry without its "[level] " prefix, with any lines it spans.
    std::string LastEntry() const {
        std::string text = log;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        size_t at = text.rfind("\n[");
        at = at == std::string::npos ? 0 : at + 1;
        const size_t close = text.find("] ", at);
        return close == std::string::npos ? text.substr(at) : text.substr(close + 2);
    }
    int Count(const std::string& exactLine) const {
        int n = 0;
        for (const auto& l : Lines()) n += l == exactLine;
        return n;
    }
    bool Has(const std::string& text) const { return log.find(text) != std::string::npos; }
    bool Entered() const { return Count("Entry done >>>> enter game !") == 1; }
    bool DemoCodeRan() const { return Has("DemoEntry: the game code runs"); }

    // The status texts the loading screen showed, in order, each change once.
    std::vector<std::string> Statuses() const {
        static const std::regex bar(R"(^(.*) \[[#.]+\] )");
        std::vector<std::string> out;
        std::string line;
        std::istringstream in(screen);
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, bar) && (out.empty() || out.back() != m[1].str()))
                out.push_back(m[1]);
        }
        return out;
    }
    // Lines of notice dialogs that hold `text`.
    int DialogLines(const std::string& text) const {
        int n = 0;
        std::string line;
        std::istringstream in(screen);
        while (std::getline(in, line))
            n += line.rfind("| ", 0) == 0 && line.find(text) != std::string::npos;
        return n;
    }
};

class BootProcess : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& packs = DemoPackages::Get();
        app_ = dir_ / "app";
        fs::copy(fs::path(LAUNCHER_SOURCE_DIR) / "demo" / "app", app_, fs::copy_options::recursive);
        fs::create_directories(app_ / "streaming" / "BuiltinPackages");
        fs::copy(packs.root / "builtin" / "DefaultPackage",
                 app_ / "streaming" / "BuiltinPackages" / "DefaultPackage",
                 fs::copy_options::recursive);
        fs::create_directories(app_ / "simulated");
        fs::copy(packs.root / "simulated" / "DefaultPackage", app_ / "simulated" / "DefaultPackage",
                 fs::copy_options::recursive);
        packagesDir_ = packs.root / "host";
    }

    void TearDown() override { server_.reset(); }

    // Starts the devserver (central server and hot-update host) and points Config at it.
    void StartServer(std::vector<std::string> extra) {
        std::vector<std::string> args{"--settings", (app_ / "player.json").string(),
                                      "--packages", packagesDir_.string(),
                                      "--version",  liveVersion_,
                                      "--packs",    "DefaultPackage:" + liveVersion_,
                                      "--skin",     "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        server_ = std::make_unique<DevServerProcess>(args);
        SetCenterUrl(app_, server_->Url() + "/");
    }

    LauncherRun Launch(const std::string& platform, double seconds = 60) {
        const fs::path log = dir_ / "launcher.log", out = dir_ / "screen.txt";
        fs::remove(log);
        const std::string bin = std::string(std::getenv("LAUNCHER_BIN_DIR")) + "/launcher";
        const ProgramRun ran =
            RunProgram({bin, "--app-dir", app_.string(), "--data-dir", (dir_ / "data").string(),
                        "--platform", platform, "--log-file", log.string(), "--seconds",
                        std::to_string(seconds), "--exit-on-stop"},
                       out, -1, Stderr::Discard);
        LauncherRun run;
        run.exitCode = ran.code;
        run.log = ReadFile(log);
        run.screen = ran.output;
        return run;
    }

    // Paths the hot-update host was asked for since the last clear.
    std::vector<std::string> HostRequests() const {
        std::vector<std::string> out;
        for (const auto& r : server_->GetJson("/_debug/host/requests")) out.push_back(r["path"]);
        return out;
    }
    void ClearHostRequests() const { server_->Http("DELETE", "/_debug/host/requests"); }

    testsupport::TempDir dir_{testsupport::ForTest("boot-test")};
    fs::path app_;
    // What StartServer serves as the hot-update host and names as the live version.
    fs::path packagesDir_;
    std::string liveVersion_ = DemoPackages::kVersion;
    std::unique_ptr<DevServerProcess> server_;
};

}  // namespace boottest
