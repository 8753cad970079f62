// Fixture of the fault-injection tests: the boot tests' demo packages, app copy and devserver
// (boot/BootFixture.h), plus a launcher run in the background that a test can watch, kill with
// SIGKILL or wait for, size-limited or read-only data folders (tmpfs mounts), and reads of the
// download cache against the host manifest.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "boot/BootFixture.h"
#include "engine/packages/FileCheck.h"

namespace faulttest {

namespace fs = std::filesystem;
using boottest::LauncherRun;

// A bundle of the host manifest.
struct HostBundle {
    std::string name, file, sha256;
    uint64_t size = 0;
};

class FaultProcess : public boottest::BootProcess {
protected:
    void TearDown() override {
        KillLauncher();
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
        mounts_.clear();
        BootProcess::TearDown();
    }

    fs::path DataDir() const { return dir_ / "data"; }
    fs::path CacheDir() const { return DataDir() / "PackageCache" / "DefaultPackage"; }

    // Starts the launcher on `platform` for at most `seconds`, with the log to dir_/launcher.log
    // (emptied first) and the terminal view to dir_/screen.txt.
    void StartLauncher(const std::string& platform, double seconds) {
        const fs::path log = dir_ / "launcher.log", out = dir_ / "screen.txt";
        fs::remove(log);
        const std::string bin = std::string(std::getenv("LAUNCHER_BIN_DIR")) + "/launcher";
        const std::vector<std::string> argv{bin,
                                            "--app-dir",
                                            app_.string(),
                                            "--data-dir",
                                            DataDir().string(),
                                            "--platform",
                                            platform,
                                            "--log-file",
                                            log.string(),
                                            "--seconds",
                                            std::to_string(seconds),
                                            "--exit-on-stop"};
        launcher_ = StartProgram(argv, out, -1, Stderr::Discard);
    }

    // The launcher's exit code (as ProgramRun::code) once it has ended, with its log.
    LauncherRun WaitLauncher() {
        LauncherRun run;
        const fs::path screen = dir_ / "screen.txt";
        if (launcher_ > 0) {
            run.exitCode = WaitProgram(launcher_, screen).code;
            launcher_ = -1;
        }
        run.log = boottest::ReadFile(dir_ / "launcher.log");
        run.screen = boottest::ReadFile(screen);
        return run;
    }

    LauncherRun RunLauncher(const std::string& platform, double seconds = 60) {
        StartLauncher(platform, seconds);
        return WaitLauncher();
    }

    // Leaves an ended launcher waitable, so WaitLauncher still gets its exit code.
    bool LauncherRunning() const { return ProgramRunning(launcher_); }

    // SIGKILL, as a user's kill or a crash would end it.
    void KillLauncher() {
        if (launcher_ <= 0) return;
        kill(launcher_, SIGKILL);
        waitpid(launcher_, nullptr, 0);
        launcher_ = -1;
    }

    std::string LogSoFar() const { return boottest::ReadFile(dir_ / "launcher.log"); }

    // Polls `pred` every 20 ms while the launcher runs, for at most `seconds` of real time.
    bool WaitFor(const std::function<bool()>& pred, double seconds = 30) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (pred()) return true;
            if (!LauncherRunning()) return pred();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pred();
    }

    // Mounts a tmpfs on `dir` (created) with `options` and `flags`; the reason when it cannot.
    std::string MountTmpfs(const fs::path& dir, const std::string& options,
                           unsigned long flags = 0) {
        fs::create_directories(dir);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) != 0)
            return std::string("cannot mount a tmpfs on ") + dir.string() + ": " +
                   std::strerror(errno) + " (needs root or CAP_SYS_ADMIN)";
        mounts_.push_back(dir);
        return "";
    }
    // Changes the options of a tmpfs mounted by MountTmpfs.
    std::string RemountTmpfs(const fs::path& dir, const std::string& options,
                             unsigned long flags = 0) {
        if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str()) != 0)
            return std::string("cannot remount ") + dir.string() + ": " + std::strerror(errno);
        return "";
    }

    // The bundles of the host copy's manifest.
    static std::vector<HostBundle> Bundles() {
        std::vector<HostBundle> out;
        const nlohmann::json manifest = boottest::DemoPackages::Get().Manifest("host");
        for (const auto& b : manifest["bundles"])
            out.push_back({b["name"].get<std::string>(), b["file"].get<std::string>(),
                           b["sha256"].get<std::string>(), b["size"].get<uint64_t>()});
        return out;
    }
    static HostBundle Bundle(const std::string& name) {
        for (const auto& b : Bundles())
            if (b.name == name) return b;
        throw std::runtime_error("no bundle " + name + " in the host manifest");
    }

    // Whether the cache holds `b` under its final name with the manifest's bytes.
    bool CachedIntact(const HostBundle& b) const {
        const auto sha = engine::packages::Sha256OfFile((CacheDir() / b.file).string());
        return sha && engine::packages::HexText(*sha) == b.sha256;
    }
    // Files under their final names in the cache whose bytes differ from the manifest.
    std::vector<std::string> CorruptCacheFiles() const {
        std::vector<std::string> out;
        for (const auto& b : Bundles())
            if (fs::exists(CacheDir() / b.file) && !CachedIntact(b)) out.push_back(b.file);
        return out;
    }

    // Sets a fault of the hot-update host (mode "none" clears it).
    void HostFault(const std::string& file, const std::string& mode, uint64_t after = 0,
                   int count = 0) {
        const auto a = server_->Http(
            "POST", "/_debug/host/faults",
            nlohmann::json{{"file", file}, {"mode", mode}, {"after", after}, {"count", count}}
                .dump());
        ASSERT_EQ(a.status, 200) << a.body;
    }
    // The Range header of each host request for `file` since the last clear, in order.
    std::vector<std::string> RangesOf(const std::string& file) const {
        std::vector<std::string> out;
        for (const auto& r : server_->GetJson("/_debug/host/requests")) {
            const std::string path = r["path"];
            if (path.ends_with("/" + file)) out.push_back(r["range"]);
        }
        return out;
    }

    pid_t launcher_ = -1;
    std::vector<fs::path> mounts_;
};

}  // namespace faulttest
