// Downloader benchmarks against the devserver's hot-update host on loopback, as ratios measured
// in the same run:
//   Download64x4MiB   64 files of 4 MiB, 8 at once, into the download cache (checked and
//                     renamed) against `curl --parallel --parallel-max 8` fetching the same files
//                     (counter speed_vs_curl = curl time / our time; aim >= 0.9)
//   PeakRss256MiB     peak resident memory (and its growth) while downloading 256 MiB in host mode
//                     (counter peak_vs_64MiB = peak RSS of the process / 64 MiB; aim < 1)
//   FrameWork         the frame loop at 60 fps during a download: the longest frame spent in
//                     download work (counter worst_frame_vs_16ms; aim < 1)
// Needs the devserver (LAUNCHER_BIN_DIR, default build/<preset>/bin next to this program) and
// curl on PATH.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/DownloadCache.h"
#include "engine/packages/Downloader.h"

namespace fs = std::filesystem;
namespace pk = engine::packages;

namespace {

constexpr size_t kMiB = 1 << 20;

struct Files {
    fs::path root;
    std::string package;
    std::vector<pk::DownloadFile> files;  // URLs filled in once the server runs
};

// `count` files of `size` bytes under <root>/host/<package>/.
Files MakeFiles(const std::string& package, int count, size_t size) {
    Files f;
    f.root = fs::temp_directory_path() / ("bench-download-" + std::to_string(::getpid()) + "-" + package);
    f.package = package;
    const fs::path dir = f.root / "host" / package;
    fs::create_directories(dir);
    std::mt19937_64 rng(42);
    std::vector<uint8_t> bytes(size);
    for (int i = 0; i < count; ++i) {
        for (size_t j = 0; j + 8 <= size; j += 8) {
            uint64_t v = rng();
            std::memcpy(&bytes[j], &v, 8);
        }
        const std::string name = "f" + std::to_string(i) + ".bin";
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
        pk::DownloadFile d;
        d.name = name;
        d.check.size = size;
        d.check.crc32 = std::nullopt;
        d.check.sha256 = pk::Sha256Of(bytes);
        f.files.push_back(d);
    }
    std::ofstream(f.root / "server.json") << R"({"aesKey": "VBOxFaMy91BKuaOo", "aesIV": "oIEb9d6KA3Ro5myf"})";
    return f;
}

// The files behind a running devserver; removes them at the end.
struct Hosted {
    Files f;
    std::unique_ptr<DevServerProcess> server;
    Hosted(const std::string& package, int count, size_t size) : f(MakeFiles(package, count, size)) {
        if (!std::getenv("LAUNCHER_BIN_DIR")) {
            const auto bin = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
            ::setenv("LAUNCHER_BIN_DIR", bin.c_str(), 1);
        }
        server = std::make_unique<DevServerProcess>(std::vector<std::string>{
            "--settings", (f.root / "server.json").string(), "--packages", (f.root / "host").string()});
        for (auto& d : f.files) d.mainUrl = d.fallbackUrl = server->Url() + "/" + package + "/" + d.name;
    }
    ~Hosted() {
        server.reset();
        std::error_code ec;
        fs::remove_all(f.root, ec);
    }
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs one downloader to its end on the real-time frame loop; returns its wall time.
double RunDownloader(const Files& f, const fs::path& cacheDir, double* worstFrame = nullptr) {
    fs::remove_all(cacheDir);
    auto cache = std::make_shared<pk::DownloadCache>(cacheDir.string());
    pk::Downloader d(cache, f.files, 8, 3, 60);
    auto& loop = engine::FrameLoop::Instance();
    const auto start = std::chrono::steady_clock::now();
    d.BeginDownload();
    double worst = 0;
    auto last = std::chrono::steady_clock::now();
    while (!d.IsDone()) {
        if (worstFrame) {
            // 60 frames a second; only the frame's own work is measured.
            const auto frameStart = std::chrono::steady_clock::now();
            loop.Tick(std::chrono::duration<double>(frameStart - last).count());
            last = frameStart;
            worst = std::max(worst, Seconds(frameStart));
            std::this_thread::sleep_until(frameStart + std::chrono::microseconds(16667));
        } else {
            loop.Tick(0.001);
            // The transfer thread moves the bytes; the frame only polls.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    const double t = Seconds(start);
    if (d.Status() != pk::OperationStatus::Succeeded) throw std::runtime_error(d.Error());
    if (worstFrame) *worstFrame = worst;
    return t;
}

double RunCurl(const Files& f, const fs::path& outDir) {
    fs::remove_all(outDir);
    fs::create_directories(outDir);
    std::string cmd = "curl -s -f --parallel --parallel-max 8";
    for (const auto& d : f.files) cmd += " -o '" + (outDir / d.name).string() + "' '" + d.mainUrl + "'";
    cmd += " 2>/dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("curl failed: " + cmd);
    return Seconds(start);
}

long RssKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    }
    return 0;
}

void Download64x4MiB(benchmark::State& state) {
    Hosted host("Bench", 64, 4 * kMiB);
    const Files& f = host.f;
    double ours = 0, curl = 0;
    for (auto _ : state) {
        // Alternate and keep the best of three each, so both see a warm page cache.
        ours = 1e9;
        curl = 1e9;
        for (int i = 0; i < 3; ++i) {
            curl = std::min(curl, RunCurl(f, f.root / "curl"));
            ours = std::min(ours, RunDownloader(f, f.root / "cache"));
        }
    }
    state.counters["ours_s"] = ours;
    state.counters["curl_s"] = curl;
    state.counters["speed_vs_curl"] = curl / ours;
}

void PeakRss256MiB(benchmark::State& state) {
    Hosted host("Big", 32, 8 * kMiB);
    const Files& f = host.f;
    long growth = 0, peak = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM) to now
        const long before = RssKiB("VmRSS:");
        RunDownloader(f, f.root / "cache");
        peak = RssKiB("VmHWM:");
        growth = peak - before;
    }
    state.counters["peak_rss_MiB"] = peak / 1024.0;
    state.counters["rss_growth_MiB"] = growth / 1024.0;
    state.counters["peak_vs_64MiB"] = peak / 1024.0 / 64.0;
}

void FrameWork(benchmark::State& state) {
    Hosted host("Frames", 32, 8 * kMiB);
    const Files& f = host.f;
    double worst = 0;
    for (auto _ : state) RunDownloader(f, f.root / "cache", &worst);
    state.counters["worst_frame_ms"] = worst * 1000;
    state.counters["worst_frame_vs_16ms"] = worst * 1000 / 16.0;
}

}  // namespace

BENCHMARK(Download64x4MiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeakRss256MiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FrameWork)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
