// Many small files through the launcher's real-time frame loop, as a ratio measured in the same
// run:
//   Download1024x4KiB   1024 files of 4 KiB, 8 at once, into the download cache by a downloader
//                       driven by FrameLoop::RunRealtime (60 frames a second, as the launcher
//                       runs it) against `curl --parallel --parallel-max 8` fetching the same
//                       files from the same server (counter speed_vs_curl = curl time / ours;
//                       best of 3 each, alternated), and against that curl followed by
//                       `sha256sum -c` and `sync` (fsync) of every file and the folder
//                       (counter speed_vs_curl_same_work)
// With files this small the time goes to round trips, not bytes: the figure shows how quickly
// the loop notices a finished transfer and starts the next one. The plain curl is not the same
// work: ours also checks each file (SHA-256) and flushes it and its folder to disk (fsync) before
// it counts; the second reference does both after its download (one folder flush, not one per
// file).
// Needs the devserver (LAUNCHER_BIN_DIR, default build/<preset>/bin next to this program) and
// curl on PATH.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/DownloadCache.h"
#include "engine/packages/Downloader.h"

namespace fs = std::filesystem;
namespace pk = engine::packages;

namespace {

constexpr int kCount = 1024;
constexpr size_t kSize = 4096;

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The files under <root>/host/Small/, a devserver that hosts them, and their download list.
class SmallHost {
public:
    SmallHost() : root_(fs::temp_directory_path() / ("bench-small-" + std::to_string(::getpid()))) {
        const fs::path dir = root_ / "host" / "Small";
        fs::create_directories(dir);
        std::vector<uint8_t> bytes(kSize);
        for (int i = 0; i < kCount; ++i) {
            for (size_t j = 0; j < kSize; ++j)
                bytes[j] = static_cast<uint8_t>((i * 131 + j * 7) & 0xff);
            pk::DownloadFile f;
            f.name = "s" + std::to_string(i) + ".bin";
            f.check.size = kSize;
            f.check.sha256 = pk::Sha256Of(bytes);
            std::ofstream(dir / f.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(kSize));
            files_.push_back(std::move(f));
        }
        std::ofstream(root_ / "server.json")
            << R"({"aesKey": "VBOxFaMy91BKuaOo", "aesIV": "oIEb9d6KA3Ro5myf"})";
        if (!std::getenv("LAUNCHER_BIN_DIR")) {
            const auto bin = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
            ::setenv("LAUNCHER_BIN_DIR", bin.c_str(), 1);
        }
        server_ = std::make_unique<DevServerProcess>(
            std::vector<std::string>{"--settings", (root_ / "server.json").string(), "--packages",
                                     (root_ / "host").string()});
        for (auto& f : files_) f.mainUrl = f.fallbackUrl = server_->Url() + "/Small/" + f.name;
    }
    ~SmallHost() {
        server_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    double Ours() const {
        const fs::path cache = root_ / "cache";
        fs::remove_all(cache);
        pk::Downloader d(std::make_shared<pk::DownloadCache>(cache.string()), files_, 8, 3, 60);
        auto& loop = engine::FrameLoop::Instance();
        const auto start = std::chrono::steady_clock::now();
        d.BeginDownload();
        loop.RunRealtime({.maxSeconds = 120, .stopWhen = [&] { return d.IsDone(); }});
        const double t = Since(start);
        if (d.Status() != pk::OperationStatus::Succeeded) throw std::runtime_error(d.Error());
        return t;
    }

    // With `sameWork`, sha256sum -c and sync of every file and the folder after the download.
    double Curl(bool sameWork) const {
        const fs::path out = root_ / "curl";
        fs::remove_all(out);
        fs::create_directories(out);
        std::string cmd = "curl -s -f --parallel --parallel-max 8";
        for (const auto& f : files_)
            cmd += " -o '" + (out / f.name).string() + "' '" + f.mainUrl + "'";
        cmd += " 2>/dev/null";
        if (sameWork) {
            std::ofstream sums(root_ / "sha256sums");
            for (const auto& f : files_)
                sums << pk::HexText(f.check.sha256) << "  " << (out / f.name).string() << "\n";
            cmd += " && sha256sum -c --quiet '" + (root_ / "sha256sums").string() + "' && sync";
            for (const auto& f : files_) cmd += " '" + (out / f.name).string() + "'";
            cmd += " '" + out.string() + "'";
        }
        // From a file: the command passes the kernel's limit for one argument (sh -c's).
        const fs::path script = root_ / "curl.sh";
        std::ofstream(script) << cmd << "\n";
        const std::string run = "/bin/sh '" + script.string() + "'";
        const auto start = std::chrono::steady_clock::now();
        if (std::system(run.c_str()) != 0)
            throw std::runtime_error("curl failed: " + script.string());
        return Since(start);
    }

private:
    fs::path root_;
    std::vector<pk::DownloadFile> files_;
    std::unique_ptr<DevServerProcess> server_;
};

void Download1024x4KiB(benchmark::State& state) {
    SmallHost host;
    double ours = 1e9, curl = 1e9, curlSame = 1e9;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            curl = std::min(curl, host.Curl(false));
            curlSame = std::min(curlSame, host.Curl(true));
            ours = std::min(ours, host.Ours());
        }
    }
    state.counters["ours_s"] = ours;
    state.counters["curl_s"] = curl;
    state.counters["curl_same_work_s"] = curlSame;
    state.counters["speed_vs_curl"] = curl / ours;
    state.counters["speed_vs_curl_same_work"] = curlSame / ours;
}

}  // namespace

BENCHMARK(Download1024x4KiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
