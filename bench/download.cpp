// Downloader benchmarks against the devserver's hot-update host on loopback, with references
// measured in the same run:
//   Download64x4MiB   64 files of 4 MiB, 8 at once, into the download cache (every byte hashed,
//                     each file checked and renamed) by a downloader on FrameLoop::RunRealtime,
//                     against three curl references on the same URLs:
//                       curl_*     one `curl --parallel --parallel-max 8` (no hashing)
//                       curlN_*    as many curl processes as the launcher has transfer threads,
//                                  the 8 connections and the files shared out among them
//                       curlsha_*  the one curl, then `sha256sum -c` over every file (download
//                                  and verify)
//                       curlNsame_* the curlN processes, each then `sha256sum -c` over its files
//                                  and `sync` of its files and the folder: the same work as
//                                  ours (download, verify, flush) on the same number of threads
//                     Each with its wall time (*_s) and CPU time (*_cpu_s: user + system of the
//                     process, or of the curl and sha256sum processes); best of 3 each,
//                     alternated. transfer_threads: the threads the download added to this
//                     process.
//   PeakRss256MiB     peak resident memory (and its growth) while downloading 256 MiB in host mode
//                     (counter peak_vs_64MiB = peak RSS of the process / 64 MiB; aim < 1)
//   FrameWork         the frame loop at 60 fps during a download: the longest frame spent in
//                     download work (counter worst_frame_vs_16ms; aim < 1)
// Needs the devserver (LAUNCHER_BIN_DIR, default build/<preset>/bin next to this program), curl
// and sha256sum on PATH.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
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
    f.root = fs::temp_directory_path() /
             ("bench-download-" + std::to_string(::getpid()) + "-" + package);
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
    std::ofstream(f.root / "server.json")
        << R"({"aesKey": "VBOxFaMy91BKuaOo", "aesIV": "oIEb9d6KA3Ro5myf"})";
    return f;
}

// The files behind a running devserver; removes them at the end.
struct Hosted {
    Files f;
    std::unique_ptr<DevServerProcess> server;
    Hosted(const std::string& package, int count, size_t size)
        : f(MakeFiles(package, count, size)) {
        if (!std::getenv("LAUNCHER_BIN_DIR")) {
            const auto bin = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
            ::setenv("LAUNCHER_BIN_DIR", bin.c_str(), 1);
        }
        server = std::make_unique<DevServerProcess>(
            std::vector<std::string>{"--settings", (f.root / "server.json").string(), "--packages",
                                     (f.root / "host").string()});
        for (auto& d : f.files)
            d.mainUrl = d.fallbackUrl = server->Url() + "/" + package + "/" + d.name;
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

// Wall and CPU seconds of one run.
struct Cost {
    double wall = 1e9;
    double cpu = 1e9;
    void KeepBest(const Cost& c) {
        wall = std::min(wall, c.wall);
        cpu = std::min(cpu, c.cpu);
    }
};

double CpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Runs one downloader to its end; returns its wall time and the CPU time of this process (the
// frame loop and the transfer threads). Without `worstFrame` the launcher's real-time loop
// drives it; with it, a loop of 60 frames a second that measures each frame's own work.
// `threads` receives the most threads the process had above `threadsBefore` while it ran.
Cost RunDownloader(const Files& f, const fs::path& cacheDir, double* worstFrame = nullptr,
                   size_t* threads = nullptr, size_t threadsBefore = 0) {
    fs::remove_all(cacheDir);
    auto cache = std::make_shared<pk::DownloadCache>(cacheDir.string());
    pk::Downloader d(cache, f.files, 8, 3, 60);
    auto& loop = engine::FrameLoop::Instance();
    const double cpuStart = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    d.BeginDownload();
    double worst = 0;
    if (worstFrame) {
        auto last = std::chrono::steady_clock::now();
        while (!d.IsDone()) {
            const auto frameStart = std::chrono::steady_clock::now();
            loop.Tick(std::chrono::duration<double>(frameStart - last).count());
            last = frameStart;
            worst = std::max(worst, Seconds(frameStart));
            std::this_thread::sleep_until(frameStart + std::chrono::microseconds(16667));
        }
    } else {
        loop.RunRealtime({.maxSeconds = 300, .stopWhen = [&] {
                              if (threads)
                                  *threads = std::max(*threads, ThreadCount() - threadsBefore);
                              return d.IsDone();
                          }});
    }
    const Cost c{Seconds(start), CpuSeconds(RUSAGE_SELF) - cpuStart};
    if (d.Status() != pk::OperationStatus::Succeeded) throw std::runtime_error(d.Error());
    if (worstFrame) *worstFrame = worst;
    return c;
}

// A curl config file (-K) that fetches `files` into `outDir`.
fs::path CurlConfig(const std::vector<const pk::DownloadFile*>& files, const fs::path& outDir,
                    const fs::path& path) {
    std::ofstream out(path);
    for (const auto* d : files)
        out << "url = \"" << d->mainUrl << "\"\noutput = \"" << (outDir / d->name).string()
            << "\"\n";
    return path;
}

// Runs `script` with /bin/sh; its wall time and the CPU time of the processes it ran.
Cost RunShell(const std::string& script) {
    const double cpuStart = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    if (std::system(script.c_str()) != 0) throw std::runtime_error("failed: " + script);
    return {Seconds(start), CpuSeconds(RUSAGE_CHILDREN) - cpuStart};
}

// `processes` curl processes at once, the files shared out round robin and `connections`
// connections shared out as evenly as they go. After its download each process runs, with
// `verify`, sha256sum -c over its files, and with `flush`, sync (fsync) of its files and the
// folder.
Cost RunCurl(const Files& f, const fs::path& outDir, int processes, int connections, bool verify,
             bool flush = false) {
    fs::remove_all(outDir);
    fs::create_directories(outDir);
    std::vector<std::vector<const pk::DownloadFile*>> groups(static_cast<size_t>(processes));
    for (size_t i = 0; i < f.files.size(); ++i) groups[i % groups.size()].push_back(&f.files[i]);
    std::string script;
    for (int p = 0; p < processes; ++p) {
        const int conns = connections / processes + (p < connections % processes ? 1 : 0);
        const fs::path cfg = CurlConfig(groups[static_cast<size_t>(p)], outDir,
                                        f.root / ("curl" + std::to_string(p) + ".cfg"));
        script += "{ curl -s -f --parallel --parallel-max " + std::to_string(std::max(1, conns)) +
                  " -K '" + cfg.string() + "' 2>/dev/null";
        if (verify) {
            const fs::path sumsPath = f.root / ("sha256sums" + std::to_string(p));
            std::ofstream sums(sumsPath);
            for (const auto* d : groups[static_cast<size_t>(p)])
                sums << pk::HexText(d->check.sha256) << "  " << (outDir / d->name).string() << "\n";
            script += " && sha256sum -c --quiet '" + sumsPath.string() + "'";
        }
        if (flush) {
            script += " && sync";
            for (const auto* d : groups[static_cast<size_t>(p)])
                script += " '" + (outDir / d->name).string() + "'";
            script += " '" + outDir.string() + "'";
        }
        script += "; } & p" + std::to_string(p) + "=$!; ";
    }
    for (int p = 0; p < processes; ++p)
        script += (p ? " && wait $p" : "wait $p") + std::to_string(p);
    return RunShell(script);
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
    const size_t threadsBefore = ThreadCount();
    size_t threads = 0;
    Cost ours, curl, curlN, curlSha, curlNSame;
    for (auto _ : state) {
        // The first run finds the number of transfer threads the equal-thread reference uses.
        ours.KeepBest(RunDownloader(f, f.root / "cache", nullptr, &threads, threadsBefore));
        const int processes = static_cast<int>(std::max<size_t>(1, threads));
        // Alternate and keep the best of three each, so all see a warm page cache.
        for (int i = 0; i < 3; ++i) {
            curl.KeepBest(RunCurl(f, f.root / "curl", 1, 8, false));
            curlN.KeepBest(RunCurl(f, f.root / "curlN", processes, 8, false));
            curlSha.KeepBest(RunCurl(f, f.root / "curlsha", 1, 8, true));
            curlNSame.KeepBest(RunCurl(f, f.root / "curlNsame", processes, 8, true, true));
            if (i) ours.KeepBest(RunDownloader(f, f.root / "cache"));
        }
    }
    const auto report = [&](const std::string& name, const Cost& c) {
        state.counters[name + "_s"] = c.wall;
        state.counters[name + "_cpu_s"] = c.cpu;
    };
    report("ours", ours);
    report("curl", curl);
    report("curlN", curlN);
    report("curlsha", curlSha);
    report("curlNsame", curlNSame);
    state.counters["transfer_threads"] = static_cast<double>(threads);
    state.counters["curl_processes"] = static_cast<double>(std::max<size_t>(1, threads));
    state.counters["speed_vs_curl"] = curl.wall / ours.wall;
}

void PeakRss256MiB(benchmark::State& state) {
    Hosted host("Big", 32, 8 * kMiB);
    const Files& f = host.f;
    long growth = 0, peak = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM) to now
        const long before = RssKiB("VmRSS:");
        (void)RunDownloader(f, f.root / "cache");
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
    for (auto _ : state) (void)RunDownloader(f, f.root / "cache", &worst);
    state.counters["worst_frame_ms"] = worst * 1000;
    state.counters["worst_frame_vs_16ms"] = worst * 1000 / 16.0;
}

}  // namespace

BENCHMARK(Download64x4MiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeakRss256MiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FrameWork)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
