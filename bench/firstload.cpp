// The first load of a 64 MiB bundle file that must be checked (built-in, or cached by an earlier
// run), asynchronous, as the package loads it through its store: a worker thread reads the file
// once, hashing it as it reads, and hands the bytes over. Figures, measured in the same run:
//   worst_frame_over_hash   the longest frame of the load / one SHA-256 of the same file on the
//                           main thread (what a load that hashes in the frame stalls it for)
//   worst_frame_ms          the longest frame of the load
//   peak_over_size          the growth of peak resident memory during the load / the file size
//                           (the bytes read are held once; the assets view them)
// FirstLoad/0 loads a plain bundle, FirstLoad/1 a scrambled one through the built-in
// descrambling (decoded on the same worker). Run one per process (--benchmark_filter): the
// peak is the process's, and what the first load leaves behind skews the second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/bundles/BundleFormat.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/BuiltinStore.h"
#include "engine/packages/FileCheck.h"
#include "engine/packages/PackageBundleSource.h"
#include "packs/FileStreamDecryption.h"

namespace fs = std::filesystem;
namespace pk = engine::packages;

namespace {

constexpr uint64_t kSize = uint64_t{64} << 20;
const std::string kName = "Assets/Bench/big.bytes";

void PutLE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A bundle with one raw-bytes asset, written in blocks so that writing it does not raise the
// peak memory the load is measured against; with `scrambled`, every byte XOR the key.
struct BigBundle {
    fs::path dir;
    pk::ManifestBundle info;
    explicit BigBundle(bool scrambled) {
        dir = fs::temp_directory_path() /
              ("bench_firstload_" + std::to_string(::getpid()) + (scrambled ? "_scrambled" : ""));
        fs::create_directories(dir);
        using namespace engine::bundle_format;
        std::vector<uint8_t> head(kMagic, kMagic + 4);
        const uint32_t table = kEntryFixedSize + static_cast<uint32_t>(kName.size());
        PutLE(head, kVersion, 2);
        PutLE(head, 0, 2);
        PutLE(head, 1, 4);
        PutLE(head, table, 4);
        head.push_back(1);  // text
        head.push_back(0);
        PutLE(head, kName.size(), 2);
        PutLE(head, kHeaderSize + table, 8);
        PutLE(head, kSize - kHeaderSize - table, 8);
        head.insert(head.end(), kName.begin(), kName.end());
        info.name = "big";
        info.file = "big.bundle";
        const uint8_t key = scrambled ? BundleStream::CurrentKey() : 0;
        FILE* f = std::fopen((dir / info.file).c_str(), "wb");
        // The CRC32 of the plain bytes; the file holds them scrambled.
        auto put = [&](std::vector<uint8_t> bytes, size_t n) {
            for (size_t i = 0; i < n; ++i) bytes[i] ^= key;
            std::fwrite(bytes.data(), 1, n, f);
        };
        uint32_t crc = static_cast<uint32_t>(crc32_z(0, head.data(), head.size()));
        put(head, head.size());
        std::vector<uint8_t> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31);
        for (uint64_t left = kSize - head.size(); left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
            crc = static_cast<uint32_t>(crc32_z(crc, block.data(), n));
            put(block, n);
            left -= n;
        }
        std::fclose(f);
        info.encrypted = scrambled;
        info.size = kSize;
        info.crc32 = crc;
        info.sha256 = pk::HexText(pk::Sha256OfFile((dir / info.file).string()).value());
    }
    ~BigBundle() { fs::remove_all(dir); }
};

long PeakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void FirstLoad(benchmark::State& state) {
    const bool scrambled = state.range(0) == 1;
    BigBundle bundle(scrambled);
    auto& loop = engine::FrameLoop::Instance();
    double worst = 0, hash = 0, peak = 0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(pk::Sha256OfFile((bundle.dir / bundle.info.file).string()));
        hash = std::chrono::duration<double>(Clock::now() - t0).count();

        pk::FileSystemParameters p =
            pk::FileSystemParameters::CreateDefaultBuildinFileSystemParameters(
                scrambled ? std::make_shared<FileStreamDecryption>() : nullptr,
                bundle.dir.string());
        p.AddParameter(pk::kDisableCatalogFile, true);
        auto store = pk::BuiltinStore::Open("Bench", p);  // a fresh store: nothing checked yet
        const long before = PeakKiB();
        auto source =
            std::make_shared<pk::PackageBundleSource>(bundle.info, [](const std::string&) {});
        source->AddRef();
        worst = 0;
        auto f0 = Clock::now();
        store->Open(*source, /*sync=*/false);
        worst = std::chrono::duration<double>(Clock::now() - f0).count();
        while (!source->Update()) {
            auto f = Clock::now();
            loop.RunFrames(1, 1.0 / 60);
            source->Update();
            worst = std::max(worst, std::chrono::duration<double>(Clock::now() - f).count());
        }
        if (!source->Bundle()) state.SkipWithError(source->Error().c_str());
        peak = static_cast<double>(PeakKiB() - before) * 1024.0;
        source->Release();
    }
    state.counters["worst_frame_ms"] = worst * 1e3;
    state.counters["worst_frame_over_hash"] = worst / hash;
    state.counters["peak_over_size"] = peak / static_cast<double>(kSize);
}
BENCHMARK(FirstLoad)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
